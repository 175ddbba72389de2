#include "querybatch.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include "core/exception.h"
#include "database/databaselogging.h"
#include "database/guihandoff.h"
#include "database/sqlitestatement.h"
#include "database/taskinvokers.h"
#include "database/taskmanager.h"

namespace Vorn {

namespace {

using Runs = std::vector<QueryBatch::Run>;

// A QtSql query's rows.
class SqlQueryRows : public QueryRows
{
public:
    explicit SqlQueryRows(QSqlQuery& rows) : m_query(rows) {}
    QVariant value(int column) const override { return m_query.value(column); }
    bool next() override { return m_query.next(); }

private:
    QSqlQuery& m_query;
};

// A statement's rows, read straight from SQLite.
class StatementRows : public QueryRows
{
public:
    explicit StatementRows(SqliteStatement& rows) : m_statement(rows) {}
    QVariant value(int column) const override { return m_statement.value(column); }
    bool next() override { return m_statement.next(); }

private:
    SqliteStatement& m_statement;
};

// The runs of the task waiting at the back of the queue; new runs join them until it starts.
std::mutex gatheringMutex;
std::shared_ptr<Runs> gathering; // guarded by gatheringMutex

class QueryBatchTask : public Task
{
public:
    explicit QueryBatchTask(std::shared_ptr<Runs> gathered) : m_runs(std::move(gathered)) {}

    // Worker thread.
    quint16 exec() override
    {
        if (skipForStop())
            return 0;
        const Runs taken = takeRuns();
        m_ran = 0;
        // What the runs hand to the GUI thread (the ends of checks of unchanged packages) goes in
        // few events, rather than waking the GUI thread once per run.
        std::optional<GuiHandOff::Run> handOff;
        for (size_t next = 0; next < taken.size(); ++next) {
            if (TaskManager::instance().isStopRequested()) {
                // The rest waits for the next start, after the follow-ups already kept.
                auto rest =
                    std::make_shared<Runs>(taken.begin() + static_cast<std::ptrdiff_t>(next), taken.end());
                TaskManager::instance().deferUntilRestart(std::make_shared<QueryBatchTask>(std::move(rest)));
                break;
            }
            if (!handOff)
                handOff.emplace();
            runOne(taken[next]);
            ++m_ran;
            // Follow-ups may post callbacks of their own to the GUI thread: what the runs handed
            // over before them goes first, as it did when each run posted its own.
            if (hasFollowUps()) {
                handOff.reset();
                runNextTasks();
            }
        }
        return 0;
    }

    int weight() const override { return std::max(m_ran, 1); }

protected:
    void postUnrunFailure(const Exception& reason) override
    {
        for (const QueryBatch::Run& run : takeRuns()) {
            if (run.sqlErrorCallback)
                postSqlErrorCallback(shared_from_this(), run.sqlErrorCallback, DbException(reason.message()));
        }
    }

private:
    bool hasFollowUps() const
    {
        std::scoped_lock lock(nextTasksMutex);
        return !nextTasks.isEmpty();
    }

    Runs takeRuns()
    {
        std::scoped_lock lock(gatheringMutex);
        if (gathering == m_runs)
            gathering.reset();
        return std::exchange(*m_runs, {});
    }

    // Worker thread.
    void runOne(const QueryBatch::Run& run)
    {
        qCDebug(lcDatabase) << "QueryBatch run -> " << run.sql << run.boundValues;
        SqliteStatement* statement = TaskManager::instance().sqliteStatement(run.sql);
        if (statement && statement->readsOnly() && statement->bind(run.boundValues)) {
            const bool found = statement->next();
            // A failure is reported through QtSql, which runs the look-up once more for its account.
            if (!statement->failed()) {
                StatementRows rows(*statement);
                delivered(run, found ? &rows : nullptr);
                return;
            }
        }
        runThroughQtSql(run);
    }

    // Worker thread.
    void runThroughQtSql(const QueryBatch::Run& run)
    {
        TaskManager& manager = TaskManager::instance();
        QSqlQuery* query = manager.preparedQuery(manager.mainDb, run.sql, true);
        if (!query) {
            // Prepared once more on its own, to report why it cannot be (a missing table).
            QSqlQuery failed(manager.mainDb);
            failed.prepare(run.sql);
            fail(run, failed);
            return;
        }
        if (!bindAndExec(query, run.boundValues)) {
            fail(run, *query);
            query->finish();
            return;
        }
        SqlQueryRows rows(*query);
        delivered(run, query->next() ? &rows : nullptr);
        query->finish();
    }

    // Worker thread: hands the rows, standing on the first, or their absence to the run's handlers.
    void delivered(const QueryBatch::Run& run, QueryRows* rows)
    {
        const std::shared_ptr<Task> self = shared_from_this();
        if (!rows) {
            if (run.noResultsCallback)
                invokeCallback(run.noResultsCallback, self);
        } else if (run.firstRowCallback) {
            invokeFirstRowCallback(run.firstRowCallback, self, rows);
        }
    }

    void fail(const QueryBatch::Run& run, const QSqlQuery& failed)
    {
        TaskManager::noteStatementError(failed.lastError().text(), TaskManager::instance().mainDb);
        const DbException exception(TaskManager::instance().mainDb, &failed,
                                    QStringLiteral("Query had an error"));
        if (run.sqlErrorCallback)
            invokeSqlErrorCallback(run.sqlErrorCallback, shared_from_this(), exception);
    }

    static bool bindAndExec(QSqlQuery* query, const QVariantList& values)
    {
        for (qsizetype i = 0; i < values.size(); ++i)
            query->bindValue(static_cast<int>(i), values.at(i));
        return query->exec();
    }

    // Shared by the copies of the task: the queue runs a copy of the one added.
    std::shared_ptr<Runs> m_runs;
    int m_ran = 0;
};

} // namespace

void QueryBatch::add(Run run)
{
    std::scoped_lock lock(gatheringMutex);
    if (gathering && static_cast<int>(gathering->size()) < runsPerTask) {
        gathering->push_back(std::move(run));
        return;
    }
    gathering = std::make_shared<Runs>();
    // Room for the whole task at once: the readers adding runs wait on this lock meanwhile.
    gathering->reserve(runsPerTask);
    gathering->push_back(std::move(run));
    TaskManager::addTask(QueryBatchTask(gathering));
}

} // namespace Vorn
