#pragma once

#include <mutex>

#include <QList>
#include <QString>

#include "database/task.h"

class QSqlDatabase;
class QSqlQueryModel;

namespace Vorn {

// Fills a new table model with every row of a SELECT on the worker thread and swaps it into the
// caller's pointer under the caller's lock; the model is handed to the GUI thread. A failing
// SELECT keeps the old model and posts errorCallback.
class SqlQueryModelTask : public Task
{
public:
    SqlQueryModelTask(QString sql, std::recursive_mutex& modelMutex, QSqlQueryModel** model,
                      QSqlDatabase& database);

    // What a filled model was read from: the SELECT and the catalogue's contents version
    // (TaskManager::contentsVersion).
    struct Source
    {
        QString sql;
        QList<qint64> version;

        bool operator==(const Source& other) const { return sql == other.sql && version == other.version; }
    };

    QString query;
    QSqlDatabase* database;
    std::recursive_mutex* modelMutex;
    QSqlQueryModel** model;
    // Optional, both guarded by modelMutex. `shown`: the source of the rows on show. Where it is the
    // same as now, nothing is filled and `*model` is left alone (the callback still comes); else
    // `filled` gets the new model's source.
    const Source* shown = nullptr;
    Source* filled = nullptr;

    quint16 exec() override;

private:
    bool showsSameRows(const Source& source) const;
    quint16 fillAndSwap();
    quint16 postDone();
};

} // namespace Vorn
