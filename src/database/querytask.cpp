#include "querytask.h"

#include <exception>
#include <utility>

#include <QDebug>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "core/exception.h"
#include "database/databaselogging.h"
#include "database/rowcount.h"
#include "database/taskinvokers.h"
#include "database/taskmanager.h"

namespace Vorn {

QueryTask::QueryTask(QString statement, QSqlDatabase& connection, bool logged)
    : sql(std::move(statement)), database(&connection), logQuery(logged)
{}

QueryTask::QueryTask(const QueryTask& other)
    : Task(other), sql(other.sql), database(other.database), logQuery(other.logQuery),
      boundValues(other.boundValues), callbacksOnWorker(other.callbacksOnWorker),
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
        if (logQuery) {
            if (boundValues.isEmpty())
                qCDebug(lcDatabase) << "QueryTask::exec() -> " << sql;
            else
                qCDebug(lcDatabase) << "QueryTask::exec() -> " << sql << boundValues;
        }
        if (boundValues.isEmpty()) {
            m_query = std::make_unique<QSqlQuery>(*database);
            // A copy of its own: the driver keeps the text with the query, which goes on this thread.
            m_query->exec(QString(sql.constData(), sql.size()));
        } else {
            m_prepared = TaskManager::instance().preparedQuery(*database, sql);
            if (m_prepared) {
                for (qsizetype i = 0; i < boundValues.size(); ++i)
                    m_prepared->bindValue(static_cast<int>(i), boundValues.at(i));
                m_prepared->exec();
            } else {
                // Prepared once more on its own, to report why it cannot be (a missing table).
                m_query = std::make_unique<QSqlQuery>(*database);
                m_query->prepare(sql);
            }
        }
        if (runningQuery()->lastError().type() != QSqlError::NoError) {
            TaskManager::noteStatementError(runningQuery()->lastError().text(), *database);
            throw DbException(*database, runningQuery(), QStringLiteral("Query had an error"));
        }
        return postOutcome();
    } catch (const DbException& exception) {
        releaseQuery();
        if (!sqlErrorCallback)
            return 0;
        const std::shared_ptr<Task> self = shared_from_this();
        deliver([callback = sqlErrorCallback, self, exception] {
            invokeSqlErrorCallback(callback, self, exception);
        });
        return 1;
    } catch (const std::exception& exception) {
        releaseQuery();
        qCCritical(lcDatabase) << "Exception caught in QueryTask::exec()!";
        qCCritical(lcDatabase).noquote() << QStringLiteral("\t") + QString::fromLocal8Bit(exception.what());
        return 0;
    } catch (...) {
        releaseQuery();
        qCCritical(lcDatabase) << "Unknown exception caught in QueryTask::exec()!";
        return 0;
    }
}

void QueryTask::deliver(std::function<void()> invocation)
{
    if (callbacksOnWorker)
        invocation();
    else
        postInvocation(shared_from_this(), std::move(invocation));
}

// Worker thread: posts the specific callback of the outcome, then callback. The query stays only
// when the row callback reads it; the worker deletes it once the callbacks have run.
quint16 QueryTask::postOutcome()
{
    const std::shared_ptr<Task> self = shared_from_this();
    QSqlQuery* ran = runningQuery();
    quint16 posted = 0;
    bool keepQuery = false;
    if (ran->isSelect()) {
        const int rows = rowCount(ran);
        if (rows < 1 && noResultsCallback) {
            ++posted;
            deliver([callback = noResultsCallback, self] { invokeCallback(callback, self); });
        } else if (rows >= 1 && queryCallback) {
            keepQuery = true;
            ++posted;
            deliver([callback = queryCallback, self, rows, ran] {
                invokeQueryCallback(callback, self, rows, ran);
            });
        }
    } else if (onInsertCallback && isInsertStatement(sql) && ran->numRowsAffected() > 0) {
        bool converted = false;
        long long insertId = ran->lastInsertId().toLongLong(&converted);
        if (!converted)
            insertId = -1;
        ++posted;
        deliver([callback = onInsertCallback, self, insertId] {
            invokeOnInsertCallback(callback, self, insertId);
        });
    }
    if (callback) {
        ++posted;
        deliver([callback = callback, self] { invokeCallback(callback, self); });
    }
    if (!keepQuery || callbacksOnWorker)
        releaseQuery();
    return posted;
}

// Worker thread, after the callbacks have run.
void QueryTask::releaseAfterCallbacks()
{
    releaseQuery();
}

// Worker thread. A prepared query stays with the queue for the next task, its statement reset.
void QueryTask::releaseQuery()
{
    m_query.reset();
    if (m_prepared)
        std::exchange(m_prepared, nullptr)->finish();
}

void QueryTask::postUnrunFailure(const Exception& reason)
{
    if (sqlErrorCallback)
        postSqlErrorCallback(shared_from_this(), sqlErrorCallback, DbException(reason.message()));
    else
        Task::postUnrunFailure(reason);
}

} // namespace Vorn
