// The running monitor over real folders and real inotify: changes that follow each other closely,
// and seeded bursts of random changes, must leave every package with exactly one record that matches
// it (its place, values, file identity and marker) and keeps the id, rating and notes the user gave
// it, once the stream is quiet and without a restart.

#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "platform/fileeventservice.h"
#include "support/alertsink.h"
#include "support/burstlibrary.h"
#include "support/burstverdict.h"
#include "support/catalogueprobe.h"
#include "support/monitorharness.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/watchbudget.h"

using OrvelleTest::BurstLibrary;
using OrvelleTest::BurstVerdict;
using OrvelleTest::MonitorHarness;
using OrvelleTest::TaskPump;

namespace {

// Short enough for the suite; changes made back to back still share batches, and the first change
// after a quiet stream is delivered alone, as with the application's latency.
constexpr double latencySeconds = 1.0;
// Generous for the sanitizers on a small machine, and below the minute after which the monitor
// drops open rename histories: convergence must not wait for that.
constexpr int convergeMs = 45000;
constexpr int setupMs = 120000;
constexpr double savedTempo = 177.5;

enum class Sequence
{
    COPY_THEN_FOLDER_RENAME,
    COPY_THEN_PARENT_FOLDER_RENAME,
    COPY_SAVE_THEN_FOLDER_RENAME,
    COPY_THEN_ORIGINAL_MOVED,
    COPY_THEN_ORIGINAL_MOVED_OUT_AND_BACK,
    SAVE_THEN_PACKAGE_RENAME,
    SAVE_THEN_FOLDER_RENAME,
    SAVE_THEN_PARENT_FOLDER_RENAME,
    SAVE_THEN_MOVE,
    FOLDER_RENAMED_TWICE,
    PACKAGE_AND_FOLDERS_RENAMED,
    DELETE_THEN_RENAME_ONTO,
    DELETE_RENAME_ONTO_THEN_FOLDER_RENAME,
    RENAME_ONTO_EMPTIED_PACKAGE,
    DELETE_THEN_MOVE_THERE_LATER,
    NESTED_FOLDER_COPIED_AT_ONCE,
    NESTED_FOLDER_COPIED_LATER,
};

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

void pumpFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    TaskPump::waitUntil([&timer, ms] { return timer.elapsed() >= ms; }, ms + 1000);
}

// Packages 0 to 2 move into a new folder two levels down, the new folder is renamed, and then the
// album is copied whole, after `pauseMs`.
bool moveIntoNewFolderRenameAndCopy(BurstLibrary& library, int pauseMs)
{
    const QString album = folderOf(library.packages().constFirst().path);
    const QString sub = album + QStringLiteral("/New/Sub");
    if (!QDir().mkpath(sub))
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!library.movePackage(i, sub))
            return false;
    }
    if (!library.renameFolder(album + QStringLiteral("/New"), QStringLiteral("NewX")))
        return false;
    pumpFor(pauseMs);
    return library.copyFolder(album, album + QStringLiteral(" copy"));
}

// Package 0 lies in the first album of the first artist.
bool apply(Sequence sequence, BurstLibrary& library)
{
    const QString album = folderOf(library.packages().constFirst().path);
    const QString otherAlbum = library.albumFolders().constLast();
    const QString artist = library.artistFolders().constFirst();
    const int copy = static_cast<int>(library.packages().size());
    switch (sequence) {
    case Sequence::COPY_THEN_FOLDER_RENAME:
        return library.copyPackage(0, album, QStringLiteral("C1")) &&
               library.renameFolder(album, QStringLiteral("Album 0 r"));
    case Sequence::COPY_THEN_PARENT_FOLDER_RENAME:
        return library.copyPackage(0, album, QStringLiteral("C1")) &&
               library.renameFolder(artist, QStringLiteral("Artist 0 r"));
    case Sequence::COPY_SAVE_THEN_FOLDER_RENAME:
        return library.copyPackage(0, album, QStringLiteral("C1")) && library.savePackage(copy, savedTempo) &&
               library.renameFolder(album, QStringLiteral("Album 0 r"));
    case Sequence::COPY_THEN_ORIGINAL_MOVED:
        return library.copyPackage(0, album, QStringLiteral("C1")) && library.movePackage(0, otherAlbum);
    case Sequence::COPY_THEN_ORIGINAL_MOVED_OUT_AND_BACK:
        if (!library.copyPackage(0, album, QStringLiteral("C1")) || !library.movePackageOut(0))
            return false;
        pumpFor(2500);
        return library.movePackageBack(0, album);
    case Sequence::SAVE_THEN_PACKAGE_RENAME:
        return library.savePackage(0, savedTempo) && library.renamePackage(0, QStringLiteral("Song 000 r"));
    case Sequence::SAVE_THEN_FOLDER_RENAME:
        return library.savePackage(0, savedTempo) && library.renameFolder(album, QStringLiteral("Album 0 r"));
    case Sequence::SAVE_THEN_PARENT_FOLDER_RENAME:
        return library.savePackage(0, savedTempo) &&
               library.renameFolder(artist, QStringLiteral("Artist 0 r"));
    case Sequence::SAVE_THEN_MOVE:
        return library.savePackage(0, savedTempo) && library.movePackage(0, otherAlbum);
    case Sequence::FOLDER_RENAMED_TWICE:
        return library.renameFolder(album, QStringLiteral("Album 0 r")) &&
               library.renameFolder(artist + QStringLiteral("/Album 0 r"), QStringLiteral("Album 0 rr"));
    case Sequence::PACKAGE_AND_FOLDERS_RENAMED:
        return library.renamePackage(0, QStringLiteral("Song 000 r")) &&
               library.renameFolder(album, QStringLiteral("Album 0 r")) &&
               library.renameFolder(artist, QStringLiteral("Artist 0 r"));
    case Sequence::DELETE_THEN_RENAME_ONTO:
        return library.replacePackage(1, 0, false);
    case Sequence::DELETE_RENAME_ONTO_THEN_FOLDER_RENAME:
        return library.replacePackage(1, 0, false) &&
               library.renameFolder(album, QStringLiteral("Album 0 r"));
    case Sequence::RENAME_ONTO_EMPTIED_PACKAGE:
        return library.replacePackage(1, 0, true);
    case Sequence::DELETE_THEN_MOVE_THERE_LATER: {
        const QString place = library.packages().at(1).path;
        if (!library.removePackage(1))
            return false;
        pumpFor(3000);
        return library.movePackageTo(static_cast<int>(library.packages().size()) - 1, place);
    }
    case Sequence::NESTED_FOLDER_COPIED_AT_ONCE:
        return moveIntoNewFolderRenameAndCopy(library, 0);
    case Sequence::NESTED_FOLDER_COPIED_LATER:
        return moveIntoNewFolderRenameAndCopy(library, 500);
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Sequence)

class TestConvergence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closeChangesLeaveEveryRecordExact_data();
    void closeChangesLeaveEveryRecordExact();
    void saveWhileItsCheckRunsIsNotLost();
    void randomBurstLeavesEveryRecordExactOnceQuiet_data();
    void randomBurstLeavesEveryRecordExactOnceQuiet();

private:
    // A library of artists x albums x songs, searched into an empty catalogue by a monitor started
    // as the application starts it, every record given a rating and notes.
    // With `secondFolder`, a second library of 2 x 3 x 5 packages is monitored as well, and the
    // random changes take in both (see BurstLibrary::buildSecond).
    void startOver(int artists, int albums, int songs, quint32 seed, bool secondFolder = false);
    // Waits until the catalogue is exact, and fails with what is wrong when it does not become so.
    void verifyConverges();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BurstLibrary> m_library;
    std::unique_ptr<Vorn::ProjectMonitor> m_monitor;
    std::shared_ptr<OrvelleTest::AlertSink> m_alerts;
};

void TestConvergence::initTestCase()
{
    m_alerts = OrvelleTest::AlertSink::install();
    // A library of 100 packages: about three watches a package and one a folder, and room for
    // what the changes add.
    ORVELLE_SKIP_WITHOUT_WATCHES(600);
    QVERIFY(OrvelleTest::CatalogueProbe::initialise());
}

void TestConvergence::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestConvergence::cleanup()
{
    if (m_monitor) {
        TaskPump::waitForIdle();
        m_monitor->shutdown();
    }
    m_monitor.reset();
    TaskPump::waitForIdle();
    m_library.reset();
    m_dir.reset();
    QVERIFY2(m_alerts->titles().isEmpty(), qPrintable(m_alerts->titles().join(QLatin1Char('\n'))));
}

void TestConvergence::startOver(int artists, int albums, int songs, quint32 seed, bool secondFolder)
{
    const QString root = m_dir->filePath(QStringLiteral("Library"));
    const QString secondRoot = m_dir->filePath(QStringLiteral("Second library"));
    m_library = std::make_unique<BurstLibrary>(root, seed);
    QVERIFY(m_library->build(artists, albums, songs));
    QVERIFY(MonitorHarness::prepareRoot(root));
    if (secondFolder) {
        QVERIFY(m_library->buildSecond(secondRoot, 2, 3, 5));
        QVERIFY(MonitorHarness::setRootPaths({root, secondRoot}));
    }
    // Nothing to resume from: the start searches the folder.
    MonitorHarness::setSetting(QStringLiteral("lastEventId"), QVariant());
    m_monitor = std::make_unique<Vorn::ProjectMonitor>(Vorn::FileEventService::instance(), latencySeconds);
    auto searched = std::make_shared<bool>(false);
    connect(m_monitor.get(), &Vorn::ProjectMonitor::doneCheckingAllProjectsFromSearch, this,
            [searched] { *searched = true; });
    QVERIFY(TaskPump::waitUntil([searched] { return *searched; }, setupMs));
    QVERIFY(TaskPump::waitUntil([this] { return m_monitor->isStreamRunning(); }, setupMs));
    QVERIFY(TaskPump::waitForIdle(setupMs));
    QVERIFY(m_library->adoptRecords());
    const BurstVerdict searchedVerdict = BurstVerdict::of(*m_library);
    QVERIFY2(searchedVerdict.isExact(), qPrintable(searchedVerdict.problems.join(QLatin1Char('\n'))));
}

void TestConvergence::verifyConverges()
{
    BurstVerdict verdict;
    const bool exact = TaskPump::waitUntil(
        [&] {
            verdict = BurstVerdict::of(*m_library);
            return verdict.isExact();
        },
        convergeMs);
    QVERIFY2(exact,
             qPrintable(verdict.summary() + QLatin1Char('\n') + verdict.problems.join(QLatin1Char('\n'))));
}

void TestConvergence::closeChangesLeaveEveryRecordExact_data()
{
    QTest::addColumn<Sequence>("sequence");
    QTest::newRow("copy then folder rename") << Sequence::COPY_THEN_FOLDER_RENAME;
    QTest::newRow("copy then parent-folder rename") << Sequence::COPY_THEN_PARENT_FOLDER_RENAME;
    QTest::newRow("copy, save, then folder rename") << Sequence::COPY_SAVE_THEN_FOLDER_RENAME;
    QTest::newRow("copy then original moved") << Sequence::COPY_THEN_ORIGINAL_MOVED;
    QTest::newRow("copy, original moved out of the folder and back")
        << Sequence::COPY_THEN_ORIGINAL_MOVED_OUT_AND_BACK;
    QTest::newRow("save then package rename") << Sequence::SAVE_THEN_PACKAGE_RENAME;
    QTest::newRow("save then folder rename") << Sequence::SAVE_THEN_FOLDER_RENAME;
    QTest::newRow("save then parent-folder rename") << Sequence::SAVE_THEN_PARENT_FOLDER_RENAME;
    QTest::newRow("save then move") << Sequence::SAVE_THEN_MOVE;
    QTest::newRow("folder renamed twice in a row") << Sequence::FOLDER_RENAMED_TWICE;
    QTest::newRow("package, its folder and the folder above renamed")
        << Sequence::PACKAGE_AND_FOLDERS_RENAMED;
    QTest::newRow("package deleted, another renamed onto its place") << Sequence::DELETE_THEN_RENAME_ONTO;
    QTest::newRow("package deleted, another renamed onto its place, folder renamed")
        << Sequence::DELETE_RENAME_ONTO_THEN_FOLDER_RENAME;
    QTest::newRow("package emptied, another renamed onto its folder")
        << Sequence::RENAME_ONTO_EMPTIED_PACKAGE;
    QTest::newRow("package deleted, another moved there 3 s later") << Sequence::DELETE_THEN_MOVE_THERE_LATER;
    // The copy's places sort before the originals', so the search once quiet reaches them first.
    for (int run = 1; run <= 3; ++run)
        QTest::addRow("new folder, packages in, renamed, album copied at once #%d", run)
            << Sequence::NESTED_FOLDER_COPIED_AT_ONCE;
    for (int run = 1; run <= 2; ++run)
        QTest::addRow("new folder, packages in, renamed, album copied 0.5 s later #%d", run)
            << Sequence::NESTED_FOLDER_COPIED_LATER;
}

// A copy checked at its old place after its folder had moved was lost; a save whose check ran after
// the package (or its folder) moved kept the old values; a folder renamed again before its first
// rename was resolved left its records behind. A place reused after a delete kept the replaced
// package's record beside the new one's; a copy of freshly moved packages, or of one moved out of
// the folder for a while, took the original's record, leaving the original a new one without the
// user's rating and notes.
void TestConvergence::closeChangesLeaveEveryRecordExact()
{
    QFETCH(Sequence, sequence);
    startOver(2, 2, 3, 1);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(apply(sequence, *m_library));
    verifyConverges();
}

// The save that came while the check of the previous one was in flight was dropped: the record kept
// the values of the first save.
void TestConvergence::saveWhileItsCheckRunsIsNotLost()
{
    startOver(1, 1, 3, 1);
    if (QTest::currentTestFailed())
        return;
    Vorn::TaskManager& queue = Vorn::TaskManager::instance();
    queue.pause();
    QVERIFY(m_library->savePackage(0, savedTempo));
    // The first save's check has begun reading the package; its look-up waits in the paused queue.
    QVERIFY(TaskPump::waitUntil(
        [this] {
            return m_monitor->projectsBeingCheckedCount() == 1 && m_monitor->readAheadLimit().taken() == 1;
        },
        setupMs));
    QVERIFY(m_library->savePackage(0, savedTempo + 1));
    const bool askedAgain = TaskPump::waitUntil([this] { return m_monitor->recheckCount() == 1; }, setupMs);
    queue.resume();
    QVERIFY(askedAgain);
    verifyConverges();
}

void TestConvergence::randomBurstLeavesEveryRecordExactOnceQuiet_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("secondFolder");
    QTest::newRow("seed 7") << 7u << false;
    QTest::newRow("seed 23") << 23u << false;
    QTest::newRow("seed 101") << 101u << false;
    QTest::newRow("two folders, seed 5") << 5u << true;
    QTest::newRow("two folders, seed 61") << 61u << true;
}

// Random renames, moves, copies, saves, deletes and folder renames in quick succession left packages
// without a record, records with old values, and once a record replaced by a new one without the
// user's rating and notes, until a restart. Over two folders, with folder copies, moves between
// them and packages replaced by others, copies took their originals' records and replaced
// packages' records stayed beside the new ones.
void TestConvergence::randomBurstLeavesEveryRecordExactOnceQuiet()
{
    QFETCH(quint32, seed);
    QFETCH(bool, secondFolder);
    startOver(4, 5, 5, seed, secondFolder);
    if (QTest::currentTestFailed())
        return;
    QStringList changes;
    for (int i = 0; i < 100; ++i) {
        const QString change = m_library->applyRandomChange();
        QVERIFY2(!change.isEmpty(), qPrintable(changes.join(QLatin1Char('\n'))));
        changes.append(change);
    }
    verifyConverges();
    if (QTest::currentTestFailed())
        qInfo().noquote() << "The changes:\n" + changes.join(QLatin1Char('\n'));
}

ORVELLE_TEST_MAIN(TestConvergence)

#include "tst_convergence.moc"
