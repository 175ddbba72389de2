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
    SqlQueryModelTask(QString sql, std::recursive_mutex& modelLock, QSqlQueryModel** target,
                      QSqlDatabase& connection);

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
    // Optional, guarded by modelMutex: set with each new model to its last column's keys (see
    // fetchAll), so that the caller finds a row by its key without reading the model row by row.
    QList<qint64>* keys = nullptr;

    quint16 exec() override;

    // On the thread that fills `model`: fetches every row of its query. With `keys`, also reads the
    // last column of each row as a key: its integer value, or -1 where it is null, not an integer
    // or negative.
    static void fetchAll(QSqlQueryModel& model, QList<qint64>* keys);

private:
    bool showsSameRows(const Source& source) const;
    quint16 fillAndSwap();
    quint16 postDone();
};

} // namespace Vorn
