#include "querytask.h"

#include <exception>
#include <utility>

#include <QDebug>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "core/exception.h"
#include "core/log.h"
#include "database/rowcount.h"
#include "database/taskinvokers.h"
#include "database/taskmanager.h"

namespace Vorn {

QueryTask::QueryTask(QString sql, QSqlDatabase& database, bool logQuery)
    : sql(std::move(sql)), database(&database), logQuery(logQuery)
{}

QueryTask::QueryTask(const QueryTask& other)
    : Task(other), sql(other.sql), database(other.database), logQuery(other.logQuery),
      queryCallback(other.queryCallback), noResultsCallback(other.noResultsCallback),
      onInsertCallback(other.onInsertCallback), sqlErrorCallback(other.sqlErrorCallback)
{}

// Normally the worker has deleted the query already; a query is left only when the queue shut down
// before the callbacks ran, and then no worker uses the connection any more.
QueryTask::~QueryTask() = default;

bool QueryTask::isInsertStatement(const QString& sql)
{
    static const QRegularExpression insertStart(QStringLiteral("^\\s*(INSERT|REPLACE)\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
    return insertStart.match(sql).hasMatch();
}

// Worker thread.
quint16 QueryTask::exec()
{
    if (skipForStop())
        return 0;
    try {
        query = std::make_unique<QSqlQuery>(*database);
        if (logQuery && Logging::Log::isWritten(QtDebugMsg))
            qDebug() << "QueryTask::exec() -> " << sql;
        // A copy of its own: the driver keeps the text with the query, which goes on this thread.
        query->exec(QString(sql.constData(), sql.size()));
        if (query->lastError().type() != QSqlError::NoError) {
            TaskManager::noteStatementError(query->lastError().text());
            throw DbException(*database, query.get(), QStringLiteral("Query had an error"));
        }
        return postOutcome();
    } catch (const DbException& exception) {
        query.reset();
        if (!sqlErrorCallback)
            return 0;
        postSqlErrorCallback(shared_from_this(), sqlErrorCallback, exception);
        return 1;
    } catch (const std::exception& exception) {
        query.reset();
        qCritical() << "Exception caught in QueryTask::exec()!";
        qCritical().noquote() << QStringLiteral("\t") + QString::fromLocal8Bit(exception.what());
        return 0;
    } catch (...) {
        query.reset();
        qCritical() << "Unknown exception caught in QueryTask::exec()!";
        return 0;
    }
}

// Worker thread: posts the specific callback of the outcome, then callback. The query stays only
// when the row callback reads it; the worker deletes it once the callbacks have run.
quint16 QueryTask::postOutcome()
{
    const std::shared_ptr<Task> self = shared_from_this();
    quint16 posted = 0;
    bool keepQuery = false;
    if (query->isSelect()) {
        const int rows = rowCount(query.get());
        if (rows < 1 && noResultsCallback) {
            postCallback(self, noResultsCallback);
            ++posted;
        } else if (rows >= 1 && queryCallback) {
            QSqlQuery* handedOver = query.get();
            postInvocation(self, [callback = queryCallback, self, rows, handedOver] {
                invokeQueryCallback(callback, self, rows, handedOver);
            });
            keepQuery = true;
            ++posted;
        }
    } else if (onInsertCallback && isInsertStatement(sql) && query->numRowsAffected() > 0) {
        bool converted = false;
        long long insertId = query->lastInsertId().toLongLong(&converted);
        if (!converted)
            insertId = -1;
        postInvocation(self, [callback = onInsertCallback, self, insertId] {
            invokeOnInsertCallback(callback, self, insertId);
        });
        ++posted;
    }
    if (callback) {
        postCallback(self, callback);
        ++posted;
    }
    if (!keepQuery)
        query.reset();
    return posted;
}

// Worker thread, after the callbacks have run.
void QueryTask::releaseAfterCallbacks()
{
    query.reset();
}

void QueryTask::postUnrunFailure(const Exception& reason)
{
    if (sqlErrorCallback)
        postSqlErrorCallback(shared_from_this(), sqlErrorCallback, DbException(reason.message()));
    else
        Task::postUnrunFailure(reason);
}

} // namespace Vorn
