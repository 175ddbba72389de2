#include <memory>

#include <QTemporaryDir>
#include <QTest>

#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/monitorharness.h"
#include "support/packagefactory.h"
#include "support/stopcounter.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::MonitorHarness;
using OrvelleTest::TaskPump;
using Vorn::TaskManager;

namespace {

enum class StopAt
{
    BEFORE_REQUEST,
    AFTER_REQUEST,
    AFTER_REREAD,
};

} // namespace

// Whoever waits for a search under a progress dialog relies on its end being reported on every path.
class TestSearchEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void searchOfARereadEndsWhileTheQueueIsStopped_data();
    void searchOfARereadEndsWhileTheQueueIsStopped();
    void searchAskedForDuringARereadRunsAfterIt();

private:
    int doneCount() const { return m_harness->count(QStringLiteral("doneCheckingAllProjectsFromSearch")); }
    bool stopQueue();

    std::unique_ptr<QTemporaryDir> m_roots;
    std::unique_ptr<MonitorHarness> m_harness;
};

void TestSearchEnd::initTestCase()
{
    OrvelleTest::AlertSink::install();
    QVERIFY(OrvelleTest::CatalogueProbe::initialise());
}

void TestSearchEnd::init()
{
    m_roots = std::make_unique<QTemporaryDir>();
    QVERIFY(m_roots->isValid());
    QVERIFY(MonitorHarness::prepareRoot(m_roots->filePath(QStringLiteral("Music"))));
    QVERIFY(!OrvelleTest::PackageFactory(m_roots->filePath(QStringLiteral("Music")), QStringLiteral("Song"))
                 .build()
                 .isEmpty());
    m_harness = std::make_unique<MonitorHarness>();
    QVERIFY(m_harness->createMonitor());
    m_harness->clearSignals();
}

void TestSearchEnd::cleanup()
{
    if (TaskManager::instance().isStopped() || TaskManager::instance().isStopRequested())
        TaskManager::instance().restart();
    m_harness.reset();
    m_roots.reset();
}

// wasStopped comes from a pool thread: counted there, not by a QSignalSpy this thread reads.
bool TestSearchEnd::stopQueue()
{
    OrvelleTest::StopCounter stops;
    TaskManager::instance().stop();
    return TaskPump::waitUntil([&stops] { return stops.count() > 0; }) || TaskManager::instance().isStopped();
}

void TestSearchEnd::searchOfARereadEndsWhileTheQueueIsStopped_data()
{
    QTest::addColumn<int>("stopAt");
    QTest::newRow("queue already stopped") << int(StopAt::BEFORE_REQUEST);
    // Either order may come: the stop before the re-read ran, or after it.
    QTest::newRow("queue stopped after the request") << int(StopAt::AFTER_REQUEST);
    QTest::newRow("queue stopped after the re-read ran") << int(StopAt::AFTER_REREAD);
}

void TestSearchEnd::searchOfARereadEndsWhileTheQueueIsStopped()
{
    QFETCH(int, stopAt);
    if (stopAt == int(StopAt::BEFORE_REQUEST))
        QVERIFY(stopQueue());

    m_harness->monitor().requestUpdateWatchedDirs();
    m_harness->monitor().pauseForTasksDuringSearch();
    m_harness->monitor().restartEventStream();
    if (stopAt == int(StopAt::AFTER_REREAD))
        QVERIFY(TaskPump::waitUntil([this] {
            return !m_harness->signalLog().filter(QStringLiteral("checkingProjectsFromSearch")).isEmpty();
        }));
    if (stopAt != int(StopAt::BEFORE_REQUEST))
        QVERIFY(stopQueue());
    QVERIFY(TaskPump::waitUntil([this] { return doneCount() >= 1; }));
    QCOMPARE(doneCount(), 1);
    // A re-read that ran before the stop has searched already: its check waits for the restart,
    // and its end has been reported. One that did not run has reported the end it promised.
    const bool searched = m_harness->signalLog().contains(QStringLiteral("checkingProjectsFromSearch(1)"));
    QCOMPARE(m_harness->count(QStringLiteral("checkingProjectsFromSearch(0)")), searched ? 0 : 1);
    if (stopAt != int(StopAt::AFTER_REQUEST))
        QCOMPARE(searched, stopAt == int(StopAt::AFTER_REREAD));

    // After the restart the re-read that waited searches the folders as asked; the check that
    // waited just runs.
    m_harness->clearSignals();
    TaskManager::instance().restart();
    if (!searched)
        QVERIFY(TaskPump::waitUntil([this] { return doneCount() == 1; }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(doneCount(), searched ? 0 : 1);
    QCOMPARE(MonitorHarness::projectCount(), 1);
}

void TestSearchEnd::searchAskedForDuringARereadRunsAfterIt()
{
    // Hold the re-read in the queue, ask for a search meanwhile, then let it go.
    TaskManager::instance().pause();
    m_harness->monitor().requestUpdateWatchedDirs();
    m_harness->monitor().restartEventStream();
    m_harness->monitor().searchForProjects();
    QVERIFY(!m_harness->monitor().isSearchInProgress());
    TaskManager::instance().resume();
    QVERIFY(TaskPump::waitUntil([this] { return doneCount() >= 1; }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(doneCount(), 1);
    QCOMPARE(MonitorHarness::projectCount(), 1);
}

ORVELLE_TEST_MAIN(TestSearchEnd)
#include "tst_searchend.moc"
