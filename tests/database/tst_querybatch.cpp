#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>

#include "core/exception.h"
#include "database/guihandoff.h"
#include "database/querybatch.h"
#include "database/querytask.h"
#include "database/taskmanager.h"
#include "support/catalogueprobe.h"
#include "support/stopcounter.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;
using Vorn::QueryBatch;
using Vorn::TaskManager;

namespace {

// What the handlers saw, in the order they ran (on the worker).
struct Seen
{
    std::mutex mutex;
    std::vector<std::pair<int, int>> runs; // (sender, step)
    std::atomic<int> failed{0};

    void add(int sender, int step)
    {
        std::scoped_lock lock(mutex);
        runs.emplace_back(sender, step);
    }
    int count()
    {
        std::scoped_lock lock(mutex);
        return static_cast<int>(runs.size());
    }
};

QueryBatch::Run echo(Seen& seen, int sender, int step)
{
    QueryBatch::Run run;
    run.sql = QStringLiteral("SELECT ?, ?");
    run.boundValues = {sender, step};
    run.firstRowCallback = [&seen, sender, step](std::shared_ptr<Vorn::Task>, QSqlQuery* query) {
        // Each run reads its own values back, on its one row: a run bound with another's would show.
        if (query->value(0).toInt() == sender && query->value(1).toInt() == step && !query->next())
            seen.add(sender, step);
        else
            ++seen.failed;
    };
    run.sqlErrorCallback = [&seen](std::shared_ptr<Vorn::Task>, const Vorn::DbException&) { ++seen.failed; };
    return run;
}

// Each sender's steps, in the order they ran, and nothing twice.
bool eachSenderInOrder(const std::vector<std::pair<int, int>>& runs, int senders, int steps)
{
    std::vector<int> next(static_cast<size_t>(senders), 0);
    for (const auto& [sender, step] : runs) {
        if (step != next[static_cast<size_t>(sender)]++)
            return false;
    }
    for (int done : next) {
        if (done != steps)
            return false;
    }
    return true;
}

} // namespace

class TestQueryBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runsFromSeveralThreadsRunOnceEachInOrder();
    void followUpsOfARunComeBeforeTheNextRun();
    void runsLeftByAStopRunAfterTheRestartInOrder();
    void runsDroppedByTheQueueReportTheirFailure();
    void workHandedOverGoesBeforeAFollowUpsCallback();
};

void TestQueryBatch::initTestCase()
{
    QVERIFY(CatalogueProbe::initialise());
    QVERIFY(CatalogueProbe::exec(QStringLiteral("CREATE TABLE batch_probe (name TEXT)")));
}

// The look-ups of a search come from several reader threads at once: a run lost, run twice, run
// with another's values or ahead of an earlier one from its thread would check a package wrongly.
void TestQueryBatch::runsFromSeveralThreadsRunOnceEachInOrder()
{
    constexpr int senders = 4;
    constexpr int steps = 700; // many tasks' worth each
    Seen seen;
    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender) {
        threads.emplace_back([&seen, sender] {
            for (int step = 0; step < steps; ++step)
                QueryBatch::add(echo(seen, sender, step));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QVERIFY(TaskPump::waitUntil([&seen] { return seen.count() + seen.failed >= senders * steps; }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(seen.failed.load(), 0);
    QVERIFY(eachSenderInOrder(seen.runs, senders, steps));
}

// A package seen at two places at once (moved while its check was queued): the first look-up finds
// no record and inserts one; the second must find that record, or the package is recorded twice.
void TestQueryBatch::followUpsOfARunComeBeforeTheNextRun()
{
    std::atomic<int> inserted{0};
    std::atomic<int> found{0};
    auto lookUpOrInsert = [&] {
        QueryBatch::Run run;
        run.sql = QStringLiteral("SELECT name FROM batch_probe WHERE name = ?");
        run.boundValues = {QStringLiteral("moved")};
        run.firstRowCallback = [&found](std::shared_ptr<Vorn::Task>, QSqlQuery*) { ++found; };
        run.noResultsCallback = [&inserted](std::shared_ptr<Vorn::Task> task) {
            ++inserted;
            task->addNextTask(
                Vorn::QueryTask(QStringLiteral("INSERT INTO batch_probe (name) VALUES ('moved')"),
                                TaskManager::instance().mainDb, false));
        };
        return run;
    };
    // Both in one task: the queue holds them until both are added.
    TaskManager::instance().pause();
    QueryBatch::add(lookUpOrInsert());
    QueryBatch::add(lookUpOrInsert());
    TaskManager::instance().resume();
    QVERIFY(TaskPump::waitUntil([&] { return inserted + found == 2; }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(inserted.load(), 1);
    QCOMPARE(found.load(), 1);
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT COUNT(*) FROM batch_probe")).toInt(), 1);
}

// A stop (a backup, a repair) may come in the middle of a task's runs: those not run yet wait for
// the restart, in their order, and none is dropped.
void TestQueryBatch::runsLeftByAStopRunAfterTheRestartInOrder()
{
    constexpr int steps = QueryBatch::runsPerTask;
    Seen seen;
    OrvelleTest::StopCounter stops;
    TaskManager::instance().pause();
    for (int step = 0; step < steps; ++step) {
        QueryBatch::Run run = echo(seen, 0, step);
        if (step == 2) {
            auto handler = run.firstRowCallback;
            run.firstRowCallback = [handler](std::shared_ptr<Vorn::Task> task, QSqlQuery* query) {
                handler(task, query);
                TaskManager::instance().stop();
            };
        }
        QueryBatch::add(std::move(run));
    }
    TaskManager::instance().resume();
    QVERIFY(TaskPump::waitUntil([&stops] { return stops.count() > 0; }));
    QCOMPARE(seen.count(), 3);
    TaskManager::instance().restart();
    QVERIFY(TaskPump::waitUntil([&seen] { return seen.count() + seen.failed >= steps; }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(seen.failed.load(), 0);
    QVERIFY(eachSenderInOrder(seen.runs, 1, steps));
}

// Runs dropped unrun (the catalogue replaced while the queue stood) each tell their check, which
// would otherwise wait for ever.
void TestQueryBatch::runsDroppedByTheQueueReportTheirFailure()
{
    constexpr int steps = QueryBatch::runsPerTask + 3; // two tasks
    Seen seen;
    OrvelleTest::StopCounter stops;
    TaskManager::instance().stop();
    QVERIFY(TaskPump::waitUntil([&stops] { return stops.count() > 0; }));
    for (int step = 0; step < steps; ++step)
        QueryBatch::add(echo(seen, 0, step));
    QCOMPARE(TaskManager::instance().discardQueued(QStringLiteral("catalogue replaced")), 2);
    QVERIFY(TaskPump::waitUntil([&seen] { return seen.failed == steps; }));
    TaskManager::instance().restart();
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(seen.count(), 0);
}

// A batch gathers what its runs hand to the GUI thread (the ends of checks), but never holds it
// back behind the GUI-thread callback of a follow-up, which may count on the earlier check having
// ended.
void TestQueryBatch::workHandedOverGoesBeforeAFollowUpsCallback()
{
    QStringList order; // GUI thread only
    auto handingOver = [&order](const QString& name, bool withFollowUp) {
        QueryBatch::Run run;
        run.sql = QStringLiteral("SELECT ?");
        run.boundValues = {name};
        run.firstRowCallback = [&order, name, withFollowUp](std::shared_ptr<Vorn::Task> task, QSqlQuery*) {
            Vorn::GuiHandOff::post([&order, name] { order.append(name); });
            if (!withFollowUp)
                return;
            Vorn::QueryTask followUp(QStringLiteral("SELECT 1"), TaskManager::instance().mainDb, false);
            followUp.callback = [&order, name](std::shared_ptr<Vorn::Task>) {
                order.append(name + QStringLiteral(" follow-up"));
            };
            task->addNextTask(followUp);
        };
        return run;
    };
    // All three in one task.
    TaskManager::instance().pause();
    QueryBatch::add(handingOver(QStringLiteral("first"), false));
    QueryBatch::add(handingOver(QStringLiteral("second"), true));
    QueryBatch::add(handingOver(QStringLiteral("third"), false));
    TaskManager::instance().resume();
    QVERIFY(TaskPump::waitUntil([&order] { return order.size() == 4; }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(order, QStringList({QStringLiteral("first"), QStringLiteral("second"),
                                 QStringLiteral("second follow-up"), QStringLiteral("third")}));
}

ORVELLE_TEST_MAIN(TestQueryBatch)
#include "tst_querybatch.moc"
