#pragma once

#include <mutex>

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

    QString query;
    QSqlDatabase* database;
    std::recursive_mutex* modelMutex;
    QSqlQueryModel** model;

    quint16 exec() override;

private:
    quint16 fillAndSwap();
};

} // namespace Vorn
