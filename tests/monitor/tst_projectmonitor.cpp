#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include <QDeadlineTimer>
#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QtConcurrent/QtConcurrentRun>
#include <QThread>
#include <QThreadPool>
#include <QTest>

#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "platform/fileeventflags.h"
#include "platform/inotifyeventservice.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/inotifyeventservicetestaccess.h"
#include "support/monitorharness.h"
#include "support/monitorroot.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/watchbudget.h"

using OrvelleTest::CatalogueProbe;
using OrvelleTest::dirRenamed;
using OrvelleTest::fileEvent;
using OrvelleTest::MonitorHarness;
using OrvelleTest::MonitorRoot;
using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;
namespace Flag = Vorn::EventFlag;

namespace {

constexpr quint64 allBits = std::numeric_limits<quint64>::max();
constexpr qint64 second = 1'000'000'000;

// Keeps the global pool busy until released, so that a walk queued meanwhile waits. The pool is
// held to one thread meanwhile: threads of Qt's pool that go idle together edit the pool's lists
// under Qt's lock, where the thread sanitizer cannot follow.
class BusyPool
{
public:
    BusyPool() : m_pool(QThreadPool::globalInstance()), m_savedMaxThreads(m_pool->maxThreadCount())
    {
        m_pool->setMaxThreadCount(1);
        static_cast<void>(QtConcurrent::run(m_pool, [this] {
            m_busy = true;
            m_gate.acquire();
        }));
    }
    ~BusyPool() { release(); }

    bool waitUntilAllBusy()
    {
        return TaskPump::waitUntil([this] { return m_busy.load(); });
    }
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_gate.release();
        m_pool->waitForDone();
        m_pool->setMaxThreadCount(m_savedMaxThreads);
    }

private:
    QThreadPool* const m_pool;
    const int m_savedMaxThreads;
    QSemaphore m_gate;
    std::atomic<bool> m_busy{false};
    bool m_released = false;
};

// Messages of one type logged by the monitor's threads, also kept under a lock of ours; the areas'
// debug lines are turned on while it lives.
// QTest::ignoreMessage would leave its list to the reader thread that logs, ordered only by the
// file system's events.
class LogCapture
{
public:
    explicit LogCapture(QtMsgType type)
        : m_type(type), m_previous(qInstallMessageHandler(&LogCapture::handle))
    {
        current.store(this);
        QLoggingCategory::setFilterRules(QStringLiteral("orvelle.*.debug=true"));
    }
    ~LogCapture()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previous);
        current.store(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool waitFor(const QRegularExpression& pattern, int count = 1, int timeoutMs = 30000)
    {
        return TaskPump::waitUntil([this, &pattern, count] { return this->count(pattern) >= count; },
                                   timeoutMs);
    }
    int count(const QRegularExpression& pattern)
    {
        std::scoped_lock lock(m_mutex);
        return static_cast<int>(m_messages.filter(pattern).size());
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LogCapture* const capture = current.load();
        if (!capture)
            return;
        if (type == capture->m_type) {
            std::scoped_lock lock(capture->m_mutex);
            capture->m_messages.append(message);
        }
        capture->m_previous(type, context, message);
    }

    static inline std::atomic<LogCapture*> current{nullptr};
    const QtMsgType m_type;
    const QtMessageHandler m_previous;
    std::mutex m_mutex;
    QStringList m_messages;
};

// A monitor over a real inotify service, as the application runs it, with a short latency. Shut
// down once its search and the task queue have ended.
class RealMonitor
{
public:
    explicit RealMonitor(const std::shared_ptr<Vorn::InotifyEventService>& service)
        : m_monitor(std::make_unique<Vorn::ProjectMonitor>(service, 0.1))
    {}
    ~RealMonitor()
    {
        TaskPump::waitUntil([this] { return !m_monitor->isSearchInProgress(); });
        TaskPump::waitForIdle();
        m_monitor->shutdown();
        m_monitor.reset();
        TaskPump::waitForIdle();
    }
    RealMonitor(const RealMonitor&) = delete;
    RealMonitor& operator=(const RealMonitor&) = delete;

    Vorn::ProjectMonitor* get() const { return m_monitor.get(); }
    Vorn::ProjectMonitor* operator->() const { return m_monitor.get(); }

private:
    std::unique_ptr<Vorn::ProjectMonitor> m_monitor;
};

} // namespace

class TestProjectMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rootPathsGetTrailingSlashAndRootIsRefused();
    void finishedWalkLeavesAnEventIdForTheNextStart_data();
    void finishedWalkLeavesAnEventIdForTheNextStart();
    void searchLeavesARunningStreamRunning();
    void streamStartsFromTheStoredEventId_data();
    void streamStartsFromTheStoredEventId();
    void startSearchesWhileASearchIsOwed();
    void startRetriesUntilTheOldStreamIsReleased_data();
    void startRetriesUntilTheOldStreamIsReleased();
    void pausedSearchReportsCountBeforeAnyCheck_data();
    void pausedSearchReportsCountBeforeAnyCheck();
    void searchRequestedDuringAWalkNeverBlocksAndEndsOnce_data();
    void searchRequestedDuringAWalkNeverBlocksAndEndsOnce();
    void requestedSearchEndsEvenWhenRootPathsCannotBeRead_data();
    void requestedSearchEndsEvenWhenRootPathsCannotBeRead();
    void batchActsOnEachEventKind_data();
    void batchActsOnEachEventKind();
    void fiveEventsInOnePackageGiveOneCheck();
    void lastEventIdOnlyMovesForward_data();
    void lastEventIdOnlyMovesForward();
    void staleHistoriesAreDroppedAfterSixtySecondsAndTriggerASearch_data();
    void staleHistoriesAreDroppedAfterSixtySecondsAndTriggerASearch();
    void historyOfAPackageMovedOutExpiresWhateverBatchesArrive();
    void exitRollsBackToJustBeforeTheOldestOpenEvent_data();
    void exitRollsBackToJustBeforeTheOldestOpenEvent();
    void shutdownStopsAWalkThePoolHasNotStartedYet();
    void stopEndsASearchAndNothingRestartsTheStreamUntilRestart();
    void rootRemovedAndBroughtBackIsFollowedAgain_data();
    void rootRemovedAndBroughtBackIsFollowedAgain();
    void searchOverFoldersNotYetWatchedIsNotRepeatedOnceTheyAre_data();
    void searchOverFoldersNotYetWatchedIsNotRepeatedOnceTheyAre();
    void repeatedSearchCountsToExactlyItsTotal();
    void droppedWritesAlertOnceLeaveTheSearchIncompleteAndComeBack();

private:
    QString root(const QString& relative = {}) const { return m_root->path(relative); }
    // "Song 0" … in the Music folder; the packages' paths, an empty one for a package not built.
    QStringList buildSongs(int count) const;
    Vorn::ProjectMonitor& monitor() const { return m_root->monitor(); }

    bool searchWithProgress();

    std::unique_ptr<MonitorRoot> m_root;
    std::shared_ptr<OrvelleTest::AlertSink> m_alerts;
};

void TestProjectMonitor::initTestCase()
{
    m_alerts = OrvelleTest::AlertSink::install();
    QVERIFY(CatalogueProbe::initialise());
}

void TestProjectMonitor::init()
{
    m_root = MonitorRoot::prepare();
    QVERIFY(m_root);
}

void TestProjectMonitor::cleanup()
{
    m_root.reset();
}

QStringList TestProjectMonitor::buildSongs(int count) const
{
    QStringList packages;
    for (int i = 0; i < count; ++i)
        packages << PackageFactory(root(QStringLiteral("Music")), QStringLiteral("Song %1").arg(i)).build();
    return packages;
}

void TestProjectMonitor::rootPathsGetTrailingSlashAndRootIsRefused()
{
    QVERIFY(QDir().mkpath(root(QStringLiteral("Music/Projects"))));
    QVERIFY(MonitorHarness::setRootPaths(
        {root(QStringLiteral("Music")), QStringLiteral("/"), root(QStringLiteral("Music/Projects/"))}));
    QTest::ignoreMessage(QtCriticalMsg, "Root monitoring attempt detected. Ignoring...");
    QVERIFY(m_root->harness().createMonitor());

    const QStringList expected = {root(QStringLiteral("Music/")), root(QStringLiteral("Music/Projects/"))};
    QCOMPARE(monitor().getRootSearchPaths(), expected);
    QCOMPARE(m_root->harness().stream()->parameters().paths, expected);
    QCOMPARE(m_root->harness().stream()->parameters().latencySeconds, 0.0);
    QCOMPARE(m_root->harness().stream()->parameters().options, Vorn::ProjectMonitor::streamOptions);
}

void TestProjectMonitor::streamStartsFromTheStoredEventId_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<quint64>("since");
    QTest::addColumn<bool>("searches");
    QTest::addColumn<QVariant>("storedAfter");

    // The fake service's current id is 1000. Nothing to resume from: the start searches, and the
    // search that completes leaves the id it began at.
    QTest::newRow("absent") << QVariant() << allBits << true << QVariant(1000);
    QTest::newRow("zero") << QVariant(0) << allBits << true << QVariant(1000);
    QTest::newRow("all bits set") << QVariant(allBits) << allBits << true << QVariant(1000);
    QTest::newRow("not a number") << QVariant(QStringLiteral("x")) << allBits << true << QVariant(1000);
    QTest::newRow("far in the future") << QVariant(3000) << quint64(1000) << false << QVariant(1000);
    QTest::newRow("near the current id") << QVariant(1500) << quint64(1500) << false << QVariant(1500);
    QTest::newRow("in the past") << QVariant(700) << quint64(700) << false << QVariant(700);
}

void TestProjectMonitor::streamStartsFromTheStoredEventId()
{
    QFETCH(QVariant, stored);
    QFETCH(quint64, since);
    QFETCH(bool, searches);
    QFETCH(QVariant, storedAfter);

    MonitorHarness::setSetting(QStringLiteral("lastEventId"), stored);
    QVERIFY(m_root->harness().createMonitor());
    QCOMPARE(m_root->harness().service().streams().front()->parameters().sinceWhen, since);
    const QString done = QStringLiteral("doneCheckingAllProjectsFromSearch");
    QVERIFY(TaskPump::waitUntil([&] { return m_root->harness().count(done) == (searches ? 1 : 0); }));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().isSearchWalking(); }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(m_root->harness().count(done), searches ? 1 : 0);
    QCOMPARE(MonitorHarness::setting(QStringLiteral("lastEventId")).toString(), storedAfter.toString());
}

// A search cut short by an earlier exit is owed until one completes: the start searches although
// it has an event id to resume from, and only the search's completion clears the flag.
void TestProjectMonitor::startSearchesWhileASearchIsOwed()
{
    MonitorHarness::setSetting(QStringLiteral("searchWasInProgress"), true);
    QVERIFY(!buildSongs(2).contains(QString()));
    QVERIFY(m_root->harness().createMonitor());
    QVERIFY(TaskPump::waitUntil([this] {
        return m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1;
    }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(MonitorHarness::projectCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(MonitorHarness::setting(QStringLiteral("searchWasInProgress")).toBool(), false,
                              TaskPump::defaultTimeoutMs);
    // An exit without a search in progress leaves it cleared.
    m_root->harness().destroyMonitor();
    QCOMPARE(MonitorHarness::setting(QStringLiteral("searchWasInProgress")).toBool(), false);
}

void TestProjectMonitor::finishedWalkLeavesAnEventIdForTheNextStart_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("storedAfter");

    // The fake service's current id is 1000 when the walk starts; once the search has completed,
    // the catalogue holds everything up to there.
    QTest::newRow("absent") << QVariant() << "1000";
    QTest::newRow("zero") << QVariant(0) << "1000";
    QTest::newRow("stored by a batch") << QVariant(700) << "1000";
}

// The search's marker writes never reach the monitor; without the walk's own id a first search left
// nothing stored, and the next start did not look for what changed while it was closed.
void TestProjectMonitor::finishedWalkLeavesAnEventIdForTheNextStart()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, storedAfter);
    QVERIFY(!PackageFactory(root(QStringLiteral("Music/Band")), QStringLiteral("Song")).build().isEmpty());
    MonitorHarness::setSetting(QStringLiteral("lastEventId"), stored);
    QVERIFY(m_root->harness().createMonitor());
    m_root->harness().clearSignals();

    monitor().pauseForTasksDuringSearch();
    monitor().searchForProjects();
    QVERIFY(TaskPump::waitUntil([this] {
        return m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1;
    }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(MonitorHarness::projectCount(), 1);
    QCOMPARE(MonitorHarness::setting(QStringLiteral("lastEventId")).toString(), storedAfter);
}

// The walk's end used to tear down the stream that ran through it and make it again: a second
// start, and the warning that the old stream was still being released.
void TestProjectMonitor::searchLeavesARunningStreamRunning()
{
    QVERIFY(!PackageFactory(root(QStringLiteral("Music/Band")), QStringLiteral("Song")).build().isEmpty());
    QVERIFY(m_root->harness().createMonitor());
    QVERIFY(monitor().isStreamRunning());
    const std::size_t streamsBefore = m_root->harness().service().streams().size();
    m_root->harness().service().setHoldReleases(true);
    m_root->harness().clearSignals();

    monitor().searchForProjects();
    QVERIFY(TaskPump::waitUntil([this] {
        return m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1;
    }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(MonitorHarness::projectCount(), 1);
    QVERIFY(monitor().isStreamRunning());
    QCOMPARE(m_root->harness().service().streams().size(), streamsBefore);
    for (const char* signal : {"isRestarting", "wasStopped", "wasStarted"})
        QCOMPARE(m_root->harness().count(QString::fromLatin1(signal)), 0);
    m_root->harness().service().setHoldReleases(false);
}

void TestProjectMonitor::startRetriesUntilTheOldStreamIsReleased_data()
{
    QTest::addColumn<bool>("fromSearch");
    QTest::newRow("restart on the GUI thread") << false;
    // The closing restart of a walk over a stopped stream runs on a pool thread: the retry timer
    // must still fire.
    QTest::newRow("closing restart of a search") << true;
}

void TestProjectMonitor::startRetriesUntilTheOldStreamIsReleased()
{
    QFETCH(bool, fromSearch);
    QVERIFY(m_root->harness().createMonitor());
    const std::size_t streamsBefore = m_root->harness().service().streams().size();
    m_root->harness().service().setHoldReleases(true);
    m_root->harness().clearSignals();

    if (fromSearch) {
        monitor().stopFilesystemEventStream();
        monitor().searchForProjects();
    } else {
        monitor().restartEventStream();
    }

    // Each retry restarts again; no stream is made while the old one holds the context.
    QVERIFY(
        TaskPump::waitUntil([this] { return m_root->harness().count(QStringLiteral("isRestarting")) >= 3; }));
    QVERIFY(!monitor().isStreamRunning());
    QCOMPARE(m_root->harness().service().streams().size(), streamsBefore);
    QCOMPARE(m_root->harness().count(QStringLiteral("wasStarted")), 0);

    m_root->harness().service().setHoldReleases(false);
    m_root->harness().service().releaseHeld();
    QVERIFY(TaskPump::waitUntil([this] { return monitor().isStreamRunning(); }));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().isSearchInProgress(); }));
    QCOMPARE(m_root->harness().count(QStringLiteral("wasStarted")), 1);
    QCOMPARE(m_root->harness().service().streams().size(), streamsBefore + 1);
}

void TestProjectMonitor::pausedSearchReportsCountBeforeAnyCheck_data()
{
    QTest::addColumn<int>("packages");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no package") << 0
                                << QStringList{"checkingProjectsFromSearch(0)",
                                               "doneCheckingAllProjectsFromSearch", "projectsDbModified"};
    QTest::newRow("three packages") << 3
                                    << QStringList{"checkingProjectsFromSearch(3)",
                                                   "checkedProjectFromSearch", "checkedProjectFromSearch",
                                                   "doneCheckingAllProjectsFromSearch", "projectsDbModified"};
    // The checks' ends come to the GUI thread in events of several each: none may go missing or
    // come twice, and the end of the search still comes after the last.
    QStringList many{QStringLiteral("checkingProjectsFromSearch(100)")};
    for (int i = 0; i < 99; ++i)
        many.append(QStringLiteral("checkedProjectFromSearch"));
    many << QStringLiteral("doneCheckingAllProjectsFromSearch") << QStringLiteral("projectsDbModified");
    QTest::newRow("a hundred packages") << 100 << many;
}

void TestProjectMonitor::pausedSearchReportsCountBeforeAnyCheck()
{
    QFETCH(int, packages);
    QFETCH(QStringList, expected);

    for (int i = 0; i < packages; ++i)
        QVERIFY(
            !PackageFactory(root(QStringLiteral("Music/Band %1").arg(i)), QStringLiteral("Song %1").arg(i))
                 .build()
                 .isEmpty());
    QVERIFY(m_root->harness().createMonitor());
    m_root->harness().clearSignals();

    monitor().pauseForTasksDuringSearch();
    monitor().searchForProjects();
    QVERIFY(TaskPump::waitUntil([this] {
        return m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1;
    }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(m_root->harness().searchSignals(), expected);
    QCOMPARE(MonitorHarness::projectCount(), packages);
    QVERIFY(!monitor().isSearchInProgress());
    QCOMPARE(monitor().projectsBeingCheckedCount(), 0);
    // The walk's closing restart may wait for the old stream's release.
    QVERIFY(TaskPump::waitUntil([this] { return monitor().isStreamRunning(); }));
}

void TestProjectMonitor::searchRequestedDuringAWalkNeverBlocksAndEndsOnce_data()
{
    QTest::addColumn<bool>("askedAgain"); // by the window, besides the stream's request
    QTest::addColumn<bool>("withProgress");
    QTest::addColumn<int>("rounds");
    // The walk has not read its folders yet: it answers the stream with no round of its own.
    QTest::newRow("stream's request only") << false << false << 1;
    QTest::newRow("plain request") << true << false << 2;
    // The progress belongs to the walk that runs for the request, not to the one already running.
    QTest::newRow("request with progress") << true << true << 2;
}

void TestProjectMonitor::searchRequestedDuringAWalkNeverBlocksAndEndsOnce()
{
    QFETCH(bool, askedAgain);
    QFETCH(bool, withProgress);
    QFETCH(int, rounds);
    QVERIFY(!buildSongs(3).contains(QString()));
    // Before the monitor: it outlives every thread that logs.
    LogCapture log(QtDebugMsg);
    const QRegularExpression round(QStringLiteral("Beginning search for projects"));
    QVERIFY(m_root->harness().createMonitor());
    m_root->harness().clearSignals();

    // Inside a batch, which holds the monitor's mutex: start a walk, which then waits for that
    // mutex, maybe ask for a search again while the walk runs, and let the batch's must-scan event
    // ask too.
    Vorn::ProjectMonitor* monitor = &this->monitor();
    std::atomic<bool> walkStarted{false};
    connect(
        monitor, &Vorn::ProjectMonitor::rootSearchPathChanged, this,
        [monitor, &walkStarted, askedAgain, withProgress] {
            monitor->searchForProjects();
            QDeadlineTimer deadline(10000);
            while (!monitor->isSearchInProgress() && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            walkStarted = monitor->isSearchInProgress();
            if (withProgress)
                monitor->pauseForTasksDuringSearch();
            if (askedAgain)
                monitor->searchForProjects();
        },
        Qt::DirectConnection);
    const std::shared_ptr<Vorn::FakeEventStream> stream = m_root->harness().stream();
    const QString rootPath = root(QStringLiteral("Music"));
    // A thread of its own, as a delivery thread is: on a one-thread pool the walk could not start
    // while the batch held the pool's only thread.
    std::atomic<bool> injected{false};
    std::unique_ptr<QThread> batch(QThread::create([stream, rootPath, &injected] {
        injected = stream->inject(
            {fileEvent(rootPath, dirRenamed, 5), fileEvent(rootPath, Flag::MUST_SCAN_SUB_DIRS)});
    }));
    batch->start();
    QVERIFY(TaskPump::waitUntil([&batch] { return batch->isFinished(); }));
    QVERIFY(batch->wait());
    QVERIFY(injected);
    QVERIFY(walkStarted);

    // The request made the running walk go round once more, and the search ends once, after it.
    QVERIFY(TaskPump::waitUntil(
        [monitor] { return !monitor->isSearchWalking() && !monitor->isSearchInProgress(); }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(MonitorHarness::projectCount(), 3);
    QCOMPARE(log.count(round), rounds);
    QStringList signalLog = m_root->harness().searchSignals();
    signalLog.removeAll(QStringLiteral("rootSearchPathChanged(%1)").arg(rootPath));
    QCOMPARE(signalLog.count(QStringLiteral("doneCheckingAllProjectsFromSearch")), 1);
    const qsizetype done = signalLog.indexOf(QStringLiteral("doneCheckingAllProjectsFromSearch"));
    // The walk already running ends without progress; only a repeated walk asked for with progress
    // reports it. Checks of the first walk may end before or after its end, so their order is free.
    const QStringList counts = signalLog.filter(QStringLiteral("checkingProjectsFromSearch"));
    QCOMPARE(counts.size(), withProgress ? 1 : 0);
    if (withProgress) {
        QVERIFY(signalLog.indexOf(counts.constFirst()) < done);
        QCOMPARE(signalLog.mid(done),
                 (QStringList{"doneCheckingAllProjectsFromSearch", "projectsDbModified"}));
    }
}

void TestProjectMonitor::requestedSearchEndsEvenWhenRootPathsCannotBeRead_data()
{
    QTest::addColumn<QString>("breakTable");
    QTest::addColumn<QString>("repairTable");
    QTest::newRow("no rows left") << "DELETE FROM root_project_search_paths" << QString();
    QTest::newRow("query fails") << "ALTER TABLE root_project_search_paths RENAME TO gone"
                                 << "ALTER TABLE gone RENAME TO root_project_search_paths";
}

void TestProjectMonitor::requestedSearchEndsEvenWhenRootPathsCannotBeRead()
{
    QFETCH(QString, breakTable);
    QFETCH(QString, repairTable);
    QVERIFY(m_root->harness().createMonitor());
    QVERIFY(MonitorHarness::execOnRootPaths(breakTable));
    m_root->harness().clearSignals();

    monitor().requestUpdateWatchedDirs();
    monitor().pauseForTasksDuringSearch();
    if (!repairTable.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, "Could not retrieve root project search paths!");
    monitor().restartEventStream();
    QVERIFY(TaskPump::waitUntil([this] {
        return m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1;
    }));
    QCOMPARE(m_root->harness().searchSignals().mid(0, 2),
             (QStringList{"checkingProjectsFromSearch(0)", "doneCheckingAllProjectsFromSearch"}));
    if (!repairTable.isEmpty())
        QVERIFY(MonitorHarness::execOnRootPaths(repairTable));
    // A later request searches again instead of staying pending.
    m_root->harness().clearSignals();
    monitor().searchForProjects();
    QVERIFY(TaskPump::waitUntil([this] {
        return m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1;
    }));
}

void TestProjectMonitor::batchActsOnEachEventKind_data()
{
    QTest::addColumn<QString>("path"); // relative to the root folder "Music"
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<quint64>("fileId");
    QTest::addColumn<int>("rootSignals");
    QTest::addColumn<int>("histories");
    QTest::addColumn<int>("checks");
    QTest::addColumn<bool>("search");

    // "Song.logicx" exists; "Gone.logicx" and "Gone" do not, so their histories stay open.
    QTest::newRow("root renamed") << "" << dirRenamed << quint64(5) << 1 << 0 << 0 << false;
    QTest::newRow("root renamed, trailing slash") << "/" << dirRenamed << quint64(5) << 1 << 0 << 0 << false;
    QTest::newRow("root modified") << "" << Flag::ITEM_MODIFIED << quint64(5) << 0 << 0 << 0 << false;
    QTest::newRow("file saved in package") << "Song.logicx/Alternatives/000/ProjectData"
                                           << Flag::ITEM_MODIFIED << quint64(0) << 0 << 0 << 1 << false;
    QTest::newRow("alternative renamed in package")
        << "Song.logicx/Alternatives/000" << dirRenamed << quint64(9) << 0 << 0 << 1 << false;
    QTest::newRow("marker file") << "Song.logicx/Resources/Orvelle.plist" << Flag::ITEM_MODIFIED << quint64(0)
                                 << 0 << 0 << 0 << false;
    QTest::newRow("marker file with must-scan")
        << "Song.logicx/Resources/Orvelle.plist" << (Flag::ITEM_MODIFIED | Flag::MUST_SCAN_SUB_DIRS)
        << quint64(0) << 0 << 0 << 0 << true;
    QTest::newRow("package renamed") << "Gone.logicx" << dirRenamed << quint64(31) << 0 << 1 << 0 << false;
    QTest::newRow("folder renamed with file id")
        << "Gone" << dirRenamed << quint64(32) << 0 << 1 << 0 << false;
    QTest::newRow("folder renamed without file id")
        << "Gone" << dirRenamed << quint64(0) << 0 << 0 << 0 << false;
    QTest::newRow("old.logicxbackup")
        << "old.logicxbackup/file" << Flag::ITEM_MODIFIED << quint64(0) << 0 << 0 << 0 << false;
}

void TestProjectMonitor::batchActsOnEachEventKind()
{
    QFETCH(QString, path);
    QFETCH(quint32, flags);
    QFETCH(quint64, fileId);
    QFETCH(int, rootSignals);
    QFETCH(int, histories);
    QFETCH(int, checks);
    QFETCH(bool, search);

    QVERIFY(!PackageFactory(root(QStringLiteral("Music")), QStringLiteral("Song")).build().isEmpty());
    QVERIFY(m_root->harness().createMonitor());
    m_root->harness().clearSignals();
    const QString eventPath =
        root(QStringLiteral("Music")) + (path.isEmpty() || path == "/" ? path : "/" + path);

    QVERIFY(m_root->harness().inject({fileEvent(eventPath, flags, fileId)}));
    // A search's walk may already be checking the package by now.
    if (!search)
        QCOMPARE(monitor().projectsBeingCheckedCount(), checks);
    QCOMPARE(monitor().changedPathsCount(), histories);
    if (search)
        QVERIFY(TaskPump::waitUntil([this] {
            return m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) > 0;
        }));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().isSearchInProgress(); }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) > 0, search);
    QCOMPARE(m_root->harness().count(
                 QStringLiteral("rootSearchPathChanged(%1)").arg(root(QStringLiteral("Music")))),
             rootSignals);
    QCOMPARE(MonitorHarness::projectCount(), checks > 0 || search ? 1 : 0);
}

void TestProjectMonitor::fiveEventsInOnePackageGiveOneCheck()
{
    const QString song = PackageFactory(root(QStringLiteral("Music")), QStringLiteral("Song")).build();
    QVERIFY(!song.isEmpty());
    QVERIFY(m_root->harness().createMonitor());
    m_root->harness().clearSignals();

    Vorn::FileEventBatch batch;
    for (const char* file : {"Alternatives/000/ProjectData", "Alternatives/000/MetaData.plist", "Resources",
                             "Alternatives/000/Undo Data.nosync", "Resources/ProjectInformation.plist"})
        batch.append(fileEvent(song + QLatin1Char('/') + QLatin1String(file), Flag::ITEM_MODIFIED));
    QVERIFY(m_root->harness().inject(batch));
    QCOMPARE(monitor().projectsBeingCheckedCount(), 1);
    QVERIFY(TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(MonitorHarness::projectCount(), 1);
    QCOMPARE(m_root->harness().searchSignals(), QStringList{QStringLiteral("projectsDbModified")});
}

void TestProjectMonitor::lastEventIdOnlyMovesForward_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QList<quint64>>("ids");
    QTest::addColumn<bool>("wrapped");
    QTest::addColumn<QVariant>("storedAfter");

    QTest::newRow("absent") << QVariant() << QList<quint64>{300, 400} << false << QVariant(400);
    QTest::newRow("older batch") << QVariant(500) << QList<quint64>{300, 400} << false << QVariant(500);
    QTest::newRow("older batch, ids wrapped")
        << QVariant(500) << QList<quint64>{300, 400} << true << QVariant(400);
    QTest::newRow("newer batch") << QVariant(500) << QList<quint64>{550, 600} << false << QVariant(600);
    QTest::newRow("empty batch") << QVariant(500) << QList<quint64>{} << false << QVariant(500);
}

void TestProjectMonitor::lastEventIdOnlyMovesForward()
{
    QFETCH(QVariant, stored);
    QFETCH(QList<quint64>, ids);
    QFETCH(bool, wrapped);
    QFETCH(QVariant, storedAfter);

    QVERIFY(m_root->harness().createMonitor());
    MonitorHarness::setSetting(QStringLiteral("lastEventId"), stored);
    Vorn::FileEventBatch batch;
    for (const quint64 id : ids)
        batch.append(fileEvent(root(QStringLiteral("Music/notes.txt")),
                               Flag::ITEM_MODIFIED | (wrapped ? Flag::EVENT_IDS_WRAPPED : 0), 0, id));
    QVERIFY(m_root->harness().inject(batch));
    // Stored once what the batch started has committed.
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(MonitorHarness::setting(QStringLiteral("lastEventId")).toString(), storedAfter.toString());
}

void TestProjectMonitor::staleHistoriesAreDroppedAfterSixtySecondsAndTriggerASearch_data()
{
    QTest::addColumn<qint64>("gap");
    QTest::addColumn<int>("historiesAfter");
    QTest::addColumn<bool>("search");
    QTest::newRow("59 s") << 59 * second << 1 << false;
    QTest::newRow("60 s") << 60 * second << 0 << true;
}

void TestProjectMonitor::staleHistoriesAreDroppedAfterSixtySecondsAndTriggerASearch()
{
    QFETCH(qint64, gap);
    QFETCH(int, historiesAfter);
    QFETCH(bool, search);

    QVERIFY(m_root->harness().createMonitor());
    auto now = std::make_shared<std::atomic<qint64>>(1000 * second);
    monitor().setMonotonicClock([now] { return now->load(); });
    QVERIFY(m_root->harness().inject({fileEvent(root(QStringLiteral("Music/Gone")), dirRenamed, 32)}));
    QCOMPARE(monitor().changedPathsCount(), 1);
    m_root->harness().clearSignals();

    *now += gap;
    QVERIFY(
        m_root->harness().inject({fileEvent(root(QStringLiteral("Music/notes.txt")), Flag::ITEM_MODIFIED)}));
    QCOMPARE(monitor().changedPathsCount(), historiesAfter);
    if (search)
        QVERIFY(TaskPump::waitUntil([this] {
            return m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) > 0;
        }));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().isSearchInProgress(); }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) > 0, search);
}

// A package moved out of every folder (to the Trash) leaves a history nothing resolves; with a batch
// every few seconds the pause rule never fires, so it must end on its own clock.
void TestProjectMonitor::historyOfAPackageMovedOutExpiresWhateverBatchesArrive()
{
    QVERIFY(m_root->harness().createMonitor());
    auto now = std::make_shared<std::atomic<qint64>>(1000 * second);
    monitor().setMonotonicClock([now] { return now->load(); });
    QVERIFY(
        m_root->harness().inject({fileEvent(root(QStringLiteral("Music/Trashed.logicx")), dirRenamed, 33)}));
    QCOMPARE(monitor().changedPathsCount(), 1);

    for (int batch = 1; batch <= 6; ++batch) {
        *now += 10 * second;
        QVERIFY(m_root->harness().inject(
            {fileEvent(root(QStringLiteral("Music/notes.txt")), Flag::ITEM_MODIFIED)}));
        QCOMPARE(monitor().changedPathsCount(), batch < 6 ? 1 : 0);
    }
    // The expiry asks for a search, which holds the stream while it walks.
    QVERIFY(TaskPump::waitUntil([this] {
        return !monitor().isSearchInProgress() && m_root->harness().stream() &&
               m_root->harness().stream()->isStarted();
    }));
    *now += 10 * second;
    QVERIFY(
        m_root->harness().inject({fileEvent(root(QStringLiteral("Music/notes.txt")), Flag::ITEM_MODIFIED)}));
    QCOMPARE(monitor().changedPathsCount(), 0);
}

void TestProjectMonitor::exitRollsBackToJustBeforeTheOldestOpenEvent_data()
{
    QTest::addColumn<bool>("openHistory");
    QTest::addColumn<QVariant>("attempts");
    QTest::addColumn<QString>("lastEventIdAfter");
    QTest::addColumn<QString>("attemptsAfter");

    // The batch ends with event 1240 (stored as "lastEventId"); the open history's oldest is 1234.
    QTest::newRow("first exit") << true << QVariant() << "1233"
                                << "1";
    QTest::newRow("third exit") << true << QVariant(2) << "1233"
                                << "3";
    QTest::newRow("after three exits") << true << QVariant(3) << "1240"
                                       << "3";
    QTest::newRow("unreadable count") << true << QVariant(QStringLiteral("x")) << "1233"
                                      << "1";
    QTest::newRow("nothing open") << false << QVariant(2) << "1240"
                                  << "0";
}

void TestProjectMonitor::exitRollsBackToJustBeforeTheOldestOpenEvent()
{
    QFETCH(bool, openHistory);
    QFETCH(QVariant, attempts);
    QFETCH(QString, lastEventIdAfter);
    QFETCH(QString, attemptsAfter);

    QVERIFY(m_root->harness().createMonitor());
    MonitorHarness::setSetting(QStringLiteral("eventCatchupAttempts"), attempts);
    Vorn::FileEventBatch batch;
    if (openHistory) {
        batch.append(fileEvent(root(QStringLiteral("Music/Gone")), dirRenamed, 32, 1236));
        batch.append(fileEvent(root(QStringLiteral("Music/Gone.logicx")), dirRenamed, 33, 1234));
    }
    batch.append(fileEvent(root(QStringLiteral("Music/notes.txt")), Flag::ITEM_MODIFIED, 0, 1240));
    monitor().setQuietDelay(50);
    QVERIFY(m_root->harness().inject(batch));
    QCOMPARE(monitor().changedPathsCount(), openHistory ? 2 : 0);
    // The places the renames left are searched once quiet; the batch is applied then, while its
    // histories stay open.
    QVERIFY(TaskPump::waitUntil([this] { return monitor().appliedEventId() == 1240; }));
    QCOMPARE(monitor().changedPathsCount(), openHistory ? 2 : 0);

    if (attempts.toString() == QLatin1String("x"))
        QTest::ignoreMessage(QtCriticalMsg,
                             "Failed to read and convert 'eventCatchupAttempts' settings! Defaulting to 0");
    m_root->harness().destroyMonitor();
    QCOMPARE(MonitorHarness::setting(QStringLiteral("lastEventId")).toString(), lastEventIdAfter);
    QCOMPARE(MonitorHarness::setting(QStringLiteral("eventCatchupAttempts")).toString(), attemptsAfter);
    QCOMPARE(MonitorHarness::setting(QStringLiteral("searchWasInProgress")).toBool(), false);
}

void TestProjectMonitor::shutdownStopsAWalkThePoolHasNotStartedYet()
{
    QVERIFY(!buildSongs(3).contains(QString()));
    QVERIFY(m_root->harness().createMonitor());

    // Every pool thread busy: the walk is still waiting when the application quits, and the wait
    // for it at shutdown runs it on the spot.
    BusyPool busyPool;
    QVERIFY(busyPool.waitUntilAllBusy());
    monitor().searchForProjects();
    monitor().shutdown();
    busyPool.release();

    // The walk stopped before its first package.
    QCOMPARE(monitor().projectsBeingCheckedCount(), 0);
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(MonitorHarness::projectCount(), 0);
}

// A walk that ended after a stop used to start the stream again, under work replacing the catalogue.
void TestProjectMonitor::stopEndsASearchAndNothingRestartsTheStreamUntilRestart()
{
    QVERIFY(!buildSongs(3).contains(QString()));
    QVERIFY(m_root->harness().createMonitor());

    // The walk is queued behind busy pool threads when the stop comes; the stop waits for it.
    BusyPool busyPool;
    QVERIFY(busyPool.waitUntilAllBusy());
    monitor().searchForProjects();
    monitor().stopMonitoring();
    busyPool.release();

    QVERIFY(!monitor().isSearchWalking());
    QVERIFY(!monitor().isStreamRunning());
    // Neither a new search request nor a restart of the stream gets past the stop.
    monitor().searchForProjects();
    monitor().start();
    QVERIFY(TaskPump::waitForIdle());
    QVERIFY(!monitor().isSearchWalking());
    QVERIFY(!monitor().isStreamRunning());
    QCOMPARE(MonitorHarness::projectCount(), 0);

    // The search asked for meanwhile runs once the monitor is restarted.
    // The stream may start a moment later, once the previous one is released, and the search
    // holds it while it walks: only its state at the end is certain.
    monitor().restartMonitoring();
    QVERIFY(TaskPump::waitUntil(
        [this] { return !monitor().isSearchWalking() && !monitor().isSearchInProgress(); }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(MonitorHarness::projectCount(), 3);
    // The search restarts the stream from its own thread as its last step.
    QTRY_VERIFY_WITH_TIMEOUT(monitor().isStreamRunning(), TaskPump::defaultTimeoutMs);
}

void TestProjectMonitor::rootRemovedAndBroughtBackIsFollowedAgain_data()
{
    QTest::addColumn<bool>("removed"); // else moved away, as an unplugged drive takes it
    QTest::newRow("moved away and back") << false;
    QTest::newRow("removed and copied back") << true;
}

// On real folders: the monitor's stream over a real inotify service, as the application runs it.
void TestProjectMonitor::rootRemovedAndBroughtBackIsFollowedAgain()
{
    QFETCH(bool, removed);
    const QString music = root(QStringLiteral("Music"));
    ORVELLE_SKIP_WITHOUT_WATCHES(64);
    // Before the monitor: it outlives every thread that logs.
    LogCapture warnings(QtWarningMsg);
    const QString away = root(QStringLiteral("Away"));
    const QString alpha =
        PackageFactory(music + QStringLiteral("/Rock"), QStringLiteral("Alpha")).tempo(100).build();
    QVERIFY(!alpha.isEmpty());
    Vorn::InotifyEventService::Settings settings;
    settings.idFilePath = root(QStringLiteral("event-ids"));
    settings.missingRootCheckMs = 200;
    const auto service = Vorn::InotifyEventService::create(settings);
    QVERIFY(service->isValid());
    const RealMonitor monitor(service);
    QVERIFY(TaskPump::waitUntil([&] { return monitor->isStreamRunning(); }));
    monitor->searchForProjects();
    QVERIFY(TaskPump::waitUntil(
        [&] { return MonitorHarness::recordAt(alpha) != 0 && !monitor->isSearchInProgress(); }));
    QVERIFY(TaskPump::waitForIdle());
    const qint64 id = MonitorHarness::recordAt(alpha);
    const auto tempo = [id] {
        return CatalogueProbe::value(QStringLiteral("SELECT bpm FROM projects WHERE project_id=%1").arg(id))
            .toDouble();
    };

    // Counted on this thread: the reader thread emits.
    int rootChanges = 0;
    QObject counter;
    connect(monitor.get(), &Vorn::ProjectMonitor::rootSearchPathChanged, &counter,
            [&rootChanges] { ++rootChanges; });
    QVERIFY(QDir().rename(music, away));
    QVERIFY(TaskPump::waitUntil([&rootChanges] { return rootChanges > 0; }, 30000));
    QVERIFY(warnings.waitFor(QRegularExpression("monitored folder .*Music.* is gone")));
    // Edited while away; then the same content comes back.
    QVERIFY(!PackageFactory(away + QStringLiteral("/Rock"), QStringLiteral("Alpha"))
                 .tempo(120)
                 .build()
                 .isEmpty());
    if (removed) {
        QVERIFY(PackageFactory::copyTree(away, music));
        QVERIFY(QDir(away).removeRecursively());
    } else {
        QVERIFY(QDir().rename(away, music));
    }
    const QString back = removed ? music + QStringLiteral("/Rock/Alpha.logicx") : alpha;
    QVERIFY(TaskPump::waitUntil([&] { return tempo() == 120.0; }, 30000));
    QVERIFY(warnings.waitFor(QRegularExpression("monitored folder .*Music.* is back")));

    // Followed again: an edit and a copied-in package after the return are catalogued.
    QVERIFY(Vorn::InotifyEventServiceTestAccess(*service).waitUntilSettled(30000));
    QVERIFY(!PackageFactory(music + QStringLiteral("/Rock"), QStringLiteral("Alpha"))
                 .tempo(140)
                 .build()
                 .isEmpty());
    const QString beta = PackageFactory(music + QStringLiteral("/Jazz"), QStringLiteral("Beta")).build();
    QVERIFY(
        TaskPump::waitUntil([&] { return tempo() == 140.0 && MonitorHarness::recordAt(beta) != 0; }, 30000));
    QCOMPARE(MonitorHarness::recordAt(back), id);
}

void TestProjectMonitor::searchOverFoldersNotYetWatchedIsNotRepeatedOnceTheyAre_data()
{
    QTest::addColumn<bool>("foldersChosenAnew"); // else the last run's search did not complete
    QTest::newRow("folders chosen anew") << true;
    QTest::newRow("last search incomplete") << false;
}

// On real folders. A search over folders the service does not watch yet, as at a first start:
// once they are all watched, the stream must not ask for a second full search of its own.
void TestProjectMonitor::searchOverFoldersNotYetWatchedIsNotRepeatedOnceTheyAre()
{
    QFETCH(bool, foldersChosenAnew);
    constexpr int songs = 40;
    ORVELLE_SKIP_WITHOUT_WATCHES(4 * songs);
    // Before the monitor: it outlives every thread that logs.
    LogCapture log(QtDebugMsg);
    const QRegularExpression round(QStringLiteral("Beginning search for projects"));
    const QString music = root(QStringLiteral("Music"));
    QVERIFY(!buildSongs(songs).contains(QString()));
    if (foldersChosenAnew) {
        QVERIFY(MonitorHarness::setRootPaths({}));
        MonitorHarness::setSetting(QStringLiteral("lastEventId"), QVariant());
    } else {
        MonitorHarness::setSetting(QStringLiteral("searchWasInProgress"), true);
    }
    Vorn::InotifyEventService::Settings settings;
    settings.idFilePath = root(QStringLiteral("event-ids"));
    const auto service = Vorn::InotifyEventService::create(settings);
    QVERIFY(service->isValid());
    const RealMonitor monitor(service);
    if (foldersChosenAnew) {
        // As the set-up wizard does.
        QVERIFY(TaskPump::waitForIdle());
        QVERIFY(MonitorHarness::setRootPaths({music}));
        monitor->requestUpdateWatchedDirs();
        monitor->restartMonitoring();
    }

    QVERIFY(TaskPump::waitUntil(
        [&] {
            return MonitorHarness::projectCount() == songs && !monitor->isSearchInProgress() &&
                   !monitor->isSearchWalking();
        },
        30000));
    QVERIFY(Vorn::InotifyEventServiceTestAccess(*service).waitUntilSettled(30000));
    // The stream asks as soon as the last folder is watched, after a quiet spell with no latency.
    QVERIFY(!log.waitFor(round, 2, 2000));
    QCOMPARE(log.count(round), 1);
}

// Starts a search with progress and waits until its count has gone out.
bool TestProjectMonitor::searchWithProgress()
{
    monitor().pauseForTasksDuringSearch();
    monitor().searchForProjects();
    return TaskPump::waitUntil([this] {
        return !m_root->harness().signalLog().filter(QStringLiteral("checkingProjectsFromSearch")).isEmpty();
    });
}

// A bar driven by the search's signals must end at 100 %, also when the packages are checked again
// while the search runs (their own events, a second search).
void TestProjectMonitor::repeatedSearchCountsToExactlyItsTotal()
{
    const QStringList packages = buildSongs(3);
    QVERIFY(!packages.contains(QString()));
    QVERIFY(m_root->harness().createMonitor());
    for (int round = 0; round < 2; ++round) {
        m_root->harness().clearSignals();
        // The readers wait, so every check of the search is still in flight when the packages'
        // own events ask for them again.
        monitor().readAheadLimit().setLimit(0);
        QVERIFY(searchWithProgress());
        for (const QString& package : std::as_const(packages))
            monitor().directoryChanged(package, true);
        monitor().readAheadLimit().setLimit(Vorn::ProjectMonitor::defaultReadAhead);
        QVERIFY(TaskPump::waitUntil([this] {
            return m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1;
        }));
        QVERIFY(TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }));
        QVERIFY(TaskPump::waitForIdle());

        const QStringList log = m_root->harness().searchSignals();
        QCOMPARE(log.filter(QStringLiteral("checkingProjectsFromSearch")),
                 QStringList{QStringLiteral("checkingProjectsFromSearch(3)")});
        QCOMPARE(log.count(QStringLiteral("checkedProjectFromSearch")), 2);
        QCOMPARE(log.count(QStringLiteral("doneCheckingAllProjectsFromSearch")), 1);
        QVERIFY(log.indexOf(QStringLiteral("doneCheckingAllProjectsFromSearch")) >
                log.lastIndexOf(QStringLiteral("checkedProjectFromSearch")));
    }
    QCOMPARE(MonitorHarness::projectCount(), 3);
}

// A full disk rolls back a whole write batch after its checks have reported success: the user is
// told once, the search does not claim to be complete, and what was dropped comes back once
// writes succeed again, without a restart.
void TestProjectMonitor::droppedWritesAlertOnceLeaveTheSearchIncompleteAndComeBack()
{
    QVERIFY(!buildSongs(3).contains(QString()));
    QVERIFY(m_root->harness().createMonitor());
    m_root->harness().clearSignals();
    m_alerts->clear();
    monitor().setWriteProbeInterval(50);
    Vorn::TaskManager& queue = Vorn::TaskManager::instance();
    const auto writable = qScopeGuard([&queue] { queue.failCommitsForTesting(false); });
    queue.failCommitsForTesting(true);
    const quint64 failuresBefore = queue.commitFailures();

    QVERIFY(searchWithProgress());
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().isSearchInProgress(); }));
    // Let the probe fail a few times more: one alert for the whole stretch.
    QVERIFY(TaskPump::waitUntil(
        [&queue, failuresBefore] { return queue.commitFailures() >= failuresBefore + 4; }));
    QVERIFY(TaskPump::waitUntil([this] { return m_alerts->count() == 1; }));
    QCOMPARE(m_alerts->titles(), QStringList{QStringLiteral("Could not save changes to the catalogue!")});
    QCOMPARE(m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")), 0);
    QCOMPARE(MonitorHarness::projectCount(), 0);

    queue.failCommitsForTesting(false);
    QVERIFY(TaskPump::waitUntil([this] {
        return m_root->harness().count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1;
    }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(MonitorHarness::projectCount(), 3);
    QCOMPARE(m_alerts->count(), 1);
}

ORVELLE_TEST_MAIN(TestProjectMonitor)
#include "tst_projectmonitor.moc"
