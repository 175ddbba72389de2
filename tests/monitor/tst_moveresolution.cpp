#include <QDir>
#include <QTest>

#include "monitor/projectmonitor.h"
#include "platform/fileeventflags.h"
#include "projects/orvelleplist.h"
#include "projects/projectdetails.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/monitorharness.h"
#include "support/monitorroot.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::CatalogueProbe;
using OrvelleTest::dirRenamed;
using OrvelleTest::fileEvent;
using OrvelleTest::MonitorHarness;
using OrvelleTest::MonitorRoot;
using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;
namespace Flag = Vorn::EventFlag;

namespace {

enum class PackageMove
{
    RENAMED,
    RENAMED_AND_BACK,
    RENAMED_THEN_DELETED,
    MOVED_IN_FROM_OUTSIDE,
    LOST_ITS_EXTENSION,
    RENAMED_WITH_ITS_FOLDER,
};

quint64 inodeOf(const QString& path)
{
    return Vorn::ProjectDetails(path).sufid.inode;
}

// Renames on disk and returns the two events the stream reports for it, old path first.
Vorn::FileEventBatch renamed(const QString& from, const QString& to)
{
    const quint64 inode = inodeOf(from);
    if (!QDir().rename(from, to))
        return {};
    return {fileEvent(from, dirRenamed, inode), fileEvent(to, dirRenamed, inode)};
}

} // namespace

Q_DECLARE_METATYPE(PackageMove)

class TestMoveResolution : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void folderRenameMovesOnlyRecordsUnderThatExactFolder_data();
    void folderRenameMovesOnlyRecordsUnderThatExactFolder();
    void packageHistoryFollowsThePackage_data();
    void packageHistoryFollowsThePackage();
    void everyIdStaysWithItsOwnPackage_data();
    void everyIdStaysWithItsOwnPackage();
    void copyReportedBeforeItsOriginalsMoveLeavesTheRecordAlone();
    void copiesAtBothPlacesLeaveTheRecordWhereItsMarkerIs();
    void folderInARenamedAndRemovedPackagesNumberTakesItsPackagesAlong();
    void moveOfAReusedNumberNeverTakesARecordToAnotherPackage();

private:
    QString music(const QString& relative = {}) const { return m_root->music(relative); }
    Vorn::ProjectMonitor& monitor() const { return m_root->monitor(); }
    // Builds the package at Music/<relative>.logicx and catalogues it; returns its record id.
    qint64 catalogued(const QString& relative);
    bool settle();
    void verifyRecordFollowed(qint64 id, const QString& package);

    std::unique_ptr<MonitorRoot> m_root;
};

void TestMoveResolution::initTestCase()
{
    OrvelleTest::AlertSink::install();
    QVERIFY(CatalogueProbe::initialise());
}

void TestMoveResolution::init()
{
    m_root = MonitorRoot::prepare();
    QVERIFY(m_root);
    QVERIFY(m_root->harness().createMonitor());
}

void TestMoveResolution::cleanup()
{
    m_root.reset();
}

bool TestMoveResolution::settle()
{
    return TaskPump::waitUntil([this] { return monitor().projectsBeingCheckedCount() == 0; }) &&
           TaskPump::waitForIdle();
}

qint64 TestMoveResolution::catalogued(const QString& relative)
{
    const QString path = music(relative);
    const QString package = PackageFactory(QFileInfo(path).path(), QFileInfo(path).fileName()).build();
    if (package.isEmpty())
        return 0;
    monitor().directoryChanged(package, false);
    if (!settle())
        return 0;
    return MonitorHarness::recordAt(package);
}

// The record keeps its id and user columns, carries the package's place and identity, and the
// package's marker names it.
void TestMoveResolution::verifyRecordFollowed(qint64 id, const QString& package)
{
    QCOMPARE(MonitorHarness::recordAt(package), id);
    const Vorn::ProjectDetails details(package);
    const QVariantMap row =
        CatalogueProbe::rows(
            QStringLiteral("SELECT name, SUFID, star_rating FROM projects WHERE project_id=%1").arg(id))
            .value(0);
    QCOMPARE(row.value("name").toString(), details.name);
    QCOMPARE(row.value("SUFID").toString(), details.sufid.toString());
    QCOMPARE(row.value("star_rating").toInt(), 4);
    const auto marker = Vorn::loadOrvellePlistDetails(details);
    QVERIFY(marker);
    QCOMPARE(marker->first, id);
}

void TestMoveResolution::folderRenameMovesOnlyRecordsUnderThatExactFolder_data()
{
    QTest::addColumn<QString>("oldFolder");
    QTest::addColumn<QString>("newFolder");
    QTest::addColumn<QStringList>("inside");   // packages under the renamed folder
    QTest::addColumn<QStringList>("siblings"); // packages elsewhere, each at its recorded place
    // A record whose package left its place for the spot a prefix rewrite would compute.
    QTest::addColumn<QString>("staleRecord");
    QTest::addColumn<QString>("staleDisk");

    QTest::newRow("nested folders") << "Rock"
                                    << "Metal" << QStringList{"A", "Sub/B", "Sub/Deeper/C"}
                                    << QStringList{"Rockabilly/D", "rock/E"} << QString() << QString();
    QTest::newRow("sibling sharing the prefix")
        << "Rock"
        << "Metal" << QStringList{"A"} << QStringList{} << "Rockabilly/S"
        << "Metalabilly/S";
    QTest::newRow("other case") << "Rock"
                                << "Metal" << QStringList{"A"} << QStringList{} << "rock/S"
                                << "Metal/S";
    QTest::newRow("percent sign") << "50%"
                                  << "Half" << QStringList{"A"} << QStringList{"50x/B", "50%2 mix/C"}
                                  << QString() << QString();
    QTest::newRow("underscore") << "a_b"
                                << "ab" << QStringList{"A"} << QStringList{"aXb/B"} << QString() << QString();
    QTest::newRow("backslash") << "a\\b"
                               << "ab" << QStringList{"A"} << QStringList{"a\\bc/B"} << QString()
                               << QString();
    // No component ends with the extension: a folder, whose history must not pass for a package's.
    QTest::newRow("extension inside the name")
        << "Old.logicx backups"
        << "Archive" << QStringList{"A", "Sub/B"} << QStringList{} << QString() << QString();
    QTest::newRow("quotes") << "it's"
                            << "it''s" << QStringList{"A"} << QStringList{"it's more/B"} << QString()
                            << QString();
}

void TestMoveResolution::folderRenameMovesOnlyRecordsUnderThatExactFolder()
{
    QFETCH(QString, oldFolder);
    QFETCH(QString, newFolder);
    QFETCH(QStringList, inside);
    QFETCH(QStringList, siblings);
    QFETCH(QString, staleRecord);
    QFETCH(QString, staleDisk);

    QList<qint64> insideIds;
    for (const QString& package : inside) {
        insideIds.append(catalogued(oldFolder + QLatin1Char('/') + package));
        QVERIFY(insideIds.last() > 0);
    }
    QList<qint64> siblingIds;
    for (const QString& package : siblings) {
        siblingIds.append(catalogued(package));
        QVERIFY(siblingIds.last() > 0);
    }
    qint64 staleId = 0;
    if (!staleRecord.isEmpty()) {
        staleId = catalogued(staleRecord);
        QVERIFY(staleId > 0);
    }
    QVERIFY(CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=4")));
    // Markers are written anew by the move.
    for (const QString& package : inside)
        QVERIFY(
            QFile::remove(music(oldFolder + QLatin1Char('/') + package + ".logicx/Resources/Orvelle.plist")));
    m_root->harness().clearSignals();

    const Vorn::FileEventBatch events = renamed(music(oldFolder), music(newFolder));
    QVERIFY(!events.isEmpty());
    if (staleId > 0) {
        QVERIFY(QDir().mkpath(QFileInfo(music(staleDisk)).path()));
        QVERIFY(QDir().rename(music(staleRecord + ".logicx"), music(staleDisk + ".logicx")));
    }
    QVERIFY(m_root->harness().inject(events));
    // Its look-ups are queued: the folder's history is done with.
    QCOMPARE(monitor().changedPathsCount(), 0);
    QVERIFY(settle());

    for (int i = 0; i < inside.size(); ++i)
        verifyRecordFollowed(insideIds.at(i), music(newFolder + QLatin1Char('/') + inside.at(i) + ".logicx"));
    for (int i = 0; i < siblings.size(); ++i)
        QCOMPARE(MonitorHarness::recordAt(music(siblings.at(i) + ".logicx")), siblingIds.at(i));
    if (staleId > 0)
        QCOMPARE(MonitorHarness::recordAt(music(staleRecord + ".logicx")), staleId);
    QCOMPARE(m_root->harness().count(QStringLiteral("projectsDbModified")), inside.size());
    QCOMPARE(MonitorHarness::projectCount(), inside.size() + siblings.size() + (staleId > 0 ? 1 : 0));
}

void TestMoveResolution::packageHistoryFollowsThePackage_data()
{
    QTest::addColumn<PackageMove>("move");
    QTest::addColumn<QString>("finalPackage"); // relative to Music; empty when the record stays
    QTest::addColumn<int>("openHistories");

    QTest::newRow("renamed in place") << PackageMove::RENAMED << "Band/New" << 0;
    QTest::newRow("renamed and back") << PackageMove::RENAMED_AND_BACK << "" << 0;
    QTest::newRow("renamed, then deleted") << PackageMove::RENAMED_THEN_DELETED << "" << 1;
    QTest::newRow("moved in from outside") << PackageMove::MOVED_IN_FROM_OUTSIDE << "Band/Outsider" << 0;
    QTest::newRow("lost its extension") << PackageMove::LOST_ITS_EXTENSION << "" << 0;
    QTest::newRow("renamed with its folder") << PackageMove::RENAMED_WITH_ITS_FOLDER << "Metal/New" << 0;
}

void TestMoveResolution::packageHistoryFollowsThePackage()
{
    QFETCH(PackageMove, move);
    QFETCH(QString, finalPackage);
    QFETCH(int, openHistories);

    const qint64 id = catalogued(QStringLiteral("Band/Song"));
    QVERIFY(id > 0);
    QVERIFY(CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=4")));
    const QString song = music(QStringLiteral("Band/Song.logicx"));
    QVERIFY(QFile::remove(song + QStringLiteral("/Resources/Orvelle.plist")));
    Vorn::FileEventBatch events;
    switch (move) {
    case PackageMove::RENAMED:
        events = renamed(song, music(QStringLiteral("Band/New.logicx")));
        break;
    case PackageMove::RENAMED_AND_BACK:
        events = renamed(song, music(QStringLiteral("Band/Tmp.logicx")));
        events += renamed(music(QStringLiteral("Band/Tmp.logicx")), song);
        break;
    case PackageMove::RENAMED_THEN_DELETED:
        events = renamed(song, music(QStringLiteral("Band/New.logicx")));
        QVERIFY(QDir(music(QStringLiteral("Band/New.logicx"))).removeRecursively());
        break;
    case PackageMove::MOVED_IN_FROM_OUTSIDE: {
        const QString outside = PackageFactory(m_root->path(), QStringLiteral("Outsider")).build();
        QVERIFY(!outside.isEmpty());
        const Vorn::FileEventBatch pair = renamed(outside, music(QStringLiteral("Band/Outsider.logicx")));
        QCOMPARE(pair.size(), 2);
        events = {pair.at(1)};
        break;
    }
    case PackageMove::LOST_ITS_EXTENSION:
        events = renamed(song, music(QStringLiteral("Band/Song")));
        break;
    case PackageMove::RENAMED_WITH_ITS_FOLDER:
        events = renamed(music(QStringLiteral("Band")), music(QStringLiteral("Metal")));
        events +=
            renamed(music(QStringLiteral("Metal/Song.logicx")), music(QStringLiteral("Metal/New.logicx")));
        break;
    }
    QVERIFY(!events.isEmpty());
    m_root->harness().clearSignals();
    QVERIFY(m_root->harness().inject(events));
    QVERIFY(settle());

    QCOMPARE(monitor().changedPathsCount(), openHistories);
    if (move == PackageMove::MOVED_IN_FROM_OUTSIDE) {
        QCOMPARE(MonitorHarness::projectCount(), 2);
        QVERIFY(MonitorHarness::recordAt(music(finalPackage + ".logicx")) > 0);
        QCOMPARE(m_root->harness().count(QStringLiteral("projectsDbModified")), 1);
    } else if (finalPackage.isEmpty()) {
        QCOMPARE(MonitorHarness::recordAt(song), id);
        QCOMPARE(m_root->harness().count(QStringLiteral("projectsDbModified")), 0);
    } else {
        verifyRecordFollowed(id, music(finalPackage + ".logicx"));
        QCOMPARE(m_root->harness().count(QStringLiteral("projectsDbModified")), 1);
    }
    // The next batch is handled as usual.
    QVERIFY(m_root->harness().inject(
        {fileEvent(music(QStringLiteral("notes.txt")), Flag::ITEM_MODIFIED, 0, 90000)}));
    // Stored once the places the move left are searched and what was written has committed.
    QVERIFY(TaskPump::waitUntil(
        [] { return MonitorHarness::setting(QStringLiteral("lastEventId")).toULongLong() == 90000; }));
}

void TestMoveResolution::everyIdStaysWithItsOwnPackage_data()
{
    QTest::addColumn<bool>("swap"); // otherwise: moved, then copied back to where it was
    QTest::newRow("two names swapped") << true;
    QTest::newRow("moved, then copied back") << false;
}

// Something at a record's old place is not proof that the record's package stayed: another package
// may have taken the name. Each record must stay with the package whose file identity it holds.
void TestMoveResolution::everyIdStaysWithItsOwnPackage()
{
    QFETCH(bool, swap);
    const qint64 first = catalogued(QStringLiteral("Band/A"));
    const qint64 second = swap ? catalogued(QStringLiteral("Band/B")) : 0;
    QVERIFY(first > 0);
    QVERIFY(!swap || second > 0);
    QVERIFY(CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=4")));
    const QString a = music(QStringLiteral("Band/A.logicx"));
    const QString b = music(QStringLiteral("Band/B.logicx"));
    const QString moved = music(QStringLiteral("Other/A.logicx"));

    Vorn::FileEventBatch events;
    if (swap) {
        const QString tmp = music(QStringLiteral("Band/tmp.logicx"));
        events = renamed(a, tmp);
        events += renamed(b, a);
        events += renamed(tmp, b);
    } else {
        QVERIFY(QDir().mkpath(music(QStringLiteral("Other"))));
        events = renamed(a, moved);
        // The copy carries the original's marker, which names the original's record.
        QVERIFY(PackageFactory::copyTree(moved, a));
        events += fileEvent(a + QStringLiteral("/Alternatives/000/ProjectData"), Flag::ITEM_MODIFIED);
    }
    QCOMPARE(events.size(), swap ? 6 : 3);
    QVERIFY(m_root->harness().inject(events));
    QVERIFY(settle());

    if (swap) {
        verifyRecordFollowed(first, b);
        verifyRecordFollowed(second, a);
        QCOMPARE(MonitorHarness::projectCount(), 2);
    } else {
        verifyRecordFollowed(first, moved);
        const qint64 copy = MonitorHarness::recordAt(a);
        QVERIFY(copy > 0 && copy != first);
        QCOMPARE(MonitorHarness::projectCount(), 2);
    }
}

// A copy checked while its original's record still named the place the original had left (the
// folder rename not reported yet) took that record over: the original then came back under a new
// record without the user's rating and notes.
void TestMoveResolution::copyReportedBeforeItsOriginalsMoveLeavesTheRecordAlone()
{
    const qint64 id = catalogued(QStringLiteral("Band/A"));
    QVERIFY(id > 0);
    QVERIFY(CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=4")));
    // The copy carries the original's marker; then the folder of both is renamed.
    QVERIFY(PackageFactory::copyTree(music(QStringLiteral("Band/A.logicx")),
                                     music(QStringLiteral("Band/C.logicx"))));
    const Vorn::FileEventBatch folderRenamed =
        renamed(music(QStringLiteral("Band")), music(QStringLiteral("Band 2")));
    QVERIFY(!folderRenamed.isEmpty());
    const QString original = music(QStringLiteral("Band 2/A.logicx"));
    const QString copy = music(QStringLiteral("Band 2/C.logicx"));

    // Nothing is searched again before the rename is reported.
    monitor().setQuietDelay(600000);
    QVERIFY(m_root->harness().inject(
        {fileEvent(copy + QStringLiteral("/Alternatives/000/ProjectData"), Flag::ITEM_CREATED)}));
    QVERIFY(settle());
    QCOMPARE(MonitorHarness::recordAt(original), qint64(0));
    QVERIFY(m_root->harness().inject(folderRenamed));
    monitor().setQuietDelay(100);

    QVERIFY(TaskPump::waitUntil([&] { return MonitorHarness::recordAt(copy) > 0; }));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().hasUnresolvedPlaces(); }));
    QVERIFY(settle());
    verifyRecordFollowed(id, original);
    QVERIFY(MonitorHarness::recordAt(copy) != id);
    QCOMPARE(MonitorHarness::projectCount(), 2);
}

// A package moved on, a copy of it put back at its old place and another put in place of the
// moved one: neither place holds the record's file identity, and only the marker at the old place,
// read on a package reader, tells that the record stays there. It keeps its id and the user's
// rating; the other copy gets a record of its own.
void TestMoveResolution::copiesAtBothPlacesLeaveTheRecordWhereItsMarkerIs()
{
    const qint64 id = catalogued(QStringLiteral("Band/A"));
    QVERIFY(id > 0);
    QVERIFY(CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=4")));
    const QString a = music(QStringLiteral("Band/A.logicx"));
    const QString moved = music(QStringLiteral("Other/A.logicx"));
    const QString aside = music(QStringLiteral("Other/aside"));
    QVERIFY(QDir().mkpath(music(QStringLiteral("Other"))));
    Vorn::FileEventBatch events = renamed(a, moved);
    QVERIFY(!events.isEmpty());
    // Both copies carry the original's marker; the original goes.
    QVERIFY(PackageFactory::copyTree(moved, a));
    QVERIFY(PackageFactory::copyTree(moved, aside));
    QVERIFY(QDir(moved).removeRecursively());
    QVERIFY(QDir().rename(aside, moved));
    QVERIFY(m_root->harness().inject(events));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().hasUnresolvedPlaces(); }));
    QVERIFY(settle());

    QCOMPARE(MonitorHarness::recordAt(a), id);
    const qint64 other = MonitorHarness::recordAt(moved);
    QVERIFY(other > 0 && other != id);
    QCOMPARE(MonitorHarness::projectCount(), 2);
}

// The stream hands out the inode of a package renamed and then removed for the folder made next: the
// folder's move joined the package's rename history and was dropped as a package that had lost its
// extension, so the records of the packages moved into the folder kept its old place for good.
void TestMoveResolution::folderInARenamedAndRemovedPackagesNumberTakesItsPackagesAlong()
{
    QList<qint64> ids;
    for (const QString name : {"P0", "P1", "P2", "P3"}) {
        ids.append(catalogued(QStringLiteral("Band/") + name));
        QVERIFY(ids.last() > 0);
    }
    QVERIFY(CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=4")));
    const QString first = music(QStringLiteral("Band/P0.logicx"));
    const quint64 freed = inodeOf(first);
    Vorn::FileEventBatch events = renamed(first, music(QStringLiteral("Band/P0r.logicx")));
    QVERIFY(QDir(music(QStringLiteral("Band/P0r.logicx"))).removeRecursively());
    const QString sub = music(QStringLiteral("Band/Sub"));
    QVERIFY(QDir().mkpath(sub));
    for (const QString name : {"P1", "P2", "P3"})
        events += renamed(music(QStringLiteral("Band/%1.logicx").arg(name)),
                          music(QStringLiteral("Band/Sub/%1.logicx").arg(name)));
    QCOMPARE(events.size(), 8);
    QVERIFY(m_root->harness().inject(events));
    QVERIFY(settle());

    const QString moved = music(QStringLiteral("Other/Moved"));
    QVERIFY(QDir().mkpath(music(QStringLiteral("Other"))));
    QVERIFY(QDir().rename(sub, moved));
    QVERIFY(
        m_root->harness().inject({fileEvent(sub, dirRenamed, freed), fileEvent(moved, dirRenamed, freed)}));
    QVERIFY(settle());
    for (int i = 1; i < 4; ++i)
        verifyRecordFollowed(ids.at(i), moved + QStringLiteral("/P%1.logicx").arg(i));
}

// A history of one inode that holds a removed package and, later, a new one the file system gave
// the number to (as a record of packages seen answers where the disk keeps no birth times): the
// record of the removed package was moved onto the new one, with the user's rating and notes.
void TestMoveResolution::moveOfAReusedNumberNeverTakesARecordToAnotherPackage()
{
    const qint64 id = catalogued(QStringLiteral("Band/Old"));
    QVERIFY(id > 0);
    QVERIFY(QDir(music(QStringLiteral("Band/Old.logicx"))).removeRecursively());
    const QString made = PackageFactory(music(QStringLiteral("Band")), QStringLiteral("New")).build();
    QVERIFY(!made.isEmpty());
    const Vorn::SystemUniqueFileID identity = Vorn::ProjectDetails(made).sufid;
    if (identity.birth == 0)
        QSKIP("The file system of the temporary folder keeps no birth times");
    // As if the file system had given the removed package's number to the new one.
    QVERIFY(CatalogueProbe::exec(
        QStringLiteral("UPDATE projects SET star_rating=4, SUFID='%1' WHERE project_id=%2")
            .arg(identity.toString(), QString::number(id))));
    monitor().setQuietDelay(100);

    QVERIFY(m_root->harness().inject(
        {fileEvent(music(QStringLiteral("Band/Old.logicx")), dirRenamed, identity.inode),
         fileEvent(made, dirRenamed, identity.inode)}));
    QVERIFY(TaskPump::waitUntil([&] { return MonitorHarness::recordAt(made) > 0; }));
    QVERIFY(TaskPump::waitUntil([this] { return !monitor().hasUnresolvedPlaces(); }));
    QVERIFY(settle());

    QVERIFY(MonitorHarness::recordAt(made) != id);
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT star_rating FROM projects WHERE project_id=%1")
                                       .arg(MonitorHarness::recordAt(made)))
                 .toInt(),
             0);
    QCOMPARE(MonitorHarness::recordAt(music(QStringLiteral("Band/Old.logicx"))), id);
    QCOMPARE(MonitorHarness::projectCount(), 2);
}

ORVELLE_TEST_MAIN(TestMoveResolution)
#include "tst_moveresolution.moc"
