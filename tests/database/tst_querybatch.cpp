#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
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
    run.firstRowCallback = [&seen, sender, step](std::shared_ptr<Vorn::Task>, Vorn::QueryRows* rows) {
        // Each run reads its own values back, on its one row: a run bound with another's would show.
        if (rows->value(0).toInt() == sender && rows->value(1).toInt() == step && !rows->next())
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
    void valuesBindAndReadAsQtSqlDoes_data();
    void valuesBindAndReadAsQtSqlDoes();
    void aRunFailingAsItStepsReportsTheError();
    void aStoppedQueueLeavesItsConnectionFreeToClose();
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
        run.firstRowCallback = [&found](std::shared_ptr<Vorn::Task>, Vorn::QueryRows*) { ++found; };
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
            run.firstRowCallback = [handler](std::shared_ptr<Vorn::Task> task, Vorn::QueryRows* rows) {
                handler(task, rows);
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
        run.firstRowCallback = [&order, name, withFollowUp](std::shared_ptr<Vorn::Task> task,
                                                            Vorn::QueryRows*) {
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

void TestQueryBatch::valuesBindAndReadAsQtSqlDoes_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("null text") << QVariant(QString());
    QTest::newRow("empty text") << QVariant(QString(""));
    QTest::newRow("text with quotes and %2") << QVariant(QStringLiteral("it's \"%2\" 100%"));
    QTest::newRow("text beyond the BMP") << QVariant(QStringLiteral("Song \U0001F3B5 \u00e9"));
    QTest::newRow("int") << QVariant(7);
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("unsigned") << QVariant(4000000000u);
    QTest::newRow("64-bit") << QVariant(qint64(1) << 40);
    QTest::newRow("real") << QVariant(120.5);
    QTest::newRow("null 64-bit") << QVariant(QMetaType::fromType<qint64>());
    QTest::newRow("invalid") << QVariant();
    QTest::newRow("date and time") << QVariant(QDateTime(QDate(2026, 12, 15), QTime(23, 59, 58, 7), Qt::UTC));
    QTest::newRow("bytes") << QVariant(QByteArray("\x01\x02", 2));
}

// Look-ups compare the values a package gives with its record: a value bound or read otherwise
// than by QtSql, which wrote the record, would make every package look changed, or a change unseen.
void TestQueryBatch::valuesBindAndReadAsQtSqlDoes()
{
    QFETCH(QVariant, value);
    const QString sql = QStringLiteral("SELECT typeof(?), quote(?), ?");
    QVariantList expected;
    {
        QSqlDatabase database =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("expected"));
        database.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(database.open());
        QSqlQuery query(database);
        QVERIFY(query.prepare(sql));
        for (int i = 0; i < 3; ++i)
            query.bindValue(i, value);
        QVERIFY(query.exec() && query.next());
        expected = {query.value(0), query.value(1), query.value(2)};
    }
    QSqlDatabase::removeDatabase(QStringLiteral("expected"));

    std::mutex mutex;
    QVariantList read;
    std::atomic<bool> done{false};
    QueryBatch::Run run;
    run.sql = sql;
    run.boundValues = {value, value, value};
    run.firstRowCallback = [&](std::shared_ptr<Vorn::Task>, Vorn::QueryRows* rows) {
        std::scoped_lock lock(mutex);
        read = {rows->value(0), rows->value(1), rows->value(2)};
        done = !rows->next();
    };
    QueryBatch::add(std::move(run));
    QVERIFY(TaskPump::waitUntil([&done] { return done.load(); }));
    std::scoped_lock lock(mutex);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(read.at(i).metaType(), expected.at(i).metaType());
        QCOMPARE(read.at(i).isNull(), expected.at(i).isNull());
        QCOMPARE(read.at(i), expected.at(i));
    }
}

// SQLite can fail a statement only when it steps (here an integer overflow): the run's error
// handler hears of it, and no handler is told that nothing was found.
void TestQueryBatch::aRunFailingAsItStepsReportsTheError()
{
    std::atomic<int> errors{0};
    std::atomic<int> others{0};
    QueryBatch::Run run;
    run.sql = QStringLiteral("SELECT abs(?)");
    run.boundValues = {std::numeric_limits<qint64>::min()};
    run.firstRowCallback = [&others](std::shared_ptr<Vorn::Task>, Vorn::QueryRows*) { ++others; };
    run.noResultsCallback = [&others](std::shared_ptr<Vorn::Task>) { ++others; };
    run.sqlErrorCallback = [&errors](std::shared_ptr<Vorn::Task>, const Vorn::DbException& exception) {
        if (exception.getQueryErrorMessage().contains(QStringLiteral("overflow")))
            ++errors;
    };
    QueryBatch::add(std::move(run));
    QVERIFY(TaskPump::waitUntil([&] { return errors + others > 0; }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(errors.load(), 1);
    QCOMPARE(others.load(), 0);
}

// A backup closes the catalogue's connection once the queue has stopped, then copies or replaces
// the file: a statement the look-ups kept would keep the connection open beneath it.
void TestQueryBatch::aStoppedQueueLeavesItsConnectionFreeToClose()
{
    Seen seen;
    QueryBatch::add(echo(seen, 0, 0));
    QVERIFY(TaskPump::waitUntil([&seen] { return seen.count() + seen.failed > 0; }));
    OrvelleTest::StopCounter stops;
    TaskManager::instance().stop();
    QVERIFY(TaskPump::waitUntil([&stops] { return stops.count() > 0; }));
    QSqlDatabase& database = TaskManager::instance().mainDb;
    database.close();
    QVERIFY2(!database.lastError().isValid(), qPrintable(database.lastError().text()));
    TaskManager::instance().restart();
    QueryBatch::add(echo(seen, 0, 1));
    QVERIFY(TaskPump::waitUntil([&seen] { return seen.count() + seen.failed > 1; }));
    QCOMPARE(seen.failed.load(), 0);
}

ORVELLE_TEST_MAIN(TestQueryBatch)
#include "tst_querybatch.moc"
