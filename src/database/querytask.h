#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QVariantList>

#include "database/task.h"

class QSqlDatabase;
class QSqlQuery;

namespace Vorn {

class DbException;

// Runs one statement and reports its outcome: rows, no rows, inserted id or SQL error, then
// callback on success.
class QueryTask : public Task
{
public:
    QueryTask(QString statement, QSqlDatabase& connection, bool logged);
    // A copy has no query of its own: only the task that ran owns one.
    QueryTask(const QueryTask& other);
    ~QueryTask() override;

    QString sql;
    QSqlDatabase* database;
    bool logQuery;
    // Values for the statement's "?" placeholders, in order. A statement with bound values is
    // prepared once per connection and kept by the queue (TaskManager::preparedQuery), so a task
    // run for every package neither builds nor parses its text again.
    QVariantList boundValues;
    // The callbacks run on the worker inside exec(), not on the GUI thread, and the worker goes on
    // to the follow-ups without waiting for the GUI thread. Only for callbacks that touch no
    // GUI-thread state and take no lock that a thread waiting for the queue may hold (the
    // project monitor's mutex among them).
    bool callbacksOnWorker = false;

    // A SELECT returned rows: the count and the query, before its first row. The query is valid only
    // while the callback runs.
    std::function<void(std::shared_ptr<Task>, int, QSqlQuery*)> queryCallback;
    // A SELECT returned no row.
    std::function<void(std::shared_ptr<Task>)> noResultsCallback;
    // An INSERT (or REPLACE) added a row: the last inserted id, or -1.
    std::function<void(std::shared_ptr<Task>, long long)> onInsertCallback;
    // The statement failed.
    std::function<void(std::shared_ptr<Task>, const DbException&)> sqlErrorCallback;

    quint16 exec() override;
    void releaseAfterCallbacks() override;

    // The task still owns the query it ran: only while its row callback may read it.
    bool holdsQuery() const { return m_query != nullptr; }

    // True when the statement's first keyword is INSERT or REPLACE.
    static bool isInsertStatement(const QString& sql);

protected:
    // An unrun statement fails as a statement would: through sqlErrorCallback when there is one.
    void postUnrunFailure(const Exception& reason) override;

private:
    quint16 postOutcome();
    // Posts the invocation to the GUI thread, or runs it at once with callbacksOnWorker.
    void deliver(std::function<void()> invocation);
    // The query that ran: owned, or the queue's prepared one.
    QSqlQuery* runningQuery() const { return m_query ? m_query.get() : m_prepared; }
    void releaseQuery();

    std::unique_ptr<QSqlQuery> m_query;
    QSqlQuery* m_prepared = nullptr;
};

} // namespace Vorn
