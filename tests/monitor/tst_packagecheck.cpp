#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "platform/fileeventflags.h"
#include "projects/orvelleplist.h"
#include "projects/plist/plistfile.h"
#include "projects/projectdetails.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/monitorharness.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::CatalogueProbe;
using OrvelleTest::MonitorHarness;
using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;

namespace {

enum class Scenario
{
    NEW,
    UNCHANGED,
    SAVED,
    MOVED,
    RENAMED,
    COPIED,
    OTHER_DEVICE,
    DEVICE_RENUMBERED,
    MARKER_UNKNOWN_RECORD_AT_LOCATION,
    MARKER_UNKNOWN_NO_RECORD,
    STORED_PATH_NO_PACKAGE,
    MALFORMED_MARKER,
};

enum class Failure
{
    PACKAGE_UNREADABLE,
    LOOKUP_FAILS,
    INSERT_FAILS,
    UPDATE_FAILS,
    QUEUE_STOPPED,
};

// What a package holding the device and inode of a removed package's record is.
enum class Reuse
{
    NEW_PROJECT_ELSEWHERE,
    NEW_PROJECT_IN_ITS_PLACE,
    RESTORED_WITH_ITS_MARKER,
    SAME_PACKAGE_MARKER_LOST,
};

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + Vorn::escape(text) + QLatin1Char('\'');
}

QString sufidOf(const QString& path)
{
    return Vorn::ProjectDetails(path).sufid.toString();
}

qint64 insertRecord(const QString& folder, const QString& fileName, const QString& sufid)
{
    const QString sql =
        QStringLiteral("INSERT INTO projects (filepath, filename, name, SUFID, bpm, "
                       "number_of_tracks, sample_rate, star_rating) VALUES (%1, %2, %3, %4, 1, 1, "
                       "1, 4)")
            .arg(quoted(folder), quoted(fileName), quoted(QFileInfo(fileName).baseName()), quoted(sufid));
    if (!CatalogueProbe::exec(sql))
        return 0;
    return CatalogueProbe::value(QStringLiteral("SELECT max(project_id) FROM projects")).toLongLong();
}

// The identity the package's marker names; empty without a readable marker.
std::string markerSufidOf(const QString& package)
{
    try {
        const auto marker = Vorn::loadOrvellePlistDetails(Vorn::ProjectDetails(package));
        return marker ? marker->second : std::string();
    } catch (const std::exception&) {
        return std::string();
    }
}

bool writeMarker(const QString& package, qint64 projectId, const std::string& sufid)
{
    Plist::Dictionary marker;
    marker["project_id"] = projectId;
    marker["SUFID"] = sufid;
    try {
        Plist::writeBinaryFile(package + QStringLiteral("/Resources/Orvelle.plist"), marker);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Reuse)

class TestPackageCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checkFindsTheRecordByIdentityMarkerOrLocation_data();
    void checkFindsTheRecordByIdentityMarkerOrLocation();
    void duplicateIdentitiesAreRecordedOnce();
    void duplicateOfARecordThatAgreesIsStillFound();
    void untitledPackagesAreSkipped_data();
    void untitledPackagesAreSkipped();
    void eventDuringACheckIsCheckedOnceMore();
    void packageSwappedBeforeItsMarkerIsLookedAtAgain();
    void copyGivenARemovedPackagesIdentityGetsARecordOfItsOwn_data();
    void copyGivenARemovedPackagesIdentityGetsARecordOfItsOwn();
    void packageBornAfterItsRecordNeverTakesIt_data();
    void packageBornAfterItsRecordNeverTakesIt();
    void originalBackFromAwayTakesItsRecordBackFromACopy();
    void packageReplacedAfterTheWalkListedItEndsRight_data();
    void packageReplacedAfterTheWalkListedItEndsRight();
    void linkNamedLikeAPackageIsNeverCheckedNorWrittenThrough_data();
    void linkNamedLikeAPackageIsNeverCheckedNorWrittenThrough();
    void everyFailureEndsTheCheckAndTheSearch_data();
    void everyFailureEndsTheCheckAndTheSearch();
    void readersWaitForRoomWhileLookUpsWait_data();
    void readersWaitForRoomWhileLookUpsWait();

private:
    QString music(const QString& relative) const
    {
        return m_roots->filePath(QStringLiteral("Music/") + relative);
    }
    Vorn::ProjectMonitor& monitor() const { return m_harness->monitor(); }
    // Checks the package and waits until that check (and what it queued) has ended.
    bool check(const QString& package, bool emitEvents = true);

    std::unique_ptr<QTemporaryDir> m_roots;
    std::unique_ptr<MonitorHarness> m_harness;
};

void TestPackageCheck::initTestCase()
{
    OrvelleTest::AlertSink::install();
    QVERIFY(CatalogueProbe::initialise());
}

void TestPackageCheck::init()
{
    m_roots = std::make_unique<QTemporaryDir>();
    QVERIFY(m_roots->isValid());
    QVERIFY(QDir().mkpath(music(QStringLiteral("Band"))));
    QVERIFY(MonitorHarness::prepareRoot(m_roots->filePath(QStringLiteral("Music"))));
    m_harness = std::make_unique<MonitorHarness>();
    QVERIFY(m_harness->createMonitor());
}

void TestPackageCheck::cleanup()
{
    m_harness.reset();
    CatalogueProbe::exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
    m_roots.reset();
}

bool TestPackageCheck::check(const QString& package, bool emitEvents)
{
    monitor().directoryChanged(package, emitEvents);
    return TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }) &&
           TaskPump::waitForIdle();
}

void TestPackageCheck::checkFindsTheRecordByIdentityMarkerOrLocation_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("sameRecord");
    QTest::addColumn<double>("bpm");

    QTest::newRow("new") << Scenario::NEW << "Band" << 1 << false << 120.0;
    QTest::newRow("unchanged") << Scenario::UNCHANGED << "Band" << 1 << true << 120.0;
    QTest::newRow("saved") << Scenario::SAVED << "Band" << 1 << true << 92.5;
    QTest::newRow("moved") << Scenario::MOVED << "Band" << 1 << true << 120.0;
    QTest::newRow("renamed") << Scenario::RENAMED << "Band" << 1 << true << 120.0;
    QTest::newRow("copied") << Scenario::COPIED << "Band" << 2 << false << 120.0;
    // Stored texts are used as read: unquoting "a''b" would miss the original and take the copy for it.
    QTest::newRow("copied, folder with two quotes") << Scenario::COPIED << "a''b" << 2 << false << 120.0;
    QTest::newRow("copied, folder 50%2 mix") << Scenario::COPIED << "50%2 mix" << 2 << false << 120.0;
    QTest::newRow("moved to another device") << Scenario::OTHER_DEVICE << "Band" << 1 << true << 120.0;
    QTest::newRow("device renumbered") << Scenario::DEVICE_RENUMBERED << "Band" << 1 << true << 120.0;
    QTest::newRow("marker elsewhere, record at location")
        << Scenario::MARKER_UNKNOWN_RECORD_AT_LOCATION << "50%2 mix" << 1 << true << 120.0;
    QTest::newRow("marker elsewhere, no record")
        << Scenario::MARKER_UNKNOWN_NO_RECORD << "Band" << 1 << false << 120.0;
    QTest::newRow("stored path holds no package")
        << Scenario::STORED_PATH_NO_PACKAGE << "Band" << 1 << true << 120.0;
    QTest::newRow("malformed marker") << Scenario::MALFORMED_MARKER << "Band" << 1 << false << 120.0;
}

void TestPackageCheck::checkFindsTheRecordByIdentityMarkerOrLocation()
{
    QFETCH(Scenario, scenario);
    QFETCH(QString, folder);
    QFETCH(int, records);
    QFETCH(bool, sameRecord);
    QFETCH(double, bpm);

    QVERIFY(QDir().mkpath(music(folder)));
    const QString original = PackageFactory(music(folder), QStringLiteral("Song")).build();
    QVERIFY(!original.isEmpty());
    QString package = original;
    qint64 originalId = 0;
    const bool checkedBefore = scenario == Scenario::UNCHANGED || scenario == Scenario::SAVED ||
                               scenario == Scenario::MOVED || scenario == Scenario::RENAMED ||
                               scenario == Scenario::COPIED;
    if (checkedBefore) {
        QVERIFY(check(original));
        originalId = MonitorHarness::recordAt(original);
        QVERIFY(CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=4, notes='keep'")));
    }

    switch (scenario) {
    case Scenario::SAVED:
        QVERIFY(!PackageFactory(music(folder), QStringLiteral("Song")).tempo(92.5).build().isEmpty());
        break;
    case Scenario::MOVED:
        QVERIFY(QDir().mkpath(music(QStringLiteral("Other"))));
        package = music(QStringLiteral("Other/Song.logicx"));
        QVERIFY(QDir().rename(original, package));
        break;
    case Scenario::RENAMED:
        package = music(folder + QStringLiteral("/New.logicx"));
        QVERIFY(QDir().rename(original, package));
        break;
    case Scenario::COPIED:
        package = music(folder + QStringLiteral("/Song copy.logicx"));
        QVERIFY(PackageFactory::copyTree(original, package));
        break;
    case Scenario::OTHER_DEVICE:
        originalId = insertRecord(music(QStringLiteral("Gone/")), QStringLiteral("Song.logicx"), "999-1");
        QVERIFY(writeMarker(original, originalId, "999-1"));
        break;
    case Scenario::DEVICE_RENUMBERED:
        originalId = insertRecord(music(folder + "/"), QStringLiteral("Song.logicx"), "999-2");
        QVERIFY(writeMarker(original, originalId, "999-2"));
        break;
    case Scenario::MARKER_UNKNOWN_RECORD_AT_LOCATION:
        originalId = insertRecord(music(folder + "/"), QStringLiteral("Song.logicx"), "1-1");
        QVERIFY(writeMarker(original, originalId + 100, "777-7"));
        break;
    case Scenario::MARKER_UNKNOWN_NO_RECORD:
        QVERIFY(writeMarker(original, 5, "777-7"));
        break;
    case Scenario::STORED_PATH_NO_PACKAGE:
        originalId = insertRecord(QStringLiteral("/nowhere/"), QStringLiteral("Broken"), "888-8");
        QVERIFY(writeMarker(original, originalId, "888-8"));
        break;
    case Scenario::MALFORMED_MARKER:
        QVERIFY(
            PackageFactory::writeFile(original + QStringLiteral("/Resources/Orvelle.plist"), "not a plist"));
        break;
    default:
        break;
    }

    m_harness->clearSignals();
    const QString changesSql = QStringLiteral("SELECT total_changes()");
    const qint64 changesBefore = CatalogueProbe::value(changesSql).toLongLong();
    const QString markerFile = package + QStringLiteral("/Resources/Orvelle.plist");
    const QDateTime markerWrittenBefore = QFileInfo(markerFile).lastModified();
    QVERIFY(check(package));
    // A package that agrees with its record and marker costs no write at all.
    const bool unchanged = scenario == Scenario::UNCHANGED;
    QCOMPARE(CatalogueProbe::value(changesSql).toLongLong() == changesBefore, unchanged);
    if (unchanged)
        QCOMPARE(QFileInfo(markerFile).lastModified(), markerWrittenBefore);
    QCOMPARE(MonitorHarness::projectCount(), records);
    const qint64 id = MonitorHarness::recordAt(package);
    QVERIFY(id > 0);
    QCOMPARE(id == originalId, sameRecord);
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT SUFID FROM projects WHERE project_id=%1").arg(id))
                 .toString(),
             sufidOf(package));
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT bpm FROM projects WHERE project_id=%1").arg(id))
                 .toDouble(),
             bpm);
    if (sameRecord)
        QCOMPARE(CatalogueProbe::value(
                     QStringLiteral("SELECT star_rating FROM projects WHERE project_id=%1").arg(id))
                     .toInt(),
                 4);
    const auto marker = Vorn::loadOrvellePlistDetails(Vorn::ProjectDetails(package));
    QVERIFY(marker);
    QCOMPARE(marker->first, id);
    QCOMPARE(QString::fromStdString(marker->second), sufidOf(package));
    if (scenario == Scenario::COPIED)
        QCOMPARE(MonitorHarness::recordAt(original), originalId);
    QCOMPARE(m_harness->searchSignals(),
             unchanged ? QStringList() : QStringList{QStringLiteral("projectsDbModified")});
    QCOMPARE(monitor().projectsBeingCheckedCount(), 0);
}

void TestPackageCheck::linkNamedLikeAPackageIsNeverCheckedNorWrittenThrough_data()
{
    QTest::addColumn<bool>("targetCatalogued");
    QTest::newRow("link to a catalogued package") << true;
    QTest::newRow("link to a package outside the folders") << false;
}

// A link "Alias.logicx" would take its target's identity: the target's record (rating, notes) would
// move onto the link, or a package outside every folder would be catalogued and get a marker.
void TestPackageCheck::linkNamedLikeAPackageIsNeverCheckedNorWrittenThrough()
{
    QFETCH(bool, targetCatalogued);

    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString target = targetCatalogued
                               ? PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song")).build()
                               : PackageFactory(outside.path(), QStringLiteral("Elsewhere")).build();
    QVERIFY(!target.isEmpty());
    qint64 targetId = 0;
    if (targetCatalogued) {
        QVERIFY(check(target));
        targetId = MonitorHarness::recordAt(target);
        QVERIFY(targetId > 0);
    }
    const QString link = music(QStringLiteral("Alias.logicx"));
    QVERIFY(QFile::link(target, link));

    m_harness->clearSignals();
    QVERIFY(m_harness->inject(
        {OrvelleTest::fileEvent(link, Vorn::EventFlag::ITEM_CREATED | Vorn::EventFlag::ITEM_IS_SYMLINK)}));
    QVERIFY(check(link));

    QCOMPARE(MonitorHarness::projectCount(), targetCatalogued ? 1 : 0);
    QCOMPARE(MonitorHarness::recordAt(link), 0);
    if (targetCatalogued)
        QCOMPARE(MonitorHarness::recordAt(target), targetId);
    else
        QVERIFY(!QFile::exists(target + QStringLiteral("/Resources/Orvelle.plist")));
    QCOMPARE(m_harness->searchSignals(), QStringList());
}

void TestPackageCheck::duplicateIdentitiesAreRecordedOnce()
{
    const QString song = PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song")).build();
    QVERIFY(!song.isEmpty());
    const QString sufid = sufidOf(song);
    const qint64 first = insertRecord(music(QStringLiteral("Band/")), QStringLiteral("Song.logicx"), sufid);
    const qint64 second = insertRecord(music(QStringLiteral("Old/")), QStringLiteral("Song.logicx"), sufid);
    const qint64 third = insertRecord(music(QStringLiteral("Older/")), QStringLiteral("Song.logicx"), sufid);

    for (int round = 0; round < 2; ++round) {
        QVERIFY(check(song));
        const QList<QVariantMap> pairs = CatalogueProbe::rows(
            QStringLiteral("SELECT first_project_id, second_project_id, reason FROM possible_duplicates "
                           "ORDER BY second_project_id"));
        QCOMPARE(pairs.size(), 2);
        QCOMPARE(pairs.at(0).value("first_project_id").toLongLong(), first);
        QCOMPARE(pairs.at(0).value("second_project_id").toLongLong(), second);
        QCOMPARE(pairs.at(1).value("second_project_id").toLongLong(), third);
        QCOMPARE(pairs.at(1).value("reason").toString(),
                 QStringLiteral("Identical filepath, project name, and extension."));
    }
    QCOMPARE(MonitorHarness::projectCount(), 3);
}

// The look-up reads its rows once, in order: a package whose first record already agrees with it
// and its marker must not end its check unchanged while a second record has its file identity.
void TestPackageCheck::duplicateOfARecordThatAgreesIsStillFound()
{
    const QString song = PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song")).build();
    QVERIFY(!song.isEmpty());
    QVERIFY(check(song));
    const qint64 first = MonitorHarness::recordAt(song);
    QVERIFY(first > 0);
    const qint64 second =
        insertRecord(music(QStringLiteral("Old/")), QStringLiteral("Song.logicx"), sufidOf(song));
    QVERIFY(second > first);

    QVERIFY(check(song));
    const QList<QVariantMap> pairs = CatalogueProbe::rows(
        QStringLiteral("SELECT first_project_id, second_project_id FROM possible_duplicates"));
    QCOMPARE(pairs.size(), 1);
    QCOMPARE(pairs.at(0).value("first_project_id").toLongLong(), first);
    QCOMPARE(pairs.at(0).value("second_project_id").toLongLong(), second);
}

void TestPackageCheck::untitledPackagesAreSkipped_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("records");
    QTest::newRow("Untitled 3") << "Untitled 3" << 0;
    QTest::newRow("My Untitled") << "My Untitled" << 1;
    QTest::newRow("untitled") << "untitled" << 1;
}

void TestPackageCheck::untitledPackagesAreSkipped()
{
    QFETCH(QString, name);
    QFETCH(int, records);
    const QString package = PackageFactory(music(QStringLiteral("Band")), name).build();
    QVERIFY(!package.isEmpty());
    monitor().directoryChanged(package, true);
    QCOMPARE(monitor().projectsBeingCheckedCount(), records);
    QVERIFY(check(package));
    QCOMPARE(MonitorHarness::projectCount(), records);
}

void TestPackageCheck::eventDuringACheckIsCheckedOnceMore()
{
    const QString package = PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song")).build();
    QVERIFY(!package.isEmpty());
    m_harness->clearSignals();
    // With the queue stopped, the first check reads the package and then waits for its look-up.
    Vorn::TaskManager::instance().stop();
    QVERIFY(TaskPump::waitUntil([] { return Vorn::TaskManager::instance().isStopped(); }));
    monitor().directoryChanged(package, true);
    QVERIFY(TaskPump::waitForIdle());
    // A save arrives after that read: its result must not be lost.
    QVERIFY(
        !PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song")).tempo(92.5).build().isEmpty());
    monitor().directoryChanged(package, true);
    QCOMPARE(monitor().projectsBeingCheckedCount(), 1);
    Vorn::TaskManager::instance().restart();
    QVERIFY(TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }));
    QVERIFY(TaskPump::waitForIdle());

    QCOMPARE(MonitorHarness::projectCount(), 1);
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT bpm FROM projects")).toDouble(), 92.5);
    QCOMPARE(m_harness->count(QStringLiteral("projectsDbModified")), 2);
}

// The package is read, then another takes its place before its record commits (no event tells of
// it). The marker is not written into the other package, and its place is left unresolved for the
// quiet-time search, so that the other package is catalogued with a marker of its own.
void TestPackageCheck::copyGivenARemovedPackagesIdentityGetsARecordOfItsOwn_data()
{
    QTest::addColumn<bool>("atTheSamePlace");
    QTest::newRow("removed package was elsewhere") << false;
    QTest::newRow("removed package was where the copy is") << true;
}

// The file system gives a removed package's identity to the next folder made: a copy made then
// took the removed package's record (its rating and notes), or kept it beside its own where it was
// put in the removed package's place. The copy gets a record of its own, the removed package's
// record gives up the identity, and goes where the copy took its place.
void TestPackageCheck::copyGivenARemovedPackagesIdentityGetsARecordOfItsOwn()
{
    QFETCH(bool, atTheSamePlace);
    const QString original = PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song")).build();
    QVERIFY(!original.isEmpty());
    QVERIFY(check(original));
    const qint64 originalId = MonitorHarness::recordAt(original);
    QVERIFY(originalId > 0);
    const QString copy = music(QStringLiteral("Band/Song copy.logicx"));
    QVERIFY(PackageFactory::copyTree(original, copy));
    const QString removedFolder =
        atTheSamePlace ? music(QStringLiteral("Band/")) : music(QStringLiteral("Gone/"));
    const qint64 removedId = insertRecord(removedFolder, QStringLiteral("Song copy.logicx"), sufidOf(copy));
    QVERIFY(removedId > 0);
    monitor().setQuietDelay(100);

    // The removal as the stream reports it; the copy's events follow.
    QVERIFY(m_harness->inject(
        {OrvelleTest::fileEvent(removedFolder + QStringLiteral("Song copy.logicx"),
                                Vorn::EventFlag::ITEM_REMOVED | Vorn::EventFlag::ITEM_IS_DIR)}));
    QVERIFY(check(copy));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().hasUnresolvedPlaces(); }));
    QVERIFY(TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }));
    QVERIFY(TaskPump::waitForIdle());

    const qint64 copyId = MonitorHarness::recordAt(copy);
    QVERIFY(copyId != originalId && copyId != removedId);
    QCOMPARE(MonitorHarness::recordAt(original), originalId);
    QCOMPARE(CatalogueProbe::value(
                 QStringLiteral("SELECT count(*) FROM projects WHERE SUFID=%1").arg(quoted(sufidOf(copy))))
                 .toInt(),
             1);
    const QVariant removedSufid = CatalogueProbe::value(
        QStringLiteral("SELECT SUFID FROM projects WHERE project_id=%1").arg(removedId));
    if (atTheSamePlace)
        QCOMPARE(CatalogueProbe::value(
                     QStringLiteral("SELECT count(*) FROM projects WHERE project_id=%1").arg(removedId))
                     .toInt(),
                 0);
    else
        QVERIFY(removedSufid.isNull());
    QCOMPARE(MonitorHarness::projectCount(), atTheSamePlace ? 2 : 3);
}

void TestPackageCheck::packageBornAfterItsRecordNeverTakesIt_data()
{
    QTest::addColumn<Reuse>("reuse");
    QTest::addColumn<bool>("takesTheRecord");
    QTest::newRow("new project made elsewhere") << Reuse::NEW_PROJECT_ELSEWHERE << false;
    QTest::newRow("new project made in its place") << Reuse::NEW_PROJECT_IN_ITS_PLACE << false;
    QTest::newRow("restored from a backup, with its marker") << Reuse::RESTORED_WITH_ITS_MARKER << true;
    QTest::newRow("the package itself, its marker lost") << Reuse::SAME_PACKAGE_MARKER_LOST << true;
}

// The file system gives a removed package's device and inode to the next folder made: a new project
// made then, in the removed package's place or elsewhere, took its record with the user's rating and
// notes. The record holds the birth time of its package: another one, without the record's marker,
// is no proof of the package, which gets a record of its own; the removed package's record keeps
// what the user gave it, and goes only where the new one took its place.
void TestPackageCheck::packageBornAfterItsRecordNeverTakesIt()
{
    QFETCH(Reuse, reuse);
    QFETCH(bool, takesTheRecord);
    const QString band = music(QStringLiteral("Band/"));
    const QString package = PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song")).build();
    QVERIFY(!package.isEmpty());
    const Vorn::SystemUniqueFileID identity = Vorn::ProjectDetails(package).sufid;
    if (identity.birth == 0)
        QSKIP("The file system of the temporary folder keeps no birth times");
    // The removed package's record, as if the file system had given its number to this package.
    const QString recordedFolder =
        reuse == Reuse::NEW_PROJECT_ELSEWHERE ? music(QStringLiteral("Gone/")) : band;
    const qint64 recordId = insertRecord(recordedFolder, QStringLiteral("Song.logicx"), identity.toString());
    const bool samePackage = reuse == Reuse::SAME_PACKAGE_MARKER_LOST;
    QVERIFY(CatalogueProbe::exec(
        QStringLiteral("UPDATE projects SET birth_time=%1, notes='keep' WHERE project_id=%2")
            .arg(QString::number(samePackage ? identity.birth : identity.birth - 1000),
                 QString::number(recordId))));
    if (reuse == Reuse::RESTORED_WITH_ITS_MARKER)
        QVERIFY(writeMarker(package, recordId, identity.toString().toStdString()));
    monitor().setQuietDelay(100);

    QVERIFY(check(package));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().hasUnresolvedPlaces(); }));
    QVERIFY(TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }));
    QVERIFY(TaskPump::waitForIdle());

    const qint64 id = MonitorHarness::recordAt(package);
    QCOMPARE(id == recordId, takesTheRecord);
    QCOMPARE(
        CatalogueProbe::value(QStringLiteral("SELECT star_rating FROM projects WHERE project_id=%1").arg(id))
            .toInt(),
        takesTheRecord ? 4 : 0);
    QCOMPARE(
        CatalogueProbe::value(
            QStringLiteral("SELECT count(*) FROM projects WHERE SUFID=%1").arg(quoted(identity.toString())))
            .toInt(),
        1);
    QCOMPARE(
        CatalogueProbe::value(QStringLiteral("SELECT birth_time FROM projects WHERE project_id=%1").arg(id))
            .toULongLong(),
        identity.birth);
    const auto marker = Vorn::loadOrvellePlistDetails(Vorn::ProjectDetails(package));
    QVERIFY(marker);
    QCOMPARE(marker->first, id);
    if (takesTheRecord)
        return;
    // Kept, with what the user gave it, unless the new project took its place.
    const QList<QVariantMap> removed = CatalogueProbe::rows(
        QStringLiteral("SELECT SUFID, notes FROM projects WHERE project_id=%1").arg(recordId));
    QCOMPARE(removed.size(), reuse == Reuse::NEW_PROJECT_IN_ITS_PLACE ? 0 : 1);
    if (!removed.isEmpty()) {
        QVERIFY(removed.constFirst().value(QStringLiteral("SUFID")).isNull());
        QCOMPARE(removed.constFirst().value(QStringLiteral("notes")).toString(), QStringLiteral("keep"));
    }
}

// A copy made while its original was away took the original's record at the start (a move made by
// copying is a fair reading then). When the original came back, carrying the record's marker and
// the identity the record held, it was inserted as new, with no rating: the record stayed with the
// copy. It goes back to the original, and the copy gets a record of its own.
void TestPackageCheck::originalBackFromAwayTakesItsRecordBackFromACopy()
{
    QTemporaryDir away;
    QVERIFY(away.isValid());
    const QString original = PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song")).build();
    QVERIFY(!original.isEmpty());
    QVERIFY(check(original));
    const qint64 originalId = MonitorHarness::recordAt(original);
    QVERIFY(originalId > 0);
    QVERIFY(CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=4, notes='keep'")));
    const QString copy = music(QStringLiteral("Other/Song copy.logicx"));
    QVERIFY(PackageFactory::copyTree(original, copy));
    const QString awayPlace = away.filePath(QStringLiteral("Song.logicx"));
    QVERIFY(QDir().rename(original, awayPlace));
    if (Vorn::ProjectDetails(copy).sufid.birth == 0)
        QSKIP("The file system of the temporary folder keeps no birth times");
    monitor().setQuietDelay(100);

    // As at a start: the copy is all there is of the project.
    QVERIFY(check(copy));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().hasUnresolvedPlaces(); }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(MonitorHarness::recordAt(copy), originalId);

    const QString back = music(QStringLiteral("Band/Song back.logicx"));
    QVERIFY(QDir().rename(awayPlace, back));
    QVERIFY(check(back));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().hasUnresolvedPlaces(); }));
    QVERIFY(TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }));
    QVERIFY(TaskPump::waitForIdle());

    QCOMPARE(MonitorHarness::recordAt(back), originalId);
    QCOMPARE(CatalogueProbe::value(
                 QStringLiteral("SELECT notes FROM projects WHERE project_id=%1").arg(originalId))
                 .toString(),
             QStringLiteral("keep"));
    const qint64 copyId = MonitorHarness::recordAt(copy);
    QVERIFY(copyId > 0 && copyId != originalId);
    QCOMPARE(MonitorHarness::projectCount(), 2);
    for (const QString& package : {back, copy}) {
        const auto marker = Vorn::loadOrvellePlistDetails(Vorn::ProjectDetails(package));
        QVERIFY(marker);
        QCOMPARE(marker->first, MonitorHarness::recordAt(package));
        QCOMPARE(QString::fromStdString(marker->second), sufidOf(package));
    }
}

void TestPackageCheck::packageSwappedBeforeItsMarkerIsLookedAtAgain()
{
    const QString package = PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song")).build();
    const QString other =
        PackageFactory(music(QStringLiteral("Other")), QStringLiteral("Song")).tempo(92.5).build();
    QVERIFY(!package.isEmpty() && !other.isEmpty());
    const std::string firstSufid = sufidOf(package).toStdString();
    monitor().setQuietDelay(100);
    Vorn::TaskManager::instance().stop();
    QVERIFY(TaskPump::waitUntil([] { return Vorn::TaskManager::instance().isStopped(); }));
    monitor().directoryChanged(package, true);
    // Read, and waiting for its look-up.
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(monitor().readAheadLimit().taken(), 1);

    QVERIFY(QDir().rename(package, music(QStringLiteral("Band/Song moved.logicx"))));
    QVERIFY(QDir().rename(other, package));
    const std::string otherSufid = sufidOf(package).toStdString();
    QVERIFY(otherSufid != firstSufid);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Could not write Orvelle.plist: .* is no longer the package"));
    Vorn::TaskManager::instance().restart();

    // The quiet-time search: the package now there gets a marker with its own identity.
    QVERIFY(TaskPump::waitUntil([&] { return markerSufidOf(package) == otherSufid; }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(markerSufidOf(package), otherSufid);
}

void TestPackageCheck::packageReplacedAfterTheWalkListedItEndsRight_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("another package in its place") << true;
    QTest::newRow("removed") << false;
}

// The walk takes a package's identity from its folder's listing. The package is moved away (no
// event tells of it) after that listing and before its check reads it, and another may take its
// place: the search still ends, no marker names the other package by the identity listed, and
// once quiet the other package is catalogued at the place with its own identity and values.
void TestPackageCheck::packageReplacedAfterTheWalkListedItEndsRight()
{
    QFETCH(bool, replaced);
    const QString package = PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song")).build();
    const QString other =
        PackageFactory(m_roots->filePath(QStringLiteral("Elsewhere")), QStringLiteral("Song"))
            .tempo(92.5)
            .build();
    QVERIFY(!package.isEmpty() && !other.isEmpty());
    monitor().setQuietDelay(100);
    // No reader reads a package until the walk is over.
    monitor().readAheadLimit().setLimit(0);
    m_harness->clearSignals();
    monitor().searchForProjects();
    QVERIFY(TaskPump::waitUntil(
        [this] { return !monitor().isSearchWalking() && monitor().projectsBeingCheckedCount() == 1; }));

    QVERIFY(QDir().rename(package, m_roots->filePath(QStringLiteral("Away.logicx"))));
    if (replaced)
        QVERIFY(QDir().rename(other, package));
    monitor().readAheadLimit().setLimit(Vorn::ProjectMonitor::defaultReadAhead);
    QVERIFY(TaskPump::waitUntil(
        [this] { return m_harness->count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1; }));

    if (!replaced) {
        QVERIFY(TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(MonitorHarness::projectCount(), 0);
        return;
    }
    // The quiet-time search: one record, with the identity of the package now at the place,
    // named by its marker.
    const QString otherSufid = sufidOf(package);
    QVERIFY(TaskPump::waitUntil([&] { return markerSufidOf(package) == otherSufid.toStdString(); }));
    QVERIFY(TaskPump::waitForIdle());
    const QString ofOther = QStringLiteral(" FROM projects WHERE SUFID = %1").arg(quoted(otherSufid));
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT count(*)") + ofOther).toInt(), 1);
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT bpm") + ofOther).toDouble(), 92.5);
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT filepath || filename") + ofOther).toString(),
             package);
}

void TestPackageCheck::everyFailureEndsTheCheckAndTheSearch_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("records");
    QTest::newRow("package unreadable") << Failure::PACKAGE_UNREADABLE << 0;
    QTest::newRow("look-up fails") << Failure::LOOKUP_FAILS << 0;
    QTest::newRow("insert fails") << Failure::INSERT_FAILS << 0;
    QTest::newRow("update fails") << Failure::UPDATE_FAILS << 1;
    QTest::newRow("queue stopped") << Failure::QUEUE_STOPPED << 1;
}

void TestPackageCheck::everyFailureEndsTheCheckAndTheSearch()
{
    QFETCH(Failure, failure);
    QFETCH(int, records);

    PackageFactory factory(music(QStringLiteral("Band")), QStringLiteral("Song"));
    if (failure == Failure::PACKAGE_UNREADABLE)
        factory.noInformationFile();
    const QString package = factory.build();
    QVERIFY(!package.isEmpty());
    switch (failure) {
    case Failure::LOOKUP_FAILS:
        QVERIFY(CatalogueProbe::exec(QStringLiteral("ALTER TABLE projects RENAME TO projects_away")));
        break;
    case Failure::INSERT_FAILS:
        QVERIFY(CatalogueProbe::exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        break;
    case Failure::UPDATE_FAILS:
        QVERIFY(check(package));
        QVERIFY(CatalogueProbe::exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE UPDATE ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        break;
    default:
        break;
    }

    m_harness->clearSignals();
    if (failure == Failure::QUEUE_STOPPED)
        Vorn::TaskManager::instance().pause();
    monitor().searchForProjects();
    if (failure == Failure::QUEUE_STOPPED) {
        // The walk queues the check, then the queue stops before it runs.
        QVERIFY(TaskPump::waitUntil([this] { return !monitor().isSearchWalking(); }));
        QCOMPARE(monitor().projectsBeingCheckedCount(), 1);
        Vorn::TaskManager::instance().stop();
    }
    QVERIFY(TaskPump::waitUntil(
        [this] { return m_harness->count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1; }));
    QVERIFY(!monitor().isSearchInProgress());
    if (failure == Failure::QUEUE_STOPPED)
        Vorn::TaskManager::instance().restart();
    QVERIFY(TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }));
    QVERIFY(TaskPump::waitForIdle());
    if (failure == Failure::LOOKUP_FAILS)
        QVERIFY(CatalogueProbe::exec(QStringLiteral("ALTER TABLE projects_away RENAME TO projects")));
    QCOMPARE(MonitorHarness::projectCount(), records);

    // The package is free again: the next event checks it afresh.
    CatalogueProbe::exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
    if (failure != Failure::PACKAGE_UNREADABLE) {
        QVERIFY(check(package));
        QCOMPARE(MonitorHarness::projectCount(), 1);
    }
}

void TestPackageCheck::readersWaitForRoomWhileLookUpsWait_data()
{
    QTest::addColumn<bool>("shutDownWhileWaiting");
    QTest::newRow("queue restarts") << false;
    QTest::newRow("monitor shuts down") << true;
}

// A held queue used to leave every read package in memory; readers now wait for room, and never at
// exit.
void TestPackageCheck::readersWaitForRoomWhileLookUpsWait()
{
    QFETCH(bool, shutDownWhileWaiting);
    constexpr int packages = 10;
    constexpr int room = 3;
    QStringList paths;
    for (int i = 0; i < packages; ++i) {
        paths << PackageFactory(music(QStringLiteral("Band")), QStringLiteral("Song %1").arg(i)).build();
        QVERIFY(!paths.constLast().isEmpty());
    }
    monitor().readAheadLimit().setLimit(room);
    Vorn::TaskManager::instance().stop();
    QVERIFY(TaskPump::waitUntil([] { return Vorn::TaskManager::instance().isStopped(); }));
    for (const QString& path : std::as_const(paths))
        monitor().directoryChanged(path, true);
    QTRY_COMPARE_WITH_TIMEOUT(monitor().readAheadLimit().taken(), room, 15000);
    QCOMPARE(monitor().projectsBeingCheckedCount(), packages);

    if (shutDownWhileWaiting)
        monitor().shutdown(); // returns although readers wait for room
    Vorn::TaskManager::instance().restart();
    QVERIFY(TaskPump::waitUntil([] { return MonitorHarness::projectCount() == packages; }));
    QVERIFY(TaskPump::waitForIdle());
    if (!shutDownWhileWaiting) {
        QVERIFY(TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }));
        QCOMPARE(monitor().readAheadLimit().taken(), 0);
    }
}

ORVELLE_TEST_MAIN(TestPackageCheck)
#include "tst_packagecheck.moc"
