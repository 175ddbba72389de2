// What the monitor claims as applied ("lastEventId", and what it tells the event service the record
// of the packages seen may cover) is what the catalogue has committed: a batch counts once the work
// it started is done and written. A start after a run finds whatever that run had not taken in: a
// change whose write failed, or whose check was still queued at quit; and a run too short to look at
// its folders keeps the record it started from, so the next start still reads only what changed.

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/constants.h"
#include "database/taskmanager.h"
#include "monitor/appliedevents.h"
#include "monitor/projectmonitor.h"
#include "platform/fileeventflags.h"
#include "platform/fileeventservice.h"
#include "platform/inotifyeventservice.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/eventrecorder.h"
#include "support/inotifyeventservicetestaccess.h"
#include "support/monitorharness.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/watchbudget.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::EventRecorder;
using OrvelleTest::MonitorHarness;
using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;

namespace {

constexpr int waitMs = 60000;
constexpr double latencySeconds = 0.2;

// The inotify service, with every batch its streams deliver to the monitor kept for the test.
class RecordingService : public Vorn::FileEventService
{
public:
    explicit RecordingService(std::shared_ptr<Vorn::InotifyEventService> inner) : m_inner(std::move(inner)) {}

    std::shared_ptr<Vorn::FileEventStream> createStream(const Vorn::FileEventStream::Context& context,
                                                        Vorn::FileEventStream::Callback callback,
                                                        const QStringList& paths, quint64 sinceWhen,
                                                        double latency, quint32 options) override
    {
        Vorn::FileEventStream::Callback recorded = m_recorder.callback();
        return m_inner->createStream(
            context,
            [recorded, callback](const Vorn::FileEventBatch& batch) {
                recorded(batch);
                callback(batch);
            },
            paths, sinceWhen, latency, options);
    }
    bool watchAhead(const QStringList& paths, int timeoutMs) override
    {
        return m_inner->watchAhead(paths, timeoutMs);
    }
    quint64 currentEventId() const override { return m_inner->currentEventId(); }
    void noteApplied(quint64 eventId) override { m_inner->noteApplied(eventId); }
    bool waitForAllReleased(int timeoutMs) override { return m_inner->waitForAllReleased(timeoutMs); }
    int unreleasedStreamCount() const override { return m_inner->unreleasedStreamCount(); }
    void ignoreFilesNamed(const QString& prefix) override { m_inner->ignoreFilesNamed(prefix); }
    void setPackageLayout(const PackageLayout& layout) override { m_inner->setPackageLayout(layout); }
    void noteOwnWrite(const QString& path, const Vorn::FileStamp& stamp) override
    {
        m_inner->noteOwnWrite(path, stamp);
    }

    const EventRecorder& recorder() const { return m_recorder; }

private:
    std::shared_ptr<Vorn::InotifyEventService> m_inner;
    EventRecorder m_recorder;
};

// One run of the program's monitor over the real event service, as a start makes it.
struct Session
{
    std::shared_ptr<Vorn::InotifyEventService> inotify;
    std::shared_ptr<RecordingService> service;
    std::unique_ptr<Vorn::ProjectMonitor> monitor;
    int searchesDone = 0;
};

// The property lists opened in some packages, as the kernel tells of each open.
class ListOpens
{
public:
    explicit ListOpens(const QStringList& packages) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString& package : packages) {
            for (const QString folder : {"/Resources", "/Alternatives/000"}) {
                const int wd =
                    ::inotify_add_watch(m_fd, QFile::encodeName(package + folder).constData(), IN_OPEN);
                if (wd >= 0)
                    m_folders[wd] = package + folder;
            }
        }
    }
    ~ListOpens() { ::close(m_fd); }
    ListOpens(const ListOpens&) = delete;
    ListOpens& operator=(const ListOpens&) = delete;

    bool isWatching(int folders) const { return m_fd >= 0 && int(m_folders.size()) == folders; }

    // Every list opened so far.
    QStringList opened()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                if (name.endsWith(QLatin1String(".plist")))
                    m_opened.append(m_folders[event->wd] + QLatin1Char('/') + name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_opened;
    }

private:
    int m_fd;
    std::map<int, QString> m_folders;
    QStringList m_opened;
};

double tempoOf(const QString& package)
{
    return CatalogueProbe::value(QStringLiteral("SELECT bpm FROM projects WHERE filename='%1'")
                                     .arg(QFileInfo(package).fileName()))
        .toDouble();
}

} // namespace

class TestAppliedEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void batchCountsOnlyOnceEverythingItStartedIsDone();
    void droppedWorkOrFailedWriteHoldsBackUntilASearchCompletes_data();
    void droppedWorkOrFailedWriteHoldsBackUntilASearchCompletes();

    void shortRunKeepsTheRecordAndTheNextStartReadsOnlyWhatChanged();
    void changeNotStoredAtQuitIsFoundByTheNextStart_data();
    void changeNotStoredAtQuitIsFoundByTheNextStart();
    void ownMarkerWritesAreNoChangeToLaterLooks_data();
    void ownMarkerWritesAreNoChangeToLaterLooks();

private:
    // Starts a run: the record of what was seen waits `recordQuietMs` for quiet (30 s as shipped).
    // `watchLimit`: watches past it fail, and the folders left unwatched are looked at often.
    void start(Session& session, int recordQuietMs = 30000, int watchLimit = 0);
    // Ends it as the program's exit does: the monitor shuts down, then the service writes what it
    // may of its record. `queueRuns`: the task queue is not held, and goes idle after.
    void quit(Session& session, bool queueRuns = true);
    // A first run that searches the library and leaves the record of it; its bytes.
    QByteArray firstRunWithRecord();
    QString package(const QString& name) const { return m_library + "/Artist/" + name + ".logicx"; }
    QString recordPath() const { return dataFolderPath() + QStringLiteral("/file-event-packages"); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_library;
    std::shared_ptr<OrvelleTest::AlertSink> m_alerts;
};

void TestAppliedEvents::initTestCase()
{
    QVERIFY(CatalogueProbe::initialise());
}

void TestAppliedEvents::init()
{
    m_alerts = OrvelleTest::AlertSink::install();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_library = m_dir->filePath("Library");
}

void TestAppliedEvents::cleanup()
{
    Vorn::TaskManager::instance().failCommitsForTesting(false);
    Vorn::TaskManager::instance().resume();
    QFile::remove(recordPath());
    QFile::remove(dataFolderPath() + QStringLiteral("/file-event-ids"));
    m_dir.reset();
}

void TestAppliedEvents::start(Session& session, int recordQuietMs, int watchLimit)
{
    Vorn::InotifyEventService::Settings settings;
    settings.seenRecordQuietMs = recordQuietMs;
    settings.seenRecordDelayMs = 0;
    settings.unwatchedSearchMs = 300;
    session.inotify = Vorn::InotifyEventService::create(settings);
    QVERIFY(session.inotify->isValid());
    if (watchLimit > 0)
        Vorn::InotifyEventServiceTestAccess(*session.inotify).setWatchLimit(watchLimit);
    session.service = std::make_shared<RecordingService>(session.inotify);
    session.monitor = std::make_unique<Vorn::ProjectMonitor>(session.service, latencySeconds);
    connect(session.monitor.get(), &Vorn::ProjectMonitor::doneCheckingAllProjectsFromSearch, this,
            [&session] { ++session.searchesDone; });
    QVERIFY(TaskPump::waitUntil([&session] { return session.monitor->isStreamRunning(); }, waitMs));
}

void TestAppliedEvents::quit(Session& session, bool queueRuns)
{
    session.monitor->shutdown();
    session.monitor.reset();
    session.service.reset();
    QVERIFY(session.inotify->waitForAllReleased(waitMs));
    session.inotify.reset();
    // What the monitor's end posted finds it gone.
    if (queueRuns)
        QVERIFY(TaskPump::waitForIdle(waitMs));
}

QByteArray TestAppliedEvents::firstRunWithRecord()
{
    for (const QString name : {"Song A", "Song B", "Song C"})
        if (PackageFactory(m_library + "/Artist", name).build().isEmpty())
            return {};
    if (!MonitorHarness::prepareRoot(m_library))
        return {};
    // Nothing to resume from: the first start searches.
    MonitorHarness::setSetting(QStringLiteral("lastEventId"), QVariant());
    Session first;
    start(first, 0);
    if (QTest::currentTestFailed())
        return {};
    if (!TaskPump::waitUntil([&first] { return first.searchesDone == 1; }, waitMs) ||
        !Vorn::InotifyEventServiceTestAccess(*first.inotify).waitUntilRecordWritten(waitMs))
        return {};
    quit(first);
    return PackageFactory::readFile(recordPath());
}

void TestAppliedEvents::batchCountsOnlyOnceEverythingItStartedIsDone()
{
    AppliedEvents applied([] { return quint64(0); });
    applied.handled(100);
    QCOMPARE(applied.candidate(), quint64(100));
    QVERIFY(applied.confirm(100, true));

    // A check the batch started, a search it asked for, a place it left unresolved: each holds
    // the batch, and every later one, back until it is done.
    std::shared_ptr<AppliedEvents::Hold> check = applied.hold(200);
    applied.handled(200);
    applied.handled(300);
    QCOMPARE(applied.candidate(), quint64(100));
    applied.setUnresolvedFrom(250);
    check.reset();
    QCOMPARE(applied.candidate(), quint64(200));
    applied.setUnresolvedFrom(std::nullopt);
    QCOMPARE(applied.candidate(), quint64(300));
    // Named before its writes committed, taken once they did.
    QCOMPARE(applied.appliedThrough(), quint64(100));
    QVERIFY(applied.confirm(300, true));
    QCOMPARE(applied.appliedThrough(), quint64(300));
}

void TestAppliedEvents::droppedWorkOrFailedWriteHoldsBackUntilASearchCompletes_data()
{
    QTest::addColumn<QString>("loss");
    QTest::newRow("check dropped by the queue") << "dropped";
    QTest::newRow("write batch rolled back") << "rolled back";
    QTest::newRow("commit failed after the claim was named") << "failed meanwhile";
}

void TestAppliedEvents::droppedWorkOrFailedWriteHoldsBackUntilASearchCompletes()
{
    QFETCH(QString, loss);
    auto failures = std::make_shared<std::atomic<quint64>>(0);
    AppliedEvents applied([failures] { return failures->load(); });
    applied.handled(100);
    QVERIFY(applied.confirm(applied.candidate(), true));

    std::shared_ptr<AppliedEvents::Hold> check = applied.hold(200);
    applied.handled(200);
    if (loss == "dropped") {
        check->drop();
    } else {
        check.reset();
        const quint64 candidate = applied.candidate();
        QCOMPARE(candidate, quint64(200));
        if (loss == "failed meanwhile")
            ++*failures;
        QVERIFY(!applied.confirm(candidate, loss != "rolled back"));
    }
    // Later batches, however well they go, are not claimed over the loss.
    applied.handled(300);
    QVERIFY(!applied.confirm(applied.candidate(), true));
    QCOMPARE(applied.appliedThrough(), quint64(100));

    // A search that read every package afterwards and stored what it found covers it.
    applied.coverThrough(250);
    QCOMPARE(applied.candidate(), quint64(300));
    QVERIFY(applied.confirm(applied.candidate(), true));
    QCOMPARE(applied.appliedThrough(), quint64(300));
}

// The issue that showed it: a user who opens the program to look something up and closes it had
// the record rewritten as one of nothing; every later start read the whole library.
void TestAppliedEvents::shortRunKeepsTheRecordAndTheNextStartReadsOnlyWhatChanged()
{
    ORVELLE_SKIP_WITHOUT_WATCHES(64);
    const QByteArray record = firstRunWithRecord();
    QVERIFY(!record.isEmpty());

    // Changed while the program was closed; then a short run takes it in and quits long before a
    // quiet while has passed.
    QVERIFY(PackageFactory(m_library + "/Artist", "Song B").tempo(77).saveThroughTemporaryFile());
    Session brief;
    start(brief);
    QVERIFY(TaskPump::waitUntil([this] { return tempoOf(package("Song B")) == 77; }, waitMs));
    QCOMPARE(brief.service->recorder().described(m_library), QStringList{"modified Artist/Song B.logicx"});
    quit(brief);
    QCOMPARE(PackageFactory::readFile(recordPath()), record);

    // The next start answers from that record (after the journal's history, empty in a new run):
    // the one package it differs in, and no search.
    Session next;
    start(next);
    QVERIFY(TaskPump::waitUntil(
        [&next] { return next.service->recorder().countWith(Vorn::EventFlag::HISTORY_DONE) == 2; }, waitMs));
    QCOMPARE(next.service->recorder().described(m_library), QStringList{"modified Artist/Song B.logicx"});
    QVERIFY(TaskPump::waitForIdle(waitMs));
    QCOMPARE(next.searchesDone, 0);
    QVERIFY(!next.monitor->isSearchInProgress());
    quit(next);
    QVERIFY2(m_alerts->titles().isEmpty(), qPrintable(m_alerts->titles().join('\n')));
}

void TestAppliedEvents::changeNotStoredAtQuitIsFoundByTheNextStart_data()
{
    QTest::addColumn<QString>("loss");
    QTest::newRow("its write batch failed (full disk)") << "write failed";
    QTest::newRow("its check was still queued") << "still queued";
}

// "lastEventId" was stored once a batch's checks were queued, and the record written once the
// service had been quiet, whether or not the catalogue took the change: the next start then
// answered from a record that held it as seen, and the change was missed for good.
void TestAppliedEvents::changeNotStoredAtQuitIsFoundByTheNextStart()
{
    QFETCH(QString, loss);
    ORVELLE_SKIP_WITHOUT_WATCHES(64);
    QVERIFY(!firstRunWithRecord().isEmpty());
    Vorn::TaskManager& queue = Vorn::TaskManager::instance();

    // A record as eager as it can be: it is written as soon as the service is quiet.
    Session losing;
    start(losing, 0);
    QVERIFY(TaskPump::waitUntil(
        [&losing] { return losing.service->recorder().countWith(Vorn::EventFlag::HISTORY_DONE) == 2; },
        waitMs));
    QVERIFY(TaskPump::waitForIdle(waitMs));
    if (loss == "write failed")
        queue.failCommitsForTesting(true);
    else
        queue.pause();
    QVERIFY(PackageFactory(m_library + "/Artist", "Song B").tempo(77).saveThroughTemporaryFile());
    if (loss == "write failed") {
        QVERIFY(TaskPump::waitUntil(
            [this] {
                return m_alerts->titles().contains(
                    QStringLiteral("Could not save changes to the catalogue!"));
            },
            waitMs));
        QVERIFY(TaskPump::waitForIdle(waitMs));
    } else {
        QVERIFY(TaskPump::waitUntil([&losing] { return losing.monitor->projectsBeingCheckedCount() == 1; },
                                    waitMs));
    }
    quit(losing, loss == "write failed");
    if (loss == "write failed") {
        queue.failCommitsForTesting(false);
    } else {
        // The exit's queue drops what it has not run.
        queue.stop();
        QVERIFY(TaskPump::waitUntil([&queue] { return queue.isStopped(); }, waitMs));
        QVERIFY(queue.discardQueued(QStringLiteral("The program quit")) > 0);
        queue.resume();
        queue.restart();
        QVERIFY(TaskPump::waitForIdle(waitMs));
    }
    QCOMPARE(tempoOf(package("Song B")), 120.0);

    Session next;
    start(next);
    QVERIFY(TaskPump::waitUntil([this] { return tempoOf(package("Song B")) == 77; }, waitMs));
    quit(next);
    m_alerts->clear();
}

void TestAppliedEvents::ownMarkerWritesAreNoChangeToLaterLooks_data()
{
    QTest::addColumn<bool>("nextStart"); // else the next looks at the unwatched folders of the same run
    QTest::addColumn<bool>("markerReplaced");
    QTest::newRow("next looks") << false << false;
    QTest::newRow("next looks, a marker replaced since") << false << true;
    QTest::newRow("next start") << true << false;
    QTest::newRow("next start, a marker replaced while closed") << true << true;
}

// Past the watch limit, the packages left unwatched are looked at again on a timer, and a start
// answers from the looks the last run recorded. The markers a search writes were counted as
// changes there, so every package it had written to was read again; someone else's marker must
// still count.
void TestAppliedEvents::ownMarkerWritesAreNoChangeToLaterLooks()
{
    QFETCH(bool, nextStart);
    QFETCH(bool, markerReplaced);
    ORVELLE_SKIP_WITHOUT_WATCHES(64);
    QStringList songs;
    for (int i = 0; i < 6; ++i)
        songs << PackageFactory(m_library + "/Artist", QStringLiteral("Song %1").arg(i)).build();
    QVERIFY(!songs.contains(QString()));
    QVERIFY(MonitorHarness::prepareRoot(m_library));
    MonitorHarness::setSetting(QStringLiteral("lastEventId"), QVariant());
    // The library and its folder, then three watches a package: the last packages are left out.
    constexpr int watchLimit = 8;
    Session first;
    start(first, 0, watchLimit);
    QVERIFY(TaskPump::waitUntil([&first] { return first.searchesDone == 1; }, waitMs));
    QVERIFY(TaskPump::waitForIdle(waitMs));
    Vorn::InotifyEventServiceTestAccess firstAccess(*first.inotify);
    const QStringList unwatched = firstAccess.unwatchedFolders();
    QVERIFY(!unwatched.isEmpty());
    QString replaced;
    for (const QString& song : std::as_const(songs)) {
        if (unwatched.first() == song || unwatched.first().startsWith(song + '/'))
            replaced = song;
    }
    QVERIFY(!replaced.isEmpty());
    const QString other = songs.at(songs.indexOf(replaced) == 0 ? 1 : 0);
    // As a user restores another package's marker over it: a new file takes the name.
    const auto replaceMarker = [&replaced, &other] {
        const QString marker = replaced + "/Resources/Orvelle.plist";
        return PackageFactory::writeFile(marker + ".restored",
                                         PackageFactory::readFile(other + "/Resources/Orvelle.plist")) &&
               std::rename(QFile::encodeName(marker + ".restored").constData(),
                           QFile::encodeName(marker).constData()) == 0;
    };
    const QStringList expected =
        markerReplaced ? QStringList{"modified " + replaced.mid(m_library.size() + 1)} : QStringList();

    Session* looking = &first;
    Session next;
    std::unique_ptr<ListOpens> opens;
    if (nextStart) {
        QVERIFY(firstAccess.waitUntilRecordWritten(waitMs));
        quit(first);
        if (markerReplaced)
            QVERIFY(replaceMarker());
        opens = std::make_unique<ListOpens>(songs);
        QVERIFY(opens->isWatching(2 * int(songs.size())));
        start(next, 30000, watchLimit);
        QVERIFY(TaskPump::waitUntil(
            [&next] { return next.service->recorder().countWith(Vorn::EventFlag::HISTORY_DONE) == 2; },
            waitMs));
        looking = &next;
    } else {
        opens = std::make_unique<ListOpens>(songs);
        QVERIFY(opens->isWatching(2 * int(songs.size())));
        if (markerReplaced)
            QVERIFY(replaceMarker());
    }
    // Three more looks at the unwatched folders, each well after what the one before reported.
    Vorn::InotifyEventServiceTestAccess access(*looking->inotify);
    const int looks = access.unwatchedSearchCount();
    QVERIFY(
        TaskPump::waitUntil([&access, looks] { return access.unwatchedSearchCount() >= looks + 3; }, waitMs));
    if (markerReplaced)
        QVERIFY(TaskPump::waitUntil([&] { return !opens->opened().isEmpty(); }, waitMs));
    QVERIFY(TaskPump::waitForIdle(waitMs));
    QStringList changes = looking->service->recorder().described(m_library);
    changes.removeAll(QStringLiteral("rescan"));
    QCOMPARE(changes, expected);
    // The replaced package is read again, and the marker of the package its new marker names.
    for (const QString& list : opens->opened()) {
        QVERIFY2(markerReplaced &&
                     (list.startsWith(replaced + '/') || list == other + "/Resources/Orvelle.plist"),
                 qPrintable(list));
    }
    QCOMPARE(looking->searchesDone, nextStart ? 0 : 1);
    quit(*looking);
    m_alerts->clear();
}

ORVELLE_TEST_MAIN(TestAppliedEvents)
#include "tst_appliedevents.moc"
