/*
 * Tests the inotify-based event service end to end against real folders in a fresh temporary
 * directory. Each test builds a tree, starts a stream with an EventRecorder as its callback,
 * changes the disk with plain file calls, and waits with the QTRY macros until the expected paths
 * and flags arrive. init makes a new service per test. cleanup releases every stream kept in
 * m_streams and then waits for the service to see all releases, so a stream must either come from
 * startStream or be pushed onto m_streams by hand. The test-access object reaches into the service
 * to wait for set-up to settle, cap and count watches, hold events, limit listings or fake a queue
 * overflow. Replays start from event ids taken from earlier recorders to check the journal and the
 * must-scan rules.
 */
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "platform/fileeventflags.h"
#include "platform/inotifyeventservice.h"
#include "platform/inotifyeventstream.h"
#include "support/alertsink.h"
#include "support/callbackgate.h"
#include "support/eventrecorder.h"
#include "support/inotifyeventservicetestaccess.h"
#include "support/testenvironment.h"
#include "support/watchbudget.h"

using namespace Vorn;
using OrvelleTest::EventRecorder;

namespace {

// Bound in milliseconds for every wait here; a passing condition ends its QTRY wait at once, so
// the size only matters on slow machines or on failure.
constexpr int WAIT_MS = 30000;

// Parent folders are made first, so a deep path can be written in one call. A failed open records
// the failure and returns from this helper only. The QFile closes at scope end, so a write can
// produce both a modify and a close event.
void writeFile(const QString& path, const QByteArray& content = "data")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// Calls POSIX rename directly, so each move is one atomic step, including a folder moved over an
// empty folder as the "replace" row needs. Returns false on any error.
bool rename(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The threads of this process whose working folder lies in `folder`.
QStringList threadsWorkingIn(const QString& folder)
{
    // Reads the cwd link of every thread under /proc/self/task. Entries come back as "tid: path"
    // so a failing comparison shows which thread holds which folder.
    QStringList found;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString workingFolder = QFile::symLinkTarget(tasks + "/" + task + "/cwd");
        // The slash in the prefix check keeps a sibling such as "root2" from matching "root".
        if (workingFolder == folder || workingFolder.startsWith(folder + QLatin1Char('/')))
            found.append(task + ": " + workingFolder);
    }
    return found;
}

// Keeps the events at the folder itself or anywhere below it, in their original order, using the
// same slash-bounded prefix rule as threadsWorkingIn.
FileEventBatch onlyUnder(const FileEventBatch& events, const QString& folder)
{
    FileEventBatch found;
    for (const FileEvent& event : events) {
        if (event.path == folder || event.path.startsWith(folder + QLatin1Char('/')))
            found.append(event);
    }
    return found;
}

} // namespace

// Each private slot is one Qt Test case, and each slot ending in _data supplies the rows for the
// slot of the same name. Every case runs between init and cleanup with its own temporary tree and
// service.
class TestInotifyEventService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileCreatedInsidePackageIsReportedOnTheGivenRoot_data();
    void fileCreatedInsidePackageIsReportedOnTheGivenRoot();
    void packageRenamedGivesOldThenNewWithSameInode();
    void folderRenamedThenFileCreatedInsideHasNewPath();
    void treeArrivingWhileWatchedReportsNestedPackages_data();
    void treeArrivingWhileWatchedReportsNestedPackages();
    void packageMovedInFromOutsideAndBackOut();
    void folderWatchedFromAListingKeepsItsIdentity();
    void rootMovedOrDeletedGivesOneEventAndIsFollowedWhenBack_data();
    void rootMovedOrDeletedGivesOneEventAndIsFollowedWhenBack();
    void overflowGivesMustScanForEveryRootAndWatchingGoesOn();
    void warmRestartReplaysWithoutMustScan();
    void ignoredFilesAreNeitherDeliveredNorReplayed();
    void coldStartGivesOneMustScanPerUncoveredRootAndNoLoop_data();
    void coldStartGivesOneMustScanPerUncoveredRootAndNoLoop();
    void stopWhileCallbackBlockedReturnsAtOnceAndReleaseFollowsCallback();
    void overlappingRootsReportEachEventOnce();
    void symlinkedFolderIsNotFollowed();
    void missingRootIsWarnedAndFollowedOnceItAppears();
    void watchLimitIsReportedOnceAndWatchingGoesOn();
    void foldersLeftUnwatchedAreSearchedOnATimerAndWatchedOnceTheLimitAllows();
    void packageCostsOnlyTheWatchesItsReadersNeed();
    void partWatchedByItsNameKeepsItsWatchAndIdentity();
    void folderLongerThanOneListingReadIsWatchedWhole();
    void nameNotInFileNameEncodingIsWarnedOnceAndSkipped();
    void noThreadKeepsAWatchedFolderInUseOnceSetUp();
    void foldersChangedWhileTheirSetUpWaitsAreWatchedWhereTheyAre_data();
    void foldersChangedWhileTheirSetUpWaitsAreWatchedWhereTheyAre();
    void foldersMovedBeforeTheSetUpReadsTheirMoveAreListedWhereTheyWent_data();
    void foldersMovedBeforeTheSetUpReadsTheirMoveAreListedWhereTheyWent();
    void foldersReplacedOrMovedAreWatchedUnderTheirNewPath_data();
    void foldersReplacedOrMovedAreWatchedUnderTheirNewPath();

private:
    // The defaults are the ones init uses. Tests pass a tiny journal to make it overflow, a short
    // unwatched-search period to drive that timer, or false to set folders up by whole paths
    // instead of from a working folder.
    std::shared_ptr<InotifyEventService> makeService(std::size_t journalCapacity = 50000,
                                                     int unwatchedSearchMs = 60000,
                                                     bool ownWorkingFolder = true);
    // Returns null when the service does not settle in time, so callers wrap it in QVERIFY.
    // `since` picks the replay point, and the default asks for live events only.
    std::shared_ptr<FileEventStream> startStream(EventRecorder& recorder, const QStringList& roots,
                                                 quint64 since = EVENT_ID_SINCE_NOW);
    QString folder(const QString& name) const;
    InotifyEventServiceTestAccess access() const { return InotifyEventServiceTestAccess(*m_service); }

    // Holds the watched trees and the service's id file. A second service made over the same
    // directory therefore continues the same id sequence.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Several tests replace this with a differently configured service before starting streams.
    std::shared_ptr<InotifyEventService> m_service;
    // Streams cleanup must release. Streams created directly with createStream are added here by
    // hand.
    std::vector<std::shared_ptr<FileEventStream>> m_streams;
};

void TestInotifyEventService::init()
{
    // The largest tree a test here watches has a few dozen folders.
    ORVELLE_SKIP_WITHOUT_WATCHES(128);
    // A fresh directory per test keeps trees and the id file from leaking between cases.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_service = makeService();
    QVERIFY(m_service->isValid());
}

void TestInotifyEventService::cleanup()
{
    // Every stream is released before the wait, because waitForAllReleased would otherwise time
    // out on streams still held here.
    for (const std::shared_ptr<FileEventStream>& stream : m_streams)
        stream->release();
    m_streams.clear();
    // Guarded because init can stop before a service exists.
    if (m_service)
        QVERIFY(m_service->waitForAllReleased(WAIT_MS));
    // The service is dropped before the directory that holds its id file.
    m_service.reset();
    m_dir.reset();
}

std::shared_ptr<InotifyEventService> TestInotifyEventService::makeService(std::size_t journalCapacity,
                                                                          int unwatchedSearchMs,
                                                                          bool ownWorkingFolder)
{
    InotifyEventService::Settings settings;
    // Keeping the id file inside the temporary directory lets a later makeService act as the next
    // run of the same program.
    settings.idFilePath = m_dir->filePath(QStringLiteral("event-ids"));
    settings.journalCapacity = journalCapacity;
    // A short check period keeps the missing-root and root-is-back tests quick.
    settings.missingRootCheckMs = 200;
    settings.unwatchedSearchMs = unwatchedSearchMs;
    settings.ownWorkingFolder = ownWorkingFolder;
    return InotifyEventService::create(settings);
}

std::shared_ptr<FileEventStream> TestInotifyEventService::startStream(EventRecorder& recorder,
                                                                      const QStringList& roots, quint64 since)
{
    // Uses an empty context, the recorder's callback, the given roots and replay point, and
    // NO_DEFER together with the further option bits every recorder-based stream here uses.
    auto stream =
        m_service->createStream({}, recorder.callback(), roots, since, 0.0, StreamOption::NO_DEFER | 0x1DB);
    // The watches below a new root are set on the service's thread; the cases here start from a
    // fully watched tree.
    if (!access().waitUntilSettled(WAIT_MS))
        return nullptr;
    // The stream is kept for cleanup and is started only after the service has settled.
    if (stream) {
        stream->start();
        m_streams.push_back(stream);
    }
    return stream;
}

// Returns the absolute path inside the temporary directory and creates the folder. mkpath also
// succeeds when the folder already exists, so calling this twice is harmless.
QString TestInotifyEventService::folder(const QString& name) const
{
    const QString path = m_dir->filePath(name);
    QDir().mkpath(path);
    return path;
}

void TestInotifyEventService::fileCreatedInsidePackageIsReportedOnTheGivenRoot_data()
{
    // Each row gives the root string passed to the stream and the prefix the event paths must
    // carry.
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expectedBase");
    QTest::newRow("plain") << "root"
                           << "root";
    QTest::newRow("trailing slash") << "root/"
                                    << "root";
    // The root string is kept as given, not resolved.
    QTest::newRow("through a symlink") << "link/"
                                       << "link";
}

void TestInotifyEventService::fileCreatedInsidePackageIsReportedOnTheGivenRoot()
{
    QFETCH(QString, given);
    QFETCH(QString, expectedBase);
    // The package is four levels below the root, so the event comes from a nested watch, not the
    // root's own.
    const QString root = folder("root");
    QDir().mkpath(root + "/Song.logicx/Alternatives/000");
    // The link is made in every row, but only the symlink row watches through it.
    QVERIFY(QFile::link(root, m_dir->filePath("link")));
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {m_dir->filePath(given)}));

    writeFile(root + "/Song.logicx/Alternatives/000/ProjectData");
    // The expected path is built from expectedBase: a trailing slash is dropped and a symlinked
    // root keeps its link path.
    const QString expected = m_dir->filePath(expectedBase) + "/Song.logicx/Alternatives/000/ProjectData";
    // Waits for the modify, which follows the create, so the create is already recorded when the
    // first event is read.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(expected, EventFlag::ITEM_MODIFIED), WAIT_MS);
    const FileEvent created = recorder.at(expected).constFirst();
    // Only the created bit and the type bits are compared, so other flags carried by the same
    // event do not matter.
    QCOMPARE(created.flags & (EventFlag::ITEM_CREATED | EventFlag::ITEM_TYPE_MASK),
             EventFlag::ITEM_CREATED | EventFlag::ITEM_IS_FILE);
    // A missing file id compares as 0, so it fails against the real inode.
    QCOMPARE(created.fileId.value_or(0),
             EventRecorder::inodeOf(root + "/Song.logicx/Alternatives/000/ProjectData"));
    // The recorder's malformation text is empty unless one of its own checks on the delivered
    // batches failed.
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

void TestInotifyEventService::packageRenamedGivesOldThenNewWithSameInode()
{
    const QString root = folder("root");
    writeFile(root + "/Old.logicx/Resources/ProjectInformation.plist");
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));

    QVERIFY(rename(root + "/Old.logicx", root + "/New.logicx"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/New.logicx", EventFlag::ITEM_RENAMED), WAIT_MS);

    const FileEventBatch events = recorder.events();
    // A rename inside the root gives exactly the old-path and new-path pair, with nothing for the
    // files inside the package.
    QCOMPARE(events.size(), 2);
    const quint32 renamedDir = EventFlag::ITEM_RENAMED | EventFlag::ITEM_IS_DIR;
    QCOMPARE(events[0].path, root + "/Old.logicx");
    QCOMPARE(events[0].flags, renamedDir);
    QCOMPARE(events[1].path, root + "/New.logicx");
    QCOMPARE(events[1].flags, renamedDir);
    // The old half carries the inode of the folder now at the new path: both halves name the same
    // item.
    QCOMPARE(events[0].fileId.value_or(0), EventRecorder::inodeOf(root + "/New.logicx"));
    QCOMPARE(events[1].fileId, events[0].fileId);
    // Ids grow with delivery order, so the old half comes first.
    QVERIFY(events[0].id < events[1].id);
}

void TestInotifyEventService::folderRenamedThenFileCreatedInsideHasNewPath()
{
    const QString root = folder("root");
    QDir().mkpath(root + "/Before/Song.logicx/Alternatives/000");
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));

    // The file is written right after the rename with no wait in between, so the service must
    // apply the rename to its watch paths before it names the file's event.
    QVERIFY(rename(root + "/Before", root + "/After"));
    writeFile(root + "/After/Song.logicx/Alternatives/000/ProjectData");
    const QString expected = root + "/After/Song.logicx/Alternatives/000/ProjectData";
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(expected, EventFlag::ITEM_CREATED), WAIT_MS);
    // The only event left under the old name is the rename itself. The file must be reported under
    // After only.
    QVERIFY(onlyUnder(recorder.events(), root + "/Before").size() == 1); // the rename's old half
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

void TestInotifyEventService::treeArrivingWhileWatchedReportsNestedPackages_data()
{
    // With copy, cp makes the folders one by one while the root is watched, racing the watch
    // set-up. Without it, one rename brings the whole tree in and the service has to list it.
    QTest::addColumn<bool>("copy");
    QTest::newRow("copied in") << true;
    QTest::newRow("moved in from outside") << false;
}

void TestInotifyEventService::treeArrivingWhileWatchedReportsNestedPackages()
{
    QFETCH(bool, copy);
    const QString root = folder("root");
    const QString source = folder("outside/Album");
    const QStringList files = {"/A/B/One.logicx/Alternatives/000/ProjectData",
                               "/A/Two.logicx/Alternatives/000/ProjectData",
                               "/A/B/C/D/E/Three.logicx/Resources/ProjectInformation.plist",
                               "/Four.logicx/Alternatives/001/ProjectData"};
    // The four files sit at depths one to six below Album, with packages nested at different
    // levels.
    for (const QString& file : files)
        writeFile(source + file);
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));

    if (copy)
        QCOMPARE(QProcess::execute("cp", {"-r", source, root + "/Album"}), 0);
    else
        QVERIFY(rename(source, root + "/Album"));

    // In both rows every file must be reported as created, so files inside a moved-in tree are
    // reported as new too.
    for (const QString& file : files)
        QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/Album" + file, EventFlag::ITEM_CREATED), WAIT_MS);
    // Only a move gives a rename at Album itself. A copy gives creations alone.
    if (!copy)
        QVERIFY(recorder.has(root + "/Album", EventFlag::ITEM_RENAMED | EventFlag::ITEM_IS_DIR));
    // The deepest folder is watched too.
    writeFile(root + "/Album/A/B/C/D/E/Three.logicx/Resources/later");
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder.has(root + "/Album/A/B/C/D/E/Three.logicx/Resources/later", EventFlag::ITEM_CREATED),
        WAIT_MS);
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

void TestInotifyEventService::packageMovedInFromOutsideAndBackOut()
{
    const QString root = folder("root");
    const QString outside = folder("outside");
    writeFile(outside + "/In.logicx/Alternatives/000/ProjectData");
    // The sentinel exists beforehand, so later writes to it appear as modifications.
    writeFile(root + "/sentinel");
    // The inode is taken before the move; rename keeps it.
    const quint64 inode = EventRecorder::inodeOf(outside + "/In.logicx");
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));

    QVERIFY(rename(outside + "/In.logicx", root + "/In.logicx"));
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder.has(root + "/In.logicx/Alternatives/000/ProjectData", EventFlag::ITEM_CREATED), WAIT_MS);
    // Moving the package in gives exactly one event at its path: a folder rename carrying the
    // package's inode.
    const FileEventBatch movedIn = recorder.at(root + "/In.logicx");
    QCOMPARE(movedIn.size(), 1);
    QCOMPARE(movedIn[0].flags, EventFlag::ITEM_RENAMED | EventFlag::ITEM_IS_DIR);
    QCOMPARE(movedIn[0].fileId.value_or(0), inode);

    QVERIFY(rename(root + "/In.logicx", outside + "/In.logicx"));
    // Moving it back out adds a second event at the same path, again a rename with the same inode.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.at(root + "/In.logicx").size(), 2, WAIT_MS);
    const FileEvent movedOut = recorder.at(root + "/In.logicx").constLast();
    QCOMPARE(movedOut.flags, EventFlag::ITEM_RENAMED | EventFlag::ITEM_IS_DIR);
    QCOMPARE(movedOut.fileId.value_or(0), inode);

    // Nothing from where it went: a later write in the root is the proof that all was read.
    const int before = recorder.events().size();
    // This write lands inside the moved-out package. It must not be reported, because the watches
    // below that package must be dropped when it leaves.
    writeFile(outside + "/In.logicx/Alternatives/000/ProjectData", "more");
    writeFile(root + "/sentinel", "more");
    // Waits first for any new event, then for the sentinel's modify, so the write outside has had
    // its chance to show.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events().size() > before, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/sentinel", EventFlag::ITEM_MODIFIED), WAIT_MS);
    // Everything after the count taken earlier must be the sentinel.
    for (const FileEvent& event : recorder.events().mid(before))
        QCOMPARE(event.path, root + "/sentinel");
}

// A package found by listing its folder takes the identity the listing gave, with no file-status
// call of its own: a move out must still carry the package's own.
void TestInotifyEventService::folderWatchedFromAListingKeepsItsIdentity()
{
    const QString root = folder("root");
    const QString outside = folder("outside");
    writeFile(root + "/Album/Old.logicx/Alternatives/000/ProjectData");
    const quint64 inode = EventRecorder::inodeOf(root + "/Album/Old.logicx");
    // With a package layout for ".logicx" set, the package is found while Album is listed.
    m_service->setPackageLayout({".logicx", {"Resources"}, {"Alternatives"}, {}});
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));

    // Moved out under another name, so only the old-path half is in the root.
    QVERIFY(rename(root + "/Album/Old.logicx", outside + "/Gone.logicx"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.at(root + "/Album/Old.logicx").size(), 1, WAIT_MS);
    const FileEvent movedOut = recorder.at(root + "/Album/Old.logicx").constFirst();
    QCOMPARE(movedOut.flags, EventFlag::ITEM_RENAMED | EventFlag::ITEM_IS_DIR);
    QCOMPARE(movedOut.fileId.value_or(0), inode);
}

void TestInotifyEventService::rootMovedOrDeletedGivesOneEventAndIsFollowedWhenBack_data()
{
    // The four rows cross deletion against rename with a root standing alone against a root nested
    // in the other root.
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("insideAnotherRoot");
    QTest::newRow("renamed") << false << false;
    QTest::newRow("deleted") << true << false;
    QTest::newRow("renamed inside another root") << false << true;
    QTest::newRow("deleted inside another root") << true << true;
}

void TestInotifyEventService::rootMovedOrDeletedGivesOneEventAndIsFollowedWhenBack()
{
    QFETCH(bool, deleted);
    QFETCH(bool, insideAnotherRoot);
    const QString other = folder("other");
    // When nested, root lies inside other, so the rename target is also inside a watched root.
    const QString root = folder(insideAnotherRoot ? "other/root" : "root");
    const QString renamed = insideAnotherRoot ? other + "/renamed" : m_dir->filePath("renamed");
    writeFile(root + "/Song.logicx/Alternatives/000/ProjectData");
    const quint64 inode = EventRecorder::inodeOf(root);
    EventRecorder recorder;
    // The root is passed with a trailing slash, yet its events are checked at the path without it.
    QVERIFY(startStream(recorder, {other, root + "/"}));

    // The expected warning must actually be logged: an ignoreMessage left unmatched fails the
    // test.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("monitored folder .*root.* is gone"));
    if (deleted)
        QVERIFY(QDir(root).removeRecursively());
    else
        QVERIFY(rename(root, renamed));
    // Deletion and rename both show as one rename at the root path: a root that goes away is
    // reported as moved.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root, EventFlag::ITEM_RENAMED), WAIT_MS);
    // Creating the sentinel proves every event up to here has been handled before the counts are
    // taken.
    writeFile(other + "/sentinel");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(other + "/sentinel", EventFlag::ITEM_CREATED), WAIT_MS);
    FileEventBatch rootMoves;
    // Collects only the rename events at the root, so other events at that path do not affect the
    // count.
    for (const FileEvent& event : recorder.at(root)) {
        if (event.flags & EventFlag::ITEM_RENAMED)
            rootMoves.append(event);
    }
    QCOMPARE(rootMoves.size(), 1);
    QCOMPARE(rootMoves[0].flags, EventFlag::ITEM_RENAMED | EventFlag::ITEM_IS_DIR);
    QCOMPARE(rootMoves[0].fileId.value_or(0), inode);
    // Losing the root requires no rescan.
    QCOMPARE(recorder.countWith(EventFlag::MUST_SCAN_SUB_DIRS), 0);

    // The renamed folder is not followed as the root; a folder back under the root's name is, after
    // one search for what it brought.
    const int before = recorder.events().size();
    // In the nested rows this write is reported through the other root. Otherwise it must produce
    // nothing, because the renamed folder is no longer followed as the root.
    if (!deleted)
        writeFile(renamed + "/Song.logicx/Alternatives/000/ProjectData", "more");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("monitored folder .*root.* is back"));
    // One mkpath makes the root again together with a child, so the root comes back already
    // holding content the service never saw.
    QDir().mkpath(root + "/Song.logicx");
    // That unseen content is reported as one must-scan at the root.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root, EventFlag::MUST_SCAN_SUB_DIRS), WAIT_MS);
    writeFile(root + "/Song.logicx/new");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/Song.logicx/new", EventFlag::ITEM_CREATED), WAIT_MS);
    // Exactly one must-scan over the whole test, counting the period the root was gone.
    QCOMPARE(recorder.countWith(EventFlag::MUST_SCAN_SUB_DIRS), 1);
    // Any event under the renamed folder is allowed only when it lies inside the other watched
    // root.
    for (const FileEvent& event : recorder.events().mid(before)) {
        const bool underRenamed = event.path.startsWith(renamed + "/");
        QVERIFY2(!underRenamed || insideAnotherRoot, qPrintable(event.path));
    }
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

void TestInotifyEventService::overflowGivesMustScanForEveryRootAndWatchingGoesOn()
{
    const QString first = folder("first");
    const QString second = folder("second");
    EventRecorder recorder;
    // Two roots, one given with a trailing slash, to check that each gets its own rescan.
    QVERIFY(startStream(recorder, {first, second + "/"}));
    writeFile(first + "/before");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(first + "/before", EventFlag::ITEM_MODIFIED), WAIT_MS);
    // An id from before the simulated loss, used below as a replay point.
    const quint64 beforeLoss = recorder.events().constFirst().id;

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("event queue overflowed"));
    // Fakes the kernel's queue overflow instead of flooding the queue.
    access().simulateQueueOverflow();
    // An overflow must be reported per root with both the must-scan and the dropped bits.
    const quint32 rescan = EventFlag::MUST_SCAN_SUB_DIRS | EventFlag::USER_DROPPED;
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(first, rescan) && recorder.has(second, rescan), WAIT_MS);
    // Exactly two must-scans, one per root, with no repeats.
    QCOMPARE(recorder.countWith(EventFlag::MUST_SCAN_SUB_DIRS), 2);

    // Watching goes on after the overflow: a new file is still reported.
    writeFile(second + "/after");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(second + "/after", EventFlag::ITEM_CREATED), WAIT_MS);
    // A replay from before the loss cannot be trusted; one from after it can.
    EventRecorder replayed;
    // A replay from an id older than the loss reaches back past it, so it must begin with a
    // must-scan at the root.
    QVERIFY(startStream(replayed, {first}, beforeLoss));
    QTRY_VERIFY_WITH_TIMEOUT(replayed.has(first, EventFlag::MUST_SCAN_SUB_DIRS), WAIT_MS);
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

void TestInotifyEventService::warmRestartReplaysWithoutMustScan()
{
    const QString root = folder("root");
    EventRecorder first;
    // The stream is not null-checked here; a failed start makes the QTRY below time out.
    auto stream = startStream(first, {root});
    writeFile(root + "/a");
    // The write and the close of "a" may come in two batches: a folder made afterwards (one event)
    // marks the point where both have been handled.
    QVERIFY(QDir().mkdir(root + "/handled"));
    QTRY_VERIFY_WITH_TIMEOUT(first.has(root + "/handled", EventFlag::ITEM_CREATED), WAIT_MS);
    // The last recorded id is the point the restart resumes from.
    const quint64 lastHandled = first.events().constLast().id;
    stream->stop();
    stream->release();

    // "b" is created while no stream runs, so it can only reach the next stream through the
    // journal.
    writeFile(root + "/b"); // while no stream runs
    EventRecorder second;
    // Replays from the last handled id, so the journal has to cover everything written since.
    auto restarted = startStream(second, {root}, lastHandled);
    QTRY_VERIFY_WITH_TIMEOUT(second.has(root + "/b", EventFlag::ITEM_CREATED), WAIT_MS);
    // A replay ends with exactly one history-done event.
    QTRY_COMPARE_WITH_TIMEOUT(second.countWith(EventFlag::HISTORY_DONE), 1, WAIT_MS);
    QCOMPARE(second.countWith(EventFlag::MUST_SCAN_SUB_DIRS), 0);
    // "a" was handled before the replay point, so it must not come back.
    QVERIFY(second.at(root + "/a").isEmpty());
    for (const FileEvent& event : second.events())
        QVERIFY(event.id > lastHandled);

    // The restart a search ends with resumes from the last id it saw, history-done's included.
    auto* inotifyStream = dynamic_cast<InotifyEventStream*>(restarted.get());
    QVERIFY(inotifyStream->waitUntilIdle(WAIT_MS));
    restarted->release();
    EventRecorder third;
    // Resumes from an id that may be the history-done's own. No must-scan means such an id is
    // accepted as covered.
    QVERIFY(startStream(third, {root}, second.events().constLast().id));
    writeFile(root + "/c");
    QTRY_VERIFY_WITH_TIMEOUT(third.has(root + "/c", EventFlag::ITEM_CREATED), WAIT_MS);
    QCOMPARE(third.countWith(EventFlag::MUST_SCAN_SUB_DIRS), 0);
    QVERIFY2(second.malformation().isEmpty(), qPrintable(second.malformation()));
}

// A search writes a marker into every package; those writes must not crowd the replay history out.
void TestInotifyEventService::ignoredFilesAreNeitherDeliveredNorReplayed()
{
    const QString root = folder("root");
    const QString resources = root + "/Song.logicx/Resources";
    QDir().mkpath(resources);
    // Files named this way are dropped from live delivery and from the journal.
    m_service->ignoreFilesNamed(QStringLiteral("Orvelle.plist"));
    EventRecorder live;
    auto stream = startStream(live, {root});
    // The service's current id before the writes is the replay point used below.
    const quint64 before = m_service->currentEventId();

    // The file is written under a staging name and then renamed onto the ignored name; the test
    // requires that neither name appears in either stream.
    writeFile(resources + "/Orvelle.plist.x7Yq2");
    QVERIFY(rename(resources + "/Orvelle.plist.x7Yq2", resources + "/Orvelle.plist"));
    QVERIFY(QDir().mkdir(resources + "/Orvelle.plist.d")); // a folder is never dropped
    // The ordinary write comes last, so its modify arriving shows the earlier events were handled.
    writeFile(resources + "/ProjectInformation.plist");
    QTRY_VERIFY_WITH_TIMEOUT(live.has(resources + "/ProjectInformation.plist", EventFlag::ITEM_MODIFIED),
                             WAIT_MS);
    QVERIFY(live.has(resources + "/Orvelle.plist.d", EventFlag::ITEM_CREATED));
    stream->stop();
    stream->release();

    EventRecorder replayed;
    // The replay from before the writes must include the ordinary file and still leave out both
    // ignored names.
    QVERIFY(startStream(replayed, {root}, before));
    QTRY_COMPARE_WITH_TIMEOUT(replayed.countWith(EventFlag::HISTORY_DONE), 1, WAIT_MS);
    QVERIFY(replayed.has(resources + "/ProjectInformation.plist", EventFlag::ITEM_CREATED));
    // The same absence is checked for the live stream and the replay.
    for (const EventRecorder* recorder : {&live, &replayed}) {
        QVERIFY(recorder->at(resources + "/Orvelle.plist").isEmpty());
        QVERIFY(recorder->at(resources + "/Orvelle.plist.x7Yq2").isEmpty());
    }
}

void TestInotifyEventService::coldStartGivesOneMustScanPerUncoveredRootAndNoLoop_data()
{
    QTest::addColumn<QString>("scenario");
    // Each row lists, in order, the roots whose replay must begin with a must-scan.
    QTest::addColumn<QStringList>("rescanned");
    // With a new service over the same id file, ids from the earlier run cannot be replayed, so
    // every root is rescanned.
    QTest::newRow("id of an earlier run") << "earlier run" << QStringList{"first", "second"};
    QTest::newRow("journal overflowed") << "journal overflowed" << QStringList{"first", "second"};
    // Only the root the earlier stream did not cover needs a rescan.
    QTest::newRow("root added since") << "root added" << QStringList{"second"};
}

void TestInotifyEventService::coldStartGivesOneMustScanPerUncoveredRootAndNoLoop()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, rescanned);
    const QString first = folder("first");
    const QString second = folder("second");
    EventRecorder before;
    if (scenario == "journal overflowed") {
        // A journal holding two entries is overrun by the three writes below, so the replay point
        // falls out of it.
        m_service = makeService(2);
        startStream(before, {first, second});
    } else {
        // In the root-added row the earlier stream watches only first, so second has no history.
        startStream(before, scenario == "root added" ? QStringList{first} : QStringList{first, second});
    }
    for (const QString name : {"x", "y", "z"})
        writeFile(first + "/" + name);
    QTRY_VERIFY_WITH_TIMEOUT(before.has(first + "/z", EventFlag::ITEM_MODIFIED), WAIT_MS);
    // The first recorded event's id is the replay point; it predates the later writes.
    const quint64 since = before.events().constFirst().id;
    if (scenario == "earlier run") {
        // The earlier-run row releases everything and waits, so the old service is fully done
        // before its successor reads the same id file.
        for (const std::shared_ptr<FileEventStream>& stream : m_streams)
            stream->release();
        m_streams.clear();
        QVERIFY(m_service->waitForAllReleased(WAIT_MS));
        m_service = makeService(); // same id file: the next run
    }

    EventRecorder after;
    // first is given with a trailing slash; the names are still compared without it, because
    // fileName of a path ending in a slash would be empty.
    QVERIFY(startStream(after, {first + "/", second}, since));
    QTRY_COMPARE_WITH_TIMEOUT(after.countWith(EventFlag::HISTORY_DONE), 1, WAIT_MS);
    QStringList scanned;
    for (const FileEvent& event : after.events()) {
        if (event.flags & EventFlag::MUST_SCAN_SUB_DIRS)
            scanned.append(QFileInfo(event.path).fileName());
    }
    // The rescanned root names must match the row exactly, in order.
    QCOMPARE(scanned, rescanned);
    const FileEvent done = after.events().constLast();
    // The stream's last event is its history-done, and its id is newer than the replay point.
    QVERIFY(done.flags & EventFlag::HISTORY_DONE);
    QVERIFY(done.id > since);

    // The search that follows ends by restarting from the last id: no further rescan.
    EventRecorder again;
    // Starting from the history-done id must count as fully covered, so a client that restarts
    // after its search does not rescan again.
    QVERIFY(startStream(again, {first, second}, done.id));
    writeFile(second + "/later");
    QTRY_VERIFY_WITH_TIMEOUT(again.has(second + "/later", EventFlag::ITEM_CREATED), WAIT_MS);
    QCOMPARE(again.countWith(EventFlag::MUST_SCAN_SUB_DIRS), 0);
}

void TestInotifyEventService::stopWhileCallbackBlockedReturnsAtOnceAndReleaseFollowsCallback()
{
    const QString root = folder("root");
    // The gate holds the callback inside the service until the test opens it.
    OrvelleTest::CallbackGate gate;
    std::atomic<int> released{0};
    std::atomic<bool> callbackReturned{false};
    std::atomic<bool> releasedBeforeReturn{false};
    // The context's second member is the release callback; it counts releases and notes whether a
    // release came while the event callback was still running.
    auto stream = m_service->createStream(
        FileEventStream::Context{{},
                                 [&] {
                                     releasedBeforeReturn = !callbackReturned;
                                     ++released;
                                 }},
        [&](const FileEventBatch&) {
            gate.waitOpen();
            callbackReturned = true;
        },
        {root}, EVENT_ID_SINCE_NOW, 0.0, StreamOption::NO_DEFER);
    QVERIFY(stream->start());
    writeFile(root + "/file");
    // entered turns true once the callback is waiting on the gate.
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered(), WAIT_MS);

    // Run from another thread so a stop that waited on the callback fails here instead of hanging.
    auto stopped = std::async(std::launch::async, [&stream] {
        stream->stop();
        stream->invalidate();
        stream->release();
    });
    // Ten seconds is far longer than a stop that does not wait on the callback should take.
    QCOMPARE(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The release callback must not run while the event callback is still blocked.
    QCOMPARE(released.load(), 0);
    // The service still counts the stream as unreleased until the callback returns.
    QCOMPARE(m_service->unreleasedStreamCount(), 1);

    // Opening the gate lets the callback return; only then may the release callback run, once.
    gate.open();
    QVERIFY(m_service->waitForAllReleased(WAIT_MS));
    QCOMPARE(released.load(), 1);
    QVERIFY(!releasedBeforeReturn);
}

void TestInotifyEventService::overlappingRootsReportEachEventOnce()
{
    const QString root = folder("root");
    const QString inner = folder("root/inner");
    EventRecorder recorder;
    // The inner root first, so the outer one takes its watch over.
    QVERIFY(startStream(recorder, {inner, root}));
    writeFile(inner + "/file");
    writeFile(root + "/sentinel");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/sentinel", EventFlag::ITEM_MODIFIED), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(inner + "/file", EventFlag::ITEM_MODIFIED), WAIT_MS);
    // Counts create events at the file; overlapping roots must not double them.
    int created = 0;
    for (const FileEvent& event : recorder.at(inner + "/file"))
        created += (event.flags & EventFlag::ITEM_CREATED) ? 1 : 0;
    QCOMPARE(created, 1);
}

void TestInotifyEventService::symlinkedFolderIsNotFollowed()
{
    const QString root = folder("root");
    const QString outside = folder("outside");
    // The link inside the root points at a folder outside it.
    QVERIFY(QFile::link(outside, root + "/link"));
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));
    // The write outside comes first and the sentinel last, so all of the outside write's events
    // are handled by the time the sentinel is reported.
    writeFile(outside + "/file");
    writeFile(root + "/sentinel");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/sentinel", EventFlag::ITEM_MODIFIED), WAIT_MS);
    // Nothing may be reported under the link, since the linked folder is not watched.
    QVERIFY(onlyUnder(recorder.events(), root + "/link").isEmpty());

    // A link made later is reported as a created symlink item, still without following it.
    QVERIFY(QFile::link(outside, root + "/later-link"));
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder.has(root + "/later-link", EventFlag::ITEM_CREATED | EventFlag::ITEM_IS_SYMLINK), WAIT_MS);
}

void TestInotifyEventService::missingRootIsWarnedAndFollowedOnceItAppears()
{
    const QString root = folder("root");
    // Both levels of this path are absent, so the service must wait for a folder that does not yet
    // exist.
    const QString missing = m_dir->filePath("drive/missing");
    // The missing root is warned about when the stream starts, and the stream still starts with
    // the other root.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("missing.*does not exist"));
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {missing, root}));
    writeFile(root + "/file");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/file", EventFlag::ITEM_CREATED), WAIT_MS);

    // Arrives two levels below the nearest folder that existed, as a drive mounted with its folders.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("missing.* is back"));
    // writeFile's mkpath makes drive, missing, Song.logicx and Resources in one go, all below the
    // deepest folder that existed.
    writeFile(missing + "/Song.logicx/Resources/ProjectInformation.plist");
    // The returned root is reported with one must-scan, since its content arrived unseen.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(missing, EventFlag::MUST_SCAN_SUB_DIRS), WAIT_MS);
    // A later write two levels inside shows the new tree is fully watched.
    writeFile(missing + "/Song.logicx/Resources/later");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(missing + "/Song.logicx/Resources/later", EventFlag::ITEM_CREATED),
                             WAIT_MS);
}

void TestInotifyEventService::watchLimitIsReportedOnceAndWatchingGoesOn()
{
    // The sink counts alerts the service raises, apart from the logged warning.
    const auto sink = OrvelleTest::AlertSink::install();
    const QString root = folder("root");
    // Root plus five folders would need six watches; the cap below allows three.
    for (const QString name : {"a", "b", "c", "d", "e"})
        QDir().mkpath(root + "/" + name);
    access().setWatchLimit(3);
    // The warning must give the cap and the number of watches in use.
    const QRegularExpression logged("watch limit is reached: the system allows 3 watches and 3 are in use");
    QTest::ignoreMessage(QtWarningMsg, logged);
    // The first warning is consumed by ignoreMessage; any further warning mentioning the watch
    // limit fails the test, so it is reported only once.
    QTest::failOnWarning(QRegularExpression("watch limit"));

    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));
    // Watching stops exactly at the cap.
    QCOMPARE(access().watchCount(), 3);
    // A new folder made while at the cap is still reported as created, since the root itself is
    // watched.
    QDir().mkpath(root + "/f");
    writeFile(root + "/sentinel");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/sentinel", EventFlag::ITEM_MODIFIED), WAIT_MS);
    // The limit raises exactly one alert.
    QTRY_COMPARE_WITH_TIMEOUT(sink->count(), 1, WAIT_MS);
    QVERIFY(recorder.has(root + "/f", EventFlag::ITEM_CREATED));
}

void TestInotifyEventService::foldersLeftUnwatchedAreSearchedOnATimerAndWatchedOnceTheLimitAllows()
{
    const auto sink = OrvelleTest::AlertSink::install();
    const QString root = folder("root");
    const QString first = root + "/First.logicx";
    const QString second = root + "/Album/Second.logicx";
    for (const QString& package : {first, second})
        writeFile(package + "/Resources/ProjectInformation.plist");
    // Folders left unwatched are searched every 100 ms instead of the default minute.
    m_service = makeService(50000, 100);
    m_service->setPackageLayout(
        {".logicx", {"Resources"}, {"Alternatives"}, {"Resources/ProjectInformation.plist"}});
    // A cap of one watch leaves only the root watched.
    access().setWatchLimit(1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    QTest::failOnWarning(QRegularExpression("watch limit"));

    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));
    QCOMPARE(access().watchCount(), 1);
    // The unwatched folders were looked at before the root settled: their searches report only the
    // packages that changed since, are new or are gone, as their watches would.
    const quint32 searched = EventFlag::ITEM_MODIFIED | EventFlag::ITEM_IS_DIR;
    // Saved in one step: a search between the truncation and the write of a file written in place
    // would rightly report the package twice.
    writeFile(first + "/Resources/staged", "saved again");
    QVERIFY(rename(first + "/Resources/staged", first + "/Resources/ProjectInformation.plist"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(first, searched), WAIT_MS);
    const QString third = root + "/Album/Third.logicx";
    // A package new in the unwatched Album is found by the next search.
    writeFile(third + "/Resources/ProjectInformation.plist");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(third, searched), WAIT_MS);
    QVERIFY(QDir(third).removeRecursively());
    // Removing it is reported as a removed folder.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(third, EventFlag::ITEM_REMOVED | EventFlag::ITEM_IS_DIR), WAIT_MS);
    // Counts: first once for its one save, third twice for appearing and going, second never since
    // it did not change.
    QCOMPARE(recorder.at(first).size(), 1);
    QCOMPARE(recorder.at(third).size(), 2);
    QVERIFY(recorder.at(second).isEmpty());
    QCOMPARE(sink->count(), 1);

    // With setWatchLimit(0) the test expects six watches: root, First.logicx, its Resources,
    // Album, Second.logicx and its Resources.
    access().setWatchLimit(0);
    QTRY_COMPARE_WITH_TIMEOUT(access().watchCount(), 6, WAIT_MS);
    QVERIFY(access().waitUntilSettled(WAIT_MS));
    writeFile(second + "/Resources/later");
    // Second's package is now watched live: a new file is reported as created.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(second + "/Resources/later", EventFlag::ITEM_CREATED), WAIT_MS);
    // Lifting the cap raises no further alert.
    QCOMPARE(sink->count(), 1);
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

// The readers read a package's Resources and the MetaData list of an alternative: those folders and
// the package are watched, nothing else inside it, whatever happens to the package.
void TestInotifyEventService::packageCostsOnlyTheWatchesItsReadersNeed()
{
    const QString root = folder("root");
    const QString package = root + "/Artist/Song.logicx";
    writeFile(package + "/Resources/ProjectInformation.plist");
    writeFile(package + "/Alternatives/000/MetaData.plist");
    // These files lie in folders the layout leaves unread, so they must cost no watches.
    for (const char* unread :
         {"Alternatives/000/Undo Data.nosync/0", "Alternatives/000/Autosave/a",
          "Alternatives/000/Project File Backups/00/MetaData.plist", "Media/Audio Files/take.wav"})
        writeFile(package + "/" + QString::fromUtf8(unread));
    m_service->setPackageLayout({".logicx", {"Resources"}, {"Alternatives"}, {}});
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));
    QCOMPARE(access().watchCount(), 5); // root, Artist, the package, Resources, Alternatives/000

    // A change to an alternative's MetaData.plist is reported through the Alternatives/000 watch.
    writeFile(package + "/Alternatives/000/MetaData.plist", "tempo");
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder.has(package + "/Alternatives/000/MetaData.plist", EventFlag::ITEM_MODIFIED), WAIT_MS);
    // A new alternative shows in the package's information list; its folder is watched from then on.
    QDir().mkpath(package + "/Alternatives/001");
    writeFile(package + "/Resources/ProjectInformation.plist", "two alternatives");
    // The watch count rises from five to six with the new alternative's folder.
    QTRY_COMPARE_WITH_TIMEOUT(access().watchCount(), 6, WAIT_MS);
    writeFile(package + "/Alternatives/001/MetaData.plist");
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder.has(package + "/Alternatives/001/MetaData.plist", EventFlag::ITEM_CREATED), WAIT_MS);

    // Renamed to a folder that is no package, every folder in it is watched; and back, only the parts.
    const QString plain = root + "/Artist/Song";
    QVERIFY(rename(package, plain));
    // As a plain folder every subfolder is watched: root, Artist, Song, Resources, Alternatives,
    // 000, 001, Undo Data.nosync, Autosave, Project File Backups, 00, Media and Audio Files make
    // thirteen.
    QTRY_COMPARE_WITH_TIMEOUT(access().watchCount(), 13, WAIT_MS);
    writeFile(plain + "/Media/Audio Files/second take.wav");
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder.has(plain + "/Media/Audio Files/second take.wav", EventFlag::ITEM_CREATED), WAIT_MS);
    QVERIFY(rename(plain, package));
    // Renamed back to a package, it drops to the six watches it had before.
    QTRY_COMPARE_WITH_TIMEOUT(access().watchCount(), 6, WAIT_MS);
    writeFile(package + "/Resources/ProjectInformation.plist", "renamed back");
    // At least two events at the plist show its watch still works after the round trip.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.at(package + "/Resources/ProjectInformation.plist").size() >= 2,
                             WAIT_MS);
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

// "Resources" is watched by its name, with no file-status call: an overflow must still find it
// in place and keep it watched once, and a rename must still carry its identity.
void TestInotifyEventService::partWatchedByItsNameKeepsItsWatchAndIdentity()
{
    const QString root = folder("root");
    const QString package = root + "/Song.logicx";
    writeFile(package + "/Resources/ProjectInformation.plist");
    writeFile(package + "/Alternatives/000/MetaData.plist");
    m_service->setPackageLayout({".logicx", {"Resources"}, {"Alternatives"}, {}});
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));
    QCOMPARE(access().watchCount(), 4); // root, the package, Resources, Alternatives/000

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("event queue overflowed"));
    // The overflow makes the service look at the tree again.
    access().simulateQueueOverflow();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root, EventFlag::MUST_SCAN_SUB_DIRS | EventFlag::USER_DROPPED),
                             WAIT_MS);
    // After settling, the count is still four: finding Resources again did not add a second watch.
    QVERIFY(access().waitUntilSettled(WAIT_MS));
    QCOMPARE(access().watchCount(), 4);
    writeFile(package + "/Resources/ProjectInformation.plist", "after the overflow");
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder.has(package + "/Resources/ProjectInformation.plist", EventFlag::ITEM_MODIFIED), WAIT_MS);

    // Renaming the watched part gives the old and new halves.
    QVERIFY(rename(package + "/Resources", package + "/Resources.old"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.at(package + "/Resources.old").size(), 1, WAIT_MS);
    const quint64 inode = EventRecorder::inodeOf(package + "/Resources.old");
    // Both halves must carry the inode of the folder now at Resources.old.
    QCOMPARE(recorder.at(package + "/Resources").constLast().fileId.value_or(0), inode);
    QCOMPARE(recorder.at(package + "/Resources.old").constFirst().fileId.value_or(0), inode);
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

// A listing that fills its read is not at its end: every folder after it is watched too.
void TestInotifyEventService::folderLongerThanOneListingReadIsWatchedWhole()
{
    const QString root = folder("root");
    // Sixty-character names make each listing entry large, so the listing needs several reads.
    const QString padding(60, QLatin1Char('f'));
    constexpr int folders = 1500; // about three reads of the listing
    for (int i = 0; i < folders; ++i)
        QVERIFY(QDir().mkpath(root + QStringLiteral("/%1-%2").arg(padding).arg(i)));
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));
    QVERIFY(access().waitUntilSettled(WAIT_MS));
    // Every one of the 1500 folders plus the root is watched: 1501.
    QCOMPARE(access().watchCount(), folders + 1);
    // The last folder, index 1499, is the one a listing that stopped after its first read would
    // miss.
    const QString last = root + QStringLiteral("/%1-%2/x").arg(padding).arg(folders - 1);
    writeFile(last);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(last, EventFlag::ITEM_CREATED), WAIT_MS);
}

void TestInotifyEventService::foldersMovedBeforeTheSetUpReadsTheirMoveAreListedWhereTheyWent_data()
{
    QTest::addColumn<bool>("ownWorkingFolder");
    // Rows for the two set-up modes follow; the counts are the watches present once the capped
    // listings have run.
    QTest::addColumn<int>("scansBefore"); // folders set up before the move; -1: all
    QTest::addColumn<int>("watchesBefore");
    QTest::addColumn<QString>("made"); // a package made after those, with the move
    QTest::addColumn<QString>("moved");
    QTest::addColumn<QString>("movedTo");
    QTest::addColumn<QStringList>("packages"); // where they are after the move
    for (const bool own : {true, false}) {
        const char* how = own ? "from a working folder" : "by whole paths";
        // With two listings allowed, root and Artist are listed, giving watches on root, Artist
        // and Album: three.
        QTest::addRow("folder watched, not yet listed, %s", how)
            << own << 2 << 3 << QString() << "Artist/Album"
            << "Artist/Album 2" << QStringList{"Artist/Album 2/One.logicx", "Artist/Album 2/Two.logicx"};
        QTest::addRow("its parent, %s", how)
            << own << 2 << 3 << QString() << "Artist"
            << "Artist 2" << QStringList{"Artist 2/Album/One.logicx", "Artist 2/Album/Two.logicx"};
        // With three listings, Album is listed too, adding the two packages: five.
        QTest::addRow("package, parts not yet watched, %s", how)
            << own << 3 << 5 << QString() << "Artist/Album/One.logicx"
            << "Artist/Album/Uno.logicx" << QStringList{"Artist/Album/Uno.logicx", "Artist/Album/Two.logicx"};
        // All listings run first: three folders plus two packages with two parts each make nine.
        // The third package is then made before the move.
        QTest::addRow("package made in a folder that then moved, %s", how)
            << own << -1 << 9 << "Artist/Album/Three.logicx"
            << "Artist/Album"
            << "Artist/Album 2"
            << QStringList{"Artist/Album 2/One.logicx", "Artist/Album 2/Two.logicx",
                           "Artist/Album 2/Three.logicx"};
    }
}

// A folder moved after its watch is set but before it is listed fails its listing at the old path
// while its move still waits in the kernel's queue; so does a folder made in one that then moves.
// Once that move is read, the folder is listed where it went and everything below it is watched.
void TestInotifyEventService::foldersMovedBeforeTheSetUpReadsTheirMoveAreListedWhereTheyWent()
{
    QFETCH(bool, ownWorkingFolder);
    QFETCH(int, scansBefore);
    QFETCH(int, watchesBefore);
    QFETCH(QString, made);
    QFETCH(QString, moved);
    QFETCH(QString, movedTo);
    QFETCH(QStringList, packages);
    // Each row picks whether folders are set up from a working folder or by whole paths.
    m_service = makeService(50000, 60000, ownWorkingFolder);
    m_service->setPackageLayout({".logicx", {"Resources"}, {"Alternatives"}, {}});
    const QString root = folder("root");
    const auto makePackage = [&](const QString& package) {
        QDir().mkpath(root + "/" + package + "/Resources");
        QDir().mkpath(root + "/" + package + "/Alternatives/000");
    };
    makePackage("Artist/Album/One.logicx");
    makePackage("Artist/Album/Two.logicx");
    EventRecorder recorder;
    // Caps how many folders may be listed, so set-up stops part-way.
    access().allowScans(scansBefore);
    // Created directly, not through startStream, because that would wait for a set-up the cap
    // keeps from finishing.
    auto stream = m_service->createStream({}, recorder.callback(), {root}, EVENT_ID_SINCE_NOW, 0.0,
                                          StreamOption::NO_DEFER | 0x1DB);
    QVERIFY(stream);
    // Kept here so cleanup releases it.
    m_streams.push_back(stream);
    stream->start();
    // Waits until the capped set-up has made the row's watches.
    QTRY_COMPARE_WITH_TIMEOUT(access().watchCount(), watchesBefore, WAIT_MS);

    // Holds the service's reading of events, so the move below stays queued in the kernel.
    access().holdEvents(true);
    QTRY_VERIFY_WITH_TIMEOUT(access().eventsHeld(), WAIT_MS);
    if (!made.isEmpty())
        makePackage(made);
    QVERIFY(rename(root + "/" + moved, root + "/" + movedTo));
    // The held listings may now run; they run at the old paths while the move is still unread.
    access().allowScans(-1);
    // Set-up settles first, then events are released so the move is read afterwards.
    QVERIFY(access().waitUntilSettled(WAIT_MS));
    access().holdEvents(false);

    // The root, Artist, the album, and each package with its two parts.
    QTRY_COMPARE_WITH_TIMEOUT(access().watchCount(), 3 + 3 * int(packages.size()), WAIT_MS);
    for (const QString& package : std::as_const(packages)) {
        // A write in each watched part of each package must be reported where the package now is.
        for (const char* part : {"/Resources/ProjectInformation.plist", "/Alternatives/000/MetaData.plist"}) {
            const QString written = root + "/" + package + part;
            writeFile(written);
            QTRY_VERIFY2_WITH_TIMEOUT(recorder.has(written, EventFlag::ITEM_CREATED), qPrintable(written),
                                      WAIT_MS);
        }
    }
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

void TestInotifyEventService::foldersReplacedOrMovedAreWatchedUnderTheirNewPath_data()
{
    QTest::addColumn<QString>("scenario");
    // Each row names a change and a file whose creation proves the folder is watched at its
    // present path.
    QTest::addColumn<QString>("written"); // a file written afterwards, relative to the root
    QTest::newRow("deleted and made again at once") << "recreate"
                                                    << "A/sub/x";
    QTest::newRow("two folders swapping names") << "swap"
                                                << "B/sub/y";
    QTest::newRow("rename over an empty folder") << "replace"
                                                 << "B/sub/x";
    QTest::newRow("moved out and straight back") << "out and back"
                                                 << "A/sub/x";
    QTest::newRow("newline in a package name") << "newline"
                                               << "line\nbreak.logicx/sub/x";
    QTest::newRow("overflow while a moved-in tree is listed") << "overflow"
                                                              << "T/d39/e/f/x";
}

void TestInotifyEventService::foldersReplacedOrMovedAreWatchedUnderTheirNewPath()
{
    QFETCH(QString, scenario);
    QFETCH(QString, written);
    const QString root = folder("root");
    const QString outside = folder("outside");
    // Both A and B have a sub folder, so each has a watched child.
    QDir().mkpath(root + "/A/sub");
    QDir().mkpath(root + "/B/sub");
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));

    if (scenario == "recreate") {
        // Deleted and made again with no wait, so the old watches' events and the new folders'
        // events come in together.
        QVERIFY(QDir(root + "/A").removeRecursively());
        QDir().mkpath(root + "/A/sub");
    } else if (scenario == "swap") {
        // The names swap through T in three renames, then x is written into what is now A/sub.
        QVERIFY(rename(root + "/A", root + "/T"));
        QVERIFY(rename(root + "/B", root + "/A"));
        QVERIFY(rename(root + "/T", root + "/B"));
        writeFile(root + "/A/sub/x");
    } else if (scenario == "replace") {
        // Emptying B lets rename move A over it.
        QVERIFY(QDir(root + "/B/sub").removeRecursively());
        QVERIFY(rename(root + "/A", root + "/B"));
    } else if (scenario == "out and back") {
        // Moved out and straight back, so the watch must follow the returning folder.
        QVERIFY(rename(root + "/A", outside + "/A"));
        QVERIFY(rename(outside + "/A", root + "/A"));
    } else if (scenario == "newline") {
        // A newline inside a package name must not break paths.
        QDir().mkpath(root + "/line\nbreak.logicx/sub");
    } else if (scenario == "overflow") {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("event queue overflowed"));
        // Forty three-level chains make the moved-in tree large enough that its listing is still
        // running when the overflow is faked.
        for (int i = 0; i < 40; ++i)
            QDir().mkpath(outside + QString("/T/d%1/e/f").arg(i));
        QVERIFY(rename(outside + "/T", root + "/T"));
        access().simulateQueueOverflow();
    }
    // A new file under the row's path is reported as created only if that folder is watched under
    // its present path.
    writeFile(root + "/" + written);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/" + written, EventFlag::ITEM_CREATED), WAIT_MS);
    // The swap also requires the file written into the new A/sub to be reported under A.
    if (scenario == "swap")
        QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/A/sub/x", EventFlag::ITEM_CREATED), WAIT_MS);
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

void TestInotifyEventService::nameNotInFileNameEncodingIsWarnedOnceAndSkipped()
{
    const QString root = folder("root");
    // Raw bytes are used, because a QString cannot hold a name that is not valid in the file name
    // encoding.
    const QByteArray rawRoot = QFile::encodeName(root);
    // One name is there before the stream starts and is met by a listing; the other arrives as an
    // event afterwards.
    const QByteArray listed = rawRoot + "/caf\xe9.logicx";
    const QByteArray arrived = rawRoot + "/Song\xe9";
    // Made with mkdir directly, since a QDir call would need a QString path.
    QVERIFY(::mkdir(listed.constData(), 0755) == 0);
    // Removes both raw entries when the test returns, pass or fail.
    const auto removeRaw = qScopeGuard([&] {
        ::rmdir(listed.constData());
        ::unlink(arrived.constData());
    });
    // Each name is warned about exactly once; a third such warning fails the test.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot follow .*caf.*not valid UTF-8"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot follow .*Song.*not valid UTF-8"));
    QTest::failOnWarning(QRegularExpression("not valid UTF-8"));
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));

    // Created with raw calls after the stream starts, so it reaches the service as an event.
    const int file = ::open(arrived.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(file >= 0);
    QVERIFY(::write(file, "data", 4) == 4);
    ::close(file);
    // The sentinel's modify shows the raw file's events were already handled.
    writeFile(root + "/sentinel");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/sentinel", EventFlag::ITEM_MODIFIED), WAIT_MS);
    // A path with a replacement character names no item, or even another one.
    for (const FileEvent& event : recorder.events())
        QVERIFY2(!event.path.contains(QChar::ReplacementCharacter), qPrintable(event.path));
}

// The reader names the folders it sets up from a working folder of its own; kept afterwards, it
// would keep a removable drive from being unmounted.
void TestInotifyEventService::noThreadKeepsAWatchedFolderInUseOnceSetUp()
{
    const QString root = folder("root");
    // Together these build a tree of six folders: root, Artist, Album, Song.logicx, Resources and
    // Alternatives/000.
    writeFile(root + "/Artist/Album/Song.logicx/Resources/ProjectInformation.plist");
    QDir().mkpath(root + "/Artist/Album/Song.logicx/Alternatives/000");
    m_service->setPackageLayout({".logicx", {"Resources"}, {"Alternatives"}, {}});
    EventRecorder recorder;
    QVERIFY(startStream(recorder, {root}));
    // All six folders are watched once set-up is done.
    QCOMPARE(access().watchCount(), 6);
    // No thread may still have its working folder inside the temporary tree.
    QCOMPARE(threadsWorkingIn(m_dir->path()), QStringList());

    // A tree moved in is set up the same way.
    const QString outside = folder("outside");
    writeFile(outside + "/Other/Take.logicx/Resources/ProjectInformation.plist");
    // The moved-in tree adds three watches: Other, Take.logicx and its Resources, for nine in all.
    QVERIFY(rename(outside + "/Other", root + "/Other"));
    QTRY_COMPARE_WITH_TIMEOUT(access().watchCount(), 9, WAIT_MS);
    // Set-up must have finished before the working folders are checked again.
    QVERIFY(access().waitUntilSettled(WAIT_MS));
    QCOMPARE(threadsWorkingIn(m_dir->path()), QStringList());
}

void TestInotifyEventService::foldersChangedWhileTheirSetUpWaitsAreWatchedWhereTheyAre_data()
{
    QTest::addColumn<bool>("ownWorkingFolder");
    QTest::addColumn<QString>("scenario");
    for (const bool own : {true, false}) {
        const char* how = own ? "from a working folder" : "by whole paths";
        // The packages are set up from the artist's folder: it moves along with the renames.
        QTest::addRow("renamed around the folder in use, %s", how) << own << "renamed";
        // A working folder that is gone must not be used for the new folder of the same name.
        QTest::addRow("folder in use replaced, %s", how) << own << "replaced";
    }
}

// The set-up waits after the album and its first package: the disk changes meanwhile, and every
// package must end up watched where it is, under its path of now.
void TestInotifyEventService::foldersChangedWhileTheirSetUpWaitsAreWatchedWhereTheyAre()
{
    QFETCH(bool, ownWorkingFolder);
    QFETCH(QString, scenario);
    // Each row picks whether folders are set up from a working folder or by whole paths.
    m_service = makeService(50000, 60000, ownWorkingFolder);
    m_service->setPackageLayout({".logicx", {"Resources"}, {"Alternatives"}, {}});
    const QString root = folder("root");
    const QStringList songs{"One", "Two", "Three"};
    for (const QString& song : songs) {
        QDir().mkpath(root + "/Artist/Album/" + song + ".logicx/Resources");
        QDir().mkpath(root + "/Artist/Album/" + song + ".logicx/Alternatives/000");
    }
    EventRecorder recorder;
    access().allowScans(4); // root, Artist, Album and one package
    auto stream = m_service->createStream({}, recorder.callback(), {root}, EVENT_ID_SINCE_NOW, 0.0,
                                          StreamOption::NO_DEFER | 0x1DB);
    QVERIFY(stream);
    m_streams.push_back(stream);
    stream->start();
    // The root, Artist, Album, the three packages and the two parts of the first.
    QTRY_COMPARE_WITH_TIMEOUT(access().watchCount(), 8, WAIT_MS);

    // The album's current path, changed below when the renames move it.
    QString album = root + "/Artist/Album";
    QStringList expectedSongs = songs;
    if (scenario == "renamed") {
        // Both renames happen while set-up is stalled partway into Album.
        QVERIFY(rename(root + "/Artist", root + "/Artist 2"));
        QVERIFY(rename(root + "/Artist 2/Album", root + "/Artist 2/Album 2"));
        album = root + "/Artist 2/Album 2";
        // Waits until the album's rename is read, so set-up resumes after the service has seen the
        // moves.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.has(album, EventFlag::ITEM_RENAMED), WAIT_MS);
    } else {
        // The whole Artist tree is deleted and a new Artist holding only Four.logicx takes its
        // place.
        QVERIFY(QDir(root + "/Artist").removeRecursively());
        QDir().mkpath(album + "/Four.logicx/Resources");
        QDir().mkpath(album + "/Four.logicx/Alternatives/001");
        expectedSongs = QStringList{"Four"};
        // Waits until the new Artist has been reported before letting the stalled set-up go on.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.has(root + "/Artist", EventFlag::ITEM_CREATED), WAIT_MS);
    }
    // Lets the waiting set-up finish.
    access().allowScans(-1);
    QVERIFY(access().waitUntilSettled(WAIT_MS));
    // Renamed gives three folders plus three packages of three watches each, twelve; replaced
    // gives three plus three, six.
    QCOMPARE(access().watchCount(), 3 + 3 * int(expectedSongs.size()));
    for (const QString& song : std::as_const(expectedSongs)) {
        const QString package = album + "/" + song + ".logicx";
        // Four.logicx was made with alternative 001, not 000.
        const QString alternative = scenario == "renamed" ? "/Alternatives/000" : "/Alternatives/001";
        for (const QString& written :
             {package + "/Resources/ProjectInformation.plist", package + alternative + "/MetaData.plist"}) {
            writeFile(written);
            QTRY_VERIFY2_WITH_TIMEOUT(recorder.has(written, EventFlag::ITEM_CREATED), qPrintable(written),
                                      WAIT_MS);
        }
    }
    // Set-up must leave no thread with its working folder in the tree, even after the folders
    // moved or were replaced.
    QCOMPARE(threadsWorkingIn(m_dir->path()), QStringList());
    QVERIFY2(recorder.malformation().isEmpty(), qPrintable(recorder.malformation()));
}

// Builds the test program's entry point for this class; the moc include supplies the Q_OBJECT code
// for a class declared in a .cpp file.
ORVELLE_TEST_MAIN(TestInotifyEventService)
#include "tst_inotifyeventservice.moc"
