/*
 * Runs a list of SQL statements on one connection on the worker thread, optionally inside a named
 * savepoint, and hands the outcome to the GUI thread through the posted callbacks. exec returns 1
 * exactly when it posted a callback, and 0 when it skipped, failed without a callback, or had no
 * callback to post. On failure, undo rolls back to the savepoint and releases it before
 * sqlErrorCallback is posted.
 */
#include "multistatementtask.h"

#include <memory>
#include <utility>

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "core/exception.h"
#include "database/databaselogging.h"
#include "database/taskinvokers.h"
#include "database/taskmanager.h"

namespace Vorn {

namespace {

const QString savepoint = QStringLiteral("SAVEPOINT multistatement_task");
const QString rollback = QStringLiteral("ROLLBACK TO multistatement_task");
const QString release = QStringLiteral("RELEASE multistatement_task");

} // namespace

MultistatementTask::MultistatementTask(QList<QString> texts, QSqlDatabase& connection)
    : statements(std::move(texts)), database(&connection)
{}

MultistatementTask::~MultistatementTask() = default;

// Worker thread. The query lives only inside exec(), on the connection's own thread.
quint16 MultistatementTask::exec()
{
    // Checked before anything is run, so a stopped task applies none of its statements.
    if (skipForStop())
        return 0;
    // Taken once, so both the success and the failure path hand the same owning pointer to their
    // callbacks.
    const std::shared_ptr<Task> self = shared_from_this();
    // Inside the worker's write batch or not: a savepoint nests in an open transaction.
    const QList<QString> run =
        allOrNothing ? QList<QString>{savepoint} + statements + QList<QString>{release} : statements;
    try {
        QSqlQuery query(*database);
        for (const QString& statement : run) {
            qCDebug(lcDatabase) << "MultistatementTask::exec() -> " << statement;
            query.exec(statement);
            if (query.lastError().type() != QSqlError::NoError) {
                // The error text is handed to the task manager along with the connection before
                // the exception is built.
                TaskManager::noteStatementError(query.lastError().text(), *database);
                throw DbException(*database, &query, QStringLiteral("Query had an error"));
            }
            if (query.isSelect())
                qCWarning(lcDatabase) << "Multistatement query was SELECT. Result set is ignored!";
            // Ends the current result before the next statement reuses the same query.
            query.finish();
        }
    } catch (const DbException& exception) {
        if (allOrNothing)
            undo();
        if (!sqlErrorCallback)
            return 0;
        postSqlErrorCallback(self, sqlErrorCallback, exception);
        return 1;
    } catch (...) {
        qCCritical(lcDatabase) << "Unknown exception caught in MultistatementTask::exec()!";
        return 0;
    }
    if (!callback)
        return 0;
    postCallback(self, callback);
    return 1;
}

// Worker thread.
void MultistatementTask::undo()
{
    QSqlQuery query(*database);
    // ROLLBACK TO leaves the savepoint open, so RELEASE has to follow it; the release is tried
    // even if the rollback failed.
    for (const QString& statement : {rollback, release}) {
        if (!query.exec(statement))
            qCCritical(lcDatabase) << "Could not undo a failed group of statements:"
                                   << query.lastError().text();
    }
}

// The reason's message is wrapped in a DbException, so the caller's error handler sees it like a
// statement failure.
void MultistatementTask::postUnrunFailure(const Exception& reason)
{
    if (sqlErrorCallback)
        postSqlErrorCallback(shared_from_this(), sqlErrorCallback, DbException(reason.message()));
    else
        Task::postUnrunFailure(reason);
}

} // namespace Vorn
