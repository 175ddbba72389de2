/*
 * Tests the query task on the shared task queue against the task manager's main connection. Each
 * case builds a QueryTask, sets some of its callbacks to record what they see into a shared list,
 * queues the task, waits for the queue to drain and then compares. The cases check which callbacks
 * each outcome posts, and how many. They also check that bound statements still run after both
 * connections are closed and the manager restarted, and that callbacks kept on the worker can
 * chain follow-ups with no GUI events pumped. Further cases cover the fields of the error handed
 * to sqlErrorCallback, when the worker frees the query, what a copy of a running task holds, and
 * the isInsertStatement and rowCount helpers. init() rebuilds the same three-row items table
 * before every case.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>

#include "core/exception.h"
#include "core/log.h"
#include "database/querytask.h"
#include "database/rowcount.h"
#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::TaskPump;
using Vorn::QueryTask;
using Vorn::Task;
using Vorn::TaskManager;

class TestQueryTask : public QObject
{
    Q_OBJECT

private:
    // Every case works through the task manager's main connection, so the tables made here are the
    // ones the queued tasks read and write.
    static QSqlDatabase& db() { return TaskManager::instance().mainDb; }

    // Runs the task's exec() on the worker and returns what it returned; the callbacks it posted
    // have run by then.
    static int execOnWorker(const std::shared_ptr<QueryTask>& task)
    {
        // Shared and atomic because the worker writes it while this thread polls it below; -1
        // stands for exec() not having returned yet.
        auto returned = std::make_shared<std::atomic<int>>(-1);
        // exec() is called by hand inside a SimpleTask so its return value can be captured; the
        // QueryTask itself is never queued, and every data row expects that value to equal the
        // number of callbacks seen.
        TaskManager::addTask(Vorn::SimpleTask([task, returned] { *returned = task->exec(); }));
        // -2 marks a queue that never went idle, kept apart from -3 so a failed comparison shows
        // which wait gave up.
        if (!TaskPump::waitForIdle())
            return -2;
        // Posted callbacks can still be pending when the queue is idle, so this waits until the
        // task's count of finished callbacks equals what exec() returned.
        const bool allRan = TaskPump::waitUntil([&] {
            std::scoped_lock lock(Vorn::nextTasksMutex);
            return task->callbacksDone == *returned;
        });
        // -3 marks callbacks that did not all finish within the wait.
        return allRan ? returned->load() : -3;
    }

private slots:
    // Runs before every test function, so each case sees exactly ids 1 to 3 named a, b and c, and
    // the insert rows below can expect id 4.
    void init()
    {
        QVERIFY(TaskPump::execute(db(), {"DROP TABLE IF EXISTS items",
                                         "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT)",
                                         "INSERT INTO items(name) VALUES('a'), ('b'), ('c')"}));
    }

    // specific says whether the row, no-rows, insert and SQL error callbacks are set. callbacks is
    // what must be seen, in order, and returned is what exec() must return. In every row, returned
    // equals the length of callbacks.
    void postsCallbacksOfTheOutcome_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("specific");
        QTest::addColumn<QStringList>("callbacks");
        QTest::addColumn<int>("returned");
        // Three rows: the row callback gets the count 3, and the general callback follows it.
        QTest::newRow("select with rows")
            << "SELECT id FROM items" << true << QStringList{"rows 3", "callback"} << 2;
        // With no row callback set, only the general callback is posted, so exec() counts 1.
        QTest::newRow("select with rows, no row callback")
            << "SELECT id FROM items" << false << QStringList{"callback"} << 1;
        QTest::newRow("select without rows")
            << "SELECT id FROM items WHERE id < 0" << true << QStringList{"no rows", "callback"} << 2;
        // The new row takes id 4 after the three from init(), and that id is what onInsertCallback
        // receives.
        QTest::newRow("insert") << "INSERT INTO items(name) VALUES('d')" << true
                                << QStringList{"inserted 4", "callback"} << 2;
        // A leading newline and spaces, and lower case, must still be recognised as an insert.
        QTest::newRow("insert in lower case after blanks")
            << "\n  insert into items(name) values('d')" << true << QStringList{"inserted 4", "callback"}
            << 2;
        // REPLACE on id 2 passes id 2 to the insert callback, not a fresh id.
        QTest::newRow("replace") << "REPLACE INTO items(id, name) VALUES(2, 'x')" << true
                                 << QStringList{"inserted 2", "callback"} << 2;
        // OR IGNORE on the existing id 1 adds no row, so no insert callback is posted even though
        // the statement is an insert.
        QTest::newRow("insert that added no row")
            << "INSERT OR IGNORE INTO items(id, name) VALUES(1, 'x')" << true << QStringList{"callback"} << 1;
        // The word INSERT inside a string literal must not turn an UPDATE into an insert.
        QTest::newRow("update with insert in a literal")
            << "UPDATE items SET name='INSERT here' WHERE id=1" << true << QStringList{"callback"} << 1;
        // On a syntax error only the SQL error callback runs; the general callback is not posted.
        QTest::newRow("syntax error") << "SELEC id FROM items" << true << QStringList{"sql error"} << 1;
        // With no SQL error callback set, a failing statement posts nothing at all and exec()
        // returns 0.
        QTest::newRow("syntax error without sql error callback")
            << "SELEC id FROM items" << false << QStringList{} << 0;
    }

    void postsCallbacksOfTheOutcome()
    {
        QFETCH(QString, sql);
        QFETCH(bool, specific);
        QFETCH(QStringList, callbacks);
        QFETCH(int, returned);
        // Held through a shared pointer so every copy of the lambdas that the task keeps appends
        // to the one list.
        auto seen = std::make_shared<QStringList>();
        auto task = std::make_shared<QueryTask>(sql, db(), false);
        if (specific) {
            task->queryCallback = [seen](std::shared_ptr<Task>, int rows, QSqlQuery*) {
                seen->append(QString("rows %1").arg(rows));
            };
            task->noResultsCallback = [seen](std::shared_ptr<Task>) { seen->append("no rows"); };
            task->onInsertCallback = [seen](std::shared_ptr<Task>, long long id) {
                seen->append(QString("inserted %1").arg(id));
            };
            task->sqlErrorCallback = [seen](std::shared_ptr<Task>, const Vorn::DbException&) {
                seen->append("sql error");
            };
        }
        // Set in every row, so the syntax error rows show that it is skipped when the statement
        // fails.
        task->callback = [seen](std::shared_ptr<Task>) { seen->append("callback"); };
        QCOMPARE(execOnWorker(task), returned);
        // The order is compared too: specific callbacks come before the general one.
        QCOMPARE(*seen, callbacks);
    }

    // A search's per-package statements are prepared once and kept: a connection closed and opened
    // again (as a backup restore does) finalises them, and they must be prepared anew.
    void boundStatementRunsAgainAfterTheConnectionsReopen()
    {
        // The value holds a quote and a %2, which reach the table unchanged only if the value is
        // bound rather than spliced into the statement text.
        const QString name = QStringLiteral("it's 50%2");
        // The manager is restarted at the end of round 1, so round 2 runs on reopened connections.
        // The table keeps round 1's row, which is why two names are expected then.
        for (int round = 1; round <= 2; ++round) {
            auto names = std::make_shared<QStringList>();
            QueryTask insert("INSERT INTO items(name) VALUES(?)", db(), false);
            insert.boundValues = {name};
            QueryTask select("SELECT name FROM items WHERE name=?", db(), false);
            select.boundValues = {name};
            // Reads every row itself; the count argument is not used.
            select.queryCallback = [names](std::shared_ptr<Task>, int, QSqlQuery* query) {
                while (query->next())
                    names->append(query->value(0).toString());
            };
            // A marker on failure makes a statement that cannot run show up as a wrong list rather
            // than as a missing name.
            select.sqlErrorCallback = [names](std::shared_ptr<Task>, const Vorn::DbException&) {
                names->append("sql error");
            };
            TaskManager::addTask(insert);
            TaskManager::addTask(select);
            QVERIFY(TaskPump::waitForIdle());
            // QStringList(round, name) holds one copy of the name per insert made so far.
            QCOMPARE(*names, QStringList(round, name));

            // The worker must have stopped before both connections are closed from this thread;
            // after restart() the next round's tasks run on connections opened again.
            TaskManager::instance().stop();
            QVERIFY(TaskPump::waitUntil([] { return TaskManager::instance().isStopped(); }));
            db().close();
            TaskManager::instance().rootPathsDb.close();
            TaskManager::instance().restart();
        }
    }

    // A search's checks go from look-up to INSERT on the worker: the callbacks and the follow-ups
    // they chain need no GUI thread, which this test keeps from its events until they are done.
    void workerCallbacksAndTheirFollowUpsNeedNoGuiThread()
    {
        // A promise rather than the event loop: this thread blocks in wait_for and pumps no
        // events, so the result can arrive only if both callbacks run without the GUI thread.
        auto inserted = std::make_shared<std::promise<QString>>();
        std::future<QString> done = inserted->get_future();
        QueryTask lookup("SELECT id FROM items WHERE name=?", db(), false);
        lookup.boundValues = {QStringLiteral("d")};
        // The look-up's callbacks run on the worker, as the insert's do below.
        lookup.callbacksOnWorker = true;
        // No row is named d, so the look-up posts noResultsCallback, which chains the insert as
        // its own follow-up.
        lookup.noResultsCallback = [inserted](std::shared_ptr<Task> task) {
            QueryTask insert("INSERT INTO items(name) VALUES(?)", db(), false);
            insert.boundValues = {QStringLiteral("d")};
            insert.callbacksOnWorker = true;
            insert.onInsertCallback = [inserted](std::shared_ptr<Task>, long long id) {
                // Reports the new id and whether this ran on a worker thread; the expected text
                // asks for id 4 and yes.
                inserted->set_value(
                    QStringLiteral("%1 on the worker: %2")
                        .arg(QString::number(id), TaskManager::isWorkerThread() ? "yes" : "no"));
            };
            task->addNextTask(insert);
        };
        TaskManager::addTask(lookup);
        // Two minutes bounds the wait, so a callback that needs the GUI thread fails the test
        // rather than hanging it.
        QCOMPARE(done.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        QCOMPARE(done.get(), QStringLiteral("4 on the worker: yes"));
        // The queue is then drained with events pumped, so nothing of this case is left for the
        // next one.
        QVERIFY(TaskPump::waitForIdle());
    }

    void sqlErrorCarriesStatementAndErrors()
    {
        QueryTask task("SELECT missing FROM nowhere", db(), true);
        // A copy is kept because the callback is only given a reference.
        std::shared_ptr<Vorn::DbException> received;
        task.sqlErrorCallback = [&](std::shared_ptr<Task>, const Vorn::DbException& exception) {
            received = std::make_shared<Vorn::DbException>(exception);
        };
        // The statement is written at the debug level only.
        const QtMsgType level = Logging::Log::level();
        Logging::Log::setLevel(QtDebugMsg);
        // The statement logged at debug level is expected exactly in this form, so it does not
        // show as unexpected test output.
        QTest::ignoreMessage(QtDebugMsg, "QueryTask::exec() ->  \"SELECT missing FROM nowhere\"");
        TaskManager::addTask(task);
        const bool idle = TaskPump::waitForIdle();
        // Restored before any check, so a failing QVERIFY, which returns from the function, cannot
        // leave the debug level set for later cases.
        Logging::Log::setLevel(level);
        QVERIFY(idle);
        QVERIFY(received);
        QCOMPARE(received->message(), QString("Query had an error"));
        QCOMPARE(received->getExecutedQuery(), QString("SELECT missing FROM nowhere"));
        QVERIFY(received->getQueryErrorMessage().contains("no such table: nowhere"));
        // Only the end of the path is checked, because the directory before it comes from the test
        // environment.
        QVERIFY(received->getDatabaseName().endsWith("/Orvelle/orvelle-main.db"));
    }

    void rowCallbackReadsRowsThenWorkerDeletesQuery()
    {
        QueryTask task("SELECT name FROM items ORDER BY id", db(), false);
        QStringList names;
        task.queryCallback = [&](std::shared_ptr<Task>, int, QSqlQuery* query) {
            while (query->next())
                names.append(query->value(0).toString());
        };
        // Runs on the worker after the parent's callbacks, before the queue goes on.
        auto heldAfterCallbacks = std::make_shared<std::atomic<int>>(-1);
        // The follow-up holds only a weak_ptr, so it does not itself keep the parent alive. It
        // stores 1 if the parent still holds its query when the follow-up runs, and 0 otherwise.
        task.callback = [heldAfterCallbacks](std::shared_ptr<Task> self) {
            std::weak_ptr<Task> parent = self;
            self->addNextTask(Vorn::SimpleTask([parent, heldAfterCallbacks] {
                auto query = std::static_pointer_cast<QueryTask>(parent.lock());
                *heldAfterCallbacks = query && query->holdsQuery() ? 1 : 0;
            }));
        };
        TaskManager::addTask(task);
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(names, QStringList({"a", "b", "c"}));
        // 0 means that by the time the follow-up ran, the parent was gone or no longer held a
        // query: the worker let go of it after the callbacks.
        QCOMPARE(heldAfterCallbacks->load(), 0);
    }

    void copyOfRunningTaskHasNoQueryOfItsOwn()
    {
        // The row callback queues a copy of the task it is running: a shared query pointer would be
        // deleted twice.
        QueryTask task("SELECT id FROM items", db(), false);
        auto runs = std::make_shared<int>(0);
        auto copyHeldQuery = std::make_shared<bool>(true);
        // The copy's own run calls this callback too. From the second run on it returns at once,
        // so only one copy is ever queued.
        task.queryCallback = [runs, copyHeldQuery](std::shared_ptr<Task> self, int, QSqlQuery*) {
            if (++*runs > 1)
                return;
            // The copy is taken while the original is mid-run with its query open; holdsQuery()
            // shows whether the copy took that query too.
            QueryTask copy(*std::static_pointer_cast<QueryTask>(self));
            *copyHeldQuery = copy.holdsQuery();
            TaskManager::addTask(copy);
        };
        TaskManager::addTask(task);
        QVERIFY(TaskPump::waitForIdle());
        // 2 runs: the original and its one copy.
        QCOMPARE(*runs, 2);
        // The copy did not carry the running task's query over.
        QVERIFY(!*copyHeldQuery);
    }

    void isInsertStatementLooksAtFirstKeywordOnly_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("insert");
        QTest::newRow("insert") << "INSERT INTO t VALUES(1)" << true;
        QTest::newRow("insert or replace") << "insert or replace into t values(1)" << true;
        // A tab before the keyword and mixed case still count as an insert.
        QTest::newRow("replace") << "\tReplace INTO t VALUES(1)" << true;
        QTest::newRow("update naming an insert") << "UPDATE t SET a='insert'" << false;
        // The word appears as a table name after DELETE, not as the first keyword.
        QTest::newRow("table named inserts") << "DELETE FROM inserts" << false;
        // INSERTED only starts with INSERT, so a prefix match on the text is not enough.
        QTest::newRow("word starting with insert") << "INSERTED" << false;
    }

    void isInsertStatementLooksAtFirstKeywordOnly()
    {
        QFETCH(QString, sql);
        QFETCH(bool, insert);
        QCOMPARE(QueryTask::isInsertStatement(sql), insert);
    }

    void rowCountLeavesQueryBeforeFirstRow_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QVariant>("first");
        // With no rows the count is 0 and next() finds nothing, so the captured value stays an
        // invalid QVariant.
        QTest::newRow("no rows") << "SELECT id FROM items WHERE id < 0" << 0 << QVariant();
        QTest::newRow("three rows") << "SELECT id FROM items ORDER BY id" << 3 << QVariant(1);
    }

    void rowCountLeavesQueryBeforeFirstRow()
    {
        QFETCH(QString, sql);
        QFETCH(int, rows);
        QFETCH(QVariant, first);
        auto counted = std::make_shared<std::atomic<int>>(-1);
        auto firstValue = std::make_shared<QVariant>();
        // Queued as a SimpleTask so the query runs on the same task queue as every other use of
        // db().
        TaskManager::addTask(Vorn::SimpleTask([sql, counted, firstValue] {
            QSqlQuery query(db());
            query.exec(sql);
            *counted = Vorn::rowCount(&query);
            // rowCount() has already run, and this next() must still give the first row: counting
            // must leave the query before its first row, as exec() did.
            if (query.next())
                *firstValue = query.value(0);
        }));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(counted->load(), rows);
        QCOMPARE(firstValue->toInt(), first.toInt());
        // Validity is compared on its own because toInt() gives 0 for an invalid value and for a
        // real 0 alike.
        QCOMPARE(firstValue->isValid(), first.isValid());
    }
};

ORVELLE_TEST_MAIN(TestQueryTask)
#include "tst_querytask.moc"
