/*
 * Runs a SELECT on the worker thread and copies every row into a list of value lists. It then
 * posts that list to rowsCallback, followed by callback, through postInvocation. All reading
 * happens in readRows, so the query is created and destroyed on the worker. Any exception there
 * becomes a posted failure instead of callbacks. exec returns how many invocations it posted.
 */
#include "rowstask.h"

#include <exception>
#include <utility>

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "core/exception.h"
#include "core/logcaught.h"
#include "database/databaselogging.h"
#include "database/taskinvokers.h"
#include "database/taskmanager.h"

namespace Vorn {

RowsTask::RowsTask(QString statement, QSqlDatabase& connection, bool logged)
    : sql(std::move(statement)), database(&connection), logQuery(logged)
{}

// Worker thread.
quint16 RowsTask::exec()
{
    if (skipForStop())
        return 0;
    Rows rows;
    try {
        rows = readRows();
    } catch (...) {
        return postFailure(caughtFailure("Exception caught in RowsTask::exec()!",
                                         "Unknown exception caught in RowsTask::exec()!"));
    }
    const std::shared_ptr<Task> self = shared_from_this();
    quint16 posted = 0;
    if (rowsCallback) {
        // The rows are moved into the lambda, so the callback reads the task's own copy. An
        // exception from the callback is only logged, and markCallbackDone still runs after it.
        postInvocation(self, [callback = rowsCallback, self, rows = std::move(rows)] {
            try {
                callback(self, rows);
            } catch (...) {
                logCaughtException(lcDatabase(), "Rows callback error!");
            }
            markCallbackDone(*self);
        });
        ++posted;
    }
    if (callback) {
        postCallback(self, callback);
        ++posted;
    }
    return posted;
}

// Worker thread: the query lives and dies here, on the thread that owns the connection.
RowsTask::Rows RowsTask::readRows()
{
    QSqlQuery query(*database);
    // Forward-only: each row is read once in order, so the driver need not keep earlier rows.
    query.setForwardOnly(true);
    if (logQuery)
        qCDebug(lcDatabase) << "RowsTask::exec() -> " << sql;
    if (!query.exec(sql)) {
        TaskManager::noteStatementError(query.lastError().text(), *database);
        throw DbException(*database, &query, QStringLiteral("Query had an error"));
    }
    Rows rows;
    const int columns = query.record().count();
    while (query.next()) {
        QVariantList values;
        values.reserve(columns);
        for (int column = 0; column < columns; ++column)
            values.append(query.value(column));
        rows.append(std::move(values));
    }
    // next() returning false also covers a step that failed midway; lastError tells that apart
    // from the normal end of the rows.
    if (query.lastError().isValid()) {
        TaskManager::noteStatementError(query.lastError().text(), *database);
        throw DbException(*database, &query, QStringLiteral("Query had an error"));
    }
    return rows;
}

} // namespace Vorn
