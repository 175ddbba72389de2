// ext4 hands the inode number of a folder removed to the next one made. Over real inotify, on a
// small ext4 mounted through a loop device (where the next folder takes the last number freed), a
// package or folder made in the number of one removed must never take its record, its move history
// or the user's rating and notes, while running or across a stop, on a file system with birth times
// and on one without. The everyday forms of the same faults, staged on any file system, are in
// tst_packagecheck and tst_moveresolution.

#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "platform/inotifyeventservice.h"
#include "projects/projectdetails.h"
#include "support/alertsink.h"
#include "support/burstlibrary.h"
#include "support/burstverdict.h"
#include "support/catalogueprobe.h"
#include "support/inotifyeventservicetestaccess.h"
#include "support/loopext4.h"
#include "support/monitorharness.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/watchbudget.h"

using OrvelleTest::BurstLibrary;
using OrvelleTest::BurstVerdict;
using OrvelleTest::LoopExt4;
using OrvelleTest::MonitorHarness;
using OrvelleTest::TaskPump;

namespace {

constexpr double latencySeconds = 1.0;
constexpr int convergeMs = 45000;
constexpr int setupMs = 120000;

enum class Change
{
    // Stopped: a package deleted, a new project made in another folder.
    NEW_PROJECT_ELSEWHERE_WHILE_STOPPED,
    // Stopped: a package deleted, a new project made at its place.
    NEW_PROJECT_IN_ITS_PLACE_WHILE_STOPPED,
    // Running: the same.
    NEW_PROJECT_IN_ITS_PLACE_WHILE_RUNNING,
    // Running: a package renamed and deleted, a folder made, three packages moved into it, and the
    // folder moved to the other monitored folder a few seconds later.
    FOLDER_IN_A_RENAMED_PACKAGES_NUMBER,
    // Stopped: a package copied to the other monitored folder and moved out of both; back a while
    // after the start.
    COPY_WHILE_ITS_ORIGINAL_IS_AWAY,
};

// How the start after a stop learns what changed.
enum class Start
{
    RUNNING,     // no stop
    FROM_RECORD, // the record of what the last run saw
    FULL_WALK,   // a search of the monitored folders
};

quint64 inodeOf(const QString& path)
{
    return Vorn::ProjectDetails(path).sufid.inode;
}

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

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Start)

class TestInodeReuse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void packageInAFreedInodeNeverTakesAnotherRecord_data();
    void packageInAFreedInodeNeverTakesAnotherRecord();

private:
    // A monitor over a service of its own, as one run of the program; `search` without a place to
    // resume from.
    void startRun(bool search);
    // Ends the run as the program's exit does: the service writes its record of what it saw.
    void stopRun();
    // Until the monitor has nothing in flight and nothing left unresolved.
    bool settled();
    void verifyConverges();
    int indexOf(const QString& path) const;

    std::unique_ptr<LoopExt4> m_disk;
    std::unique_ptr<QTemporaryDir> m_runFolder;
    std::unique_ptr<BurstLibrary> m_library;
    std::shared_ptr<Vorn::InotifyEventService> m_service;
    std::unique_ptr<Vorn::ProjectMonitor> m_monitor;
    std::shared_ptr<OrvelleTest::AlertSink> m_alerts;
};

void TestInodeReuse::initTestCase()
{
    m_alerts = OrvelleTest::AlertSink::install();
    ORVELLE_SKIP_WITHOUT_WATCHES(200);
    QVERIFY(OrvelleTest::CatalogueProbe::initialise());
}

void TestInodeReuse::cleanup()
{
    if (m_monitor)
        stopRun();
    m_library.reset();
    m_runFolder.reset();
    m_disk.reset();
    QVERIFY2(m_alerts->titles().isEmpty(), qPrintable(m_alerts->titles().join(QLatin1Char('\n'))));
}

void TestInodeReuse::startRun(bool search)
{
    if (search)
        MonitorHarness::setSetting(QStringLiteral("lastEventId"), QVariant());
    Vorn::InotifyEventService::Settings settings;
    settings.idFilePath = m_runFolder->filePath(QStringLiteral("file-event-ids"));
    m_service = Vorn::InotifyEventService::create(settings);
    QVERIFY(m_service->isValid());
    m_monitor = std::make_unique<Vorn::ProjectMonitor>(m_service, latencySeconds);
    if (search) {
        auto searched = std::make_shared<bool>(false);
        connect(m_monitor.get(), &Vorn::ProjectMonitor::doneCheckingAllProjectsFromSearch, this,
                [searched] { *searched = true; });
        QVERIFY(TaskPump::waitUntil([searched] { return *searched; }, setupMs));
    }
    QVERIFY(TaskPump::waitUntil([this] { return m_monitor->isStreamRunning(); }, setupMs));
}

void TestInodeReuse::stopRun()
{
    TaskPump::waitForIdle(setupMs);
    m_monitor->shutdown();
    m_monitor.reset();
    TaskPump::waitForIdle(setupMs);
    QVERIFY(m_service->waitForAllReleased(setupMs));
    m_service.reset();
}

bool TestInodeReuse::settled()
{
    return TaskPump::waitUntil(
               [this] {
                   return m_monitor->projectsBeingCheckedCount() == 0 && !m_monitor->hasUnresolvedPlaces() &&
                          !m_monitor->isSearchInProgress();
               },
               setupMs) &&
           TaskPump::waitForIdle(setupMs);
}

void TestInodeReuse::verifyConverges()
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

int TestInodeReuse::indexOf(const QString& path) const
{
    const QList<BurstLibrary::Package>& packages = m_library->packages();
    for (int i = 0; i < packages.size(); ++i) {
        if (packages.at(i).path == path)
            return i;
    }
    return -1;
}

void TestInodeReuse::packageInAFreedInodeNeverTakesAnotherRecord_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<Start>("start");
    QTest::addColumn<bool>("birthTimes");
    QTest::newRow("stopped: package deleted, new project made elsewhere; from the record")
        << Change::NEW_PROJECT_ELSEWHERE_WHILE_STOPPED << Start::FROM_RECORD << true;
    QTest::newRow("stopped: package deleted, new project made elsewhere; full walk")
        << Change::NEW_PROJECT_ELSEWHERE_WHILE_STOPPED << Start::FULL_WALK << true;
    QTest::newRow("stopped: package deleted, new project made elsewhere; no birth times")
        << Change::NEW_PROJECT_ELSEWHERE_WHILE_STOPPED << Start::FROM_RECORD << false;
    QTest::newRow("stopped: package deleted, new project made in its place; from the record")
        << Change::NEW_PROJECT_IN_ITS_PLACE_WHILE_STOPPED << Start::FROM_RECORD << true;
    QTest::newRow("stopped: package deleted, new project made in its place; full walk")
        << Change::NEW_PROJECT_IN_ITS_PLACE_WHILE_STOPPED << Start::FULL_WALK << true;
    QTest::newRow("running: package deleted, new project made in its place")
        << Change::NEW_PROJECT_IN_ITS_PLACE_WHILE_RUNNING << Start::RUNNING << true;
    QTest::newRow("running: folder made in a renamed and deleted package's inode, moved")
        << Change::FOLDER_IN_A_RENAMED_PACKAGES_NUMBER << Start::RUNNING << true;
    QTest::newRow("stopped: copy made while its original is away; the original back")
        << Change::COPY_WHILE_ITS_ORIGINAL_IS_AWAY << Start::FROM_RECORD << true;
}

// At the next start a new project held a deleted package's record, rating and notes; a folder made
// in the inode of a package renamed and deleted joined that package's rename history, and the
// packages moved into it kept their old place for good; a copy that took the record of an original
// away while stopped kept it when the original came back with the record's marker and identity.
void TestInodeReuse::packageInAFreedInodeNeverTakesAnotherRecord()
{
    QFETCH(Change, change);
    QFETCH(Start, start);
    QFETCH(bool, birthTimes);
    m_disk = std::make_unique<LoopExt4>(birthTimes);
    if (!m_disk->mount())
        QSKIP(qPrintable(
            QStringLiteral("Inode reuse is forced on a loop-mounted ext4: %1").arg(m_disk->whyNot())));
    m_runFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runFolder->isValid());

    const QString root = m_disk->path(QStringLiteral("A"));
    const QString secondRoot = m_disk->path(QStringLiteral("B"));
    m_library = std::make_unique<BurstLibrary>(root, 1);
    QVERIFY(m_library->build(1, 2, 4));
    QVERIFY(m_library->buildSecond(secondRoot, 1, 1, 2));
    QVERIFY(MonitorHarness::resetCatalogueAndSettings());
    QVERIFY(MonitorHarness::setRootPaths({root, secondRoot}));
    startRun(true);
    QVERIFY(settled());
    QVERIFY(m_library->adoptRecords());
    QVERIFY(BurstVerdict::of(*m_library).isExact());

    const QString first = m_library->packages().constFirst().path;
    const QString album = folderOf(first);
    const QString otherAlbum = m_library->albumFolders().at(1);
    const QString secondAlbum = m_library->albumFolders().constLast();
    const quint64 freed = inodeOf(first);
    if (start != Start::RUNNING)
        stopRun();

    switch (change) {
    case Change::NEW_PROJECT_ELSEWHERE_WHILE_STOPPED:
    case Change::NEW_PROJECT_IN_ITS_PLACE_WHILE_STOPPED:
    case Change::NEW_PROJECT_IN_ITS_PLACE_WHILE_RUNNING: {
        QVERIFY(m_library->removePackage(0));
        const bool inPlace = change != Change::NEW_PROJECT_ELSEWHERE_WHILE_STOPPED;
        const QString made = inPlace ? m_library->createPackage(album, BurstLibrary::nameOf(first))
                                     : m_library->createPackage(otherAlbum, QStringLiteral("New"));
        QVERIFY(!made.isEmpty());
        QCOMPARE(inodeOf(made), freed);
        break;
    }
    case Change::FOLDER_IN_A_RENAMED_PACKAGES_NUMBER: {
        QVERIFY(m_library->renamePackage(0, QStringLiteral("Renamed")));
        QVERIFY(m_library->removePackage(0));
        const QString sub = album + QStringLiteral("/Sub");
        QVERIFY(QDir().mkdir(sub));
        QCOMPARE(inodeOf(sub), freed);
        // The album's other three packages.
        for (int moved = 0; moved < 3; ++moved)
            QVERIFY(m_library->movePackage(moved, sub));
        pumpFor(4000);
        QVERIFY(m_library->moveFolder(sub, secondRoot));
        break;
    }
    case Change::COPY_WHILE_ITS_ORIGINAL_IS_AWAY: {
        const int original = indexOf(m_library->packages().at(5).path);
        QVERIFY(m_library->copyPackage(original, secondAlbum, QStringLiteral("Copy")));
        QVERIFY(m_library->movePackageOut(original));
        break;
    }
    }

    if (start != Start::RUNNING) {
        startRun(start == Start::FULL_WALK);
        if (QTest::currentTestFailed())
            return;
    }
    if (change == Change::COPY_WHILE_ITS_ORIGINAL_IS_AWAY) {
        // Whatever the start made of the copy, the original's return settles it.
        QVERIFY(settled());
        pumpFor(2000);
        QVERIFY(settled());
        QVERIFY(m_library->movePackageBack(0, otherAlbum));
    }
    verifyConverges();
}

ORVELLE_TEST_MAIN(TestInodeReuse)

#include "tst_inodereuse.moc"
