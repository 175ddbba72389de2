// The catalogue on real folders and real inotify: a full search, then the running monitor following
// what a user does on disk. The steps run in order and build on each other.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "database/sqltext.h"
#include "monitor/projectmonitor.h"
#include "platform/fileeventservice.h"
#include "projects/orvelleplist.h"
#include "projects/projectdetails.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/watchbudget.h"

using OrvelleTest::CatalogueProbe;
using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;

namespace {

// Short, so each step is quick; the stream is otherwise the one the application uses.
constexpr double latencySeconds = 0.3;
// Upper bound, in milliseconds, on each wait below for the monitor to catch up; a wait that runs
// out fails the step.
constexpr int waitMs = 30000;

// Returns the whole row of that record as column name to value. `value(0)` on an empty result
// gives an empty map, so a record that is gone reads as empty values and the comparison after it
// fails.
QVariantMap record(qint64 id)
{
    return CatalogueProbe::rows(QStringLiteral("SELECT * FROM projects WHERE project_id=%1").arg(id))
        .value(0);
}

// The condition is pasted after WHERE as raw SQL, so any text in it must already be quoted, by
// hand or through `quoted`.
int recordCount(const QString& condition)
{
    return CatalogueProbe::value(QStringLiteral("SELECT count(*) FROM projects WHERE %1").arg(condition))
        .toInt();
}

// Turns text into an SQL string literal through `Vorn::escape`. The root path, the folder "Odd
// 50%2 it's" and the notes all go through it, and the later checks compare them back unchanged.
QString quoted(const QString& text)
{
    return QLatin1Char('\'') + Vorn::escape(text) + QLatin1Char('\'');
}

// The id the package's marker names, or -1.
qint64 markerId(const QString& package)
{
    // The marker holds a pair whose first element is the record id; a package with no readable
    // marker gives -1, which no record id matches here.
    const auto marker = Vorn::loadOrvellePlistDetails(Vorn::ProjectDetails(package));
    return marker ? marker->first : -1;
}

} // namespace

// Runs a helper that compares with QCOMPARE and leaves the test function when it failed.
#define VERIFY_STEP(call)                                                                                    \
    do {                                                                                                     \
        call;                                                                                                \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

// The slots run in declaration order and share the monitor, `m_ids` and `m_alpha`. Each step after
// the search relies on the files and records the earlier steps left.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void fullSearchCataloguesEveryPackage();
    void newPackageIsCatalogued();
    void savedPackageIsRefreshed();
    void renamedPackageKeepsItsRecord();
    void packageMovedIntoSubfolderKeepsItsRecord();
    void renamedParentFolderMovesItsRecord();
    void copiedPackageGetsARecordOfItsOwn();

private:
    // The rating and the notes set on every record after the search are still there.
    void verifyUserColumnsKept();
    // The record of `id` describes the package at `package`, and the package's marker names it.
    void verifyRecordFollows(qint64 id, const QString& package);

    // Holds the whole tree; it is removed when the test object is destroyed, after
    // `cleanupTestCase`.
    QTemporaryDir m_dir;
    QString m_root;
    // Created by the first step and kept running through all later steps until `cleanupTestCase`
    // shuts it down.
    std::unique_ptr<Vorn::ProjectMonitor> m_monitor;
    std::shared_ptr<OrvelleTest::AlertSink> m_alerts;
    QMap<QString, qint64> m_ids; // record ids by package name, as the search found them
    QString m_alpha;             // where Alpha.logicx is now
};

void TestEndToEnd::initTestCase()
{
    // Installed before anything runs, so any alert raised during the run is caught and fails
    // `cleanupTestCase`.
    m_alerts = OrvelleTest::AlertSink::install();
    QVERIFY(m_dir.isValid());
    m_root = m_dir.path() + QStringLiteral("/Library");
    for (const QString& name :
         {QStringLiteral("GlitterBalloons.logicx"), QStringLiteral("cakes-of-pan.logicx")})
        QVERIFY(!PackageFactory::copyFixture(name, m_root + QStringLiteral("/Fixtures")).isEmpty());
    for (const char* folder : {"/Rock", "/Jazz", "/Odd 50%2 it's"})
        QVERIFY(QDir().mkpath(m_root + folder));
    m_alpha = PackageFactory(m_root + "/Rock", "Alpha").tempo(92.5).build();
    QVERIFY(!m_alpha.isEmpty());
    QVERIFY(!PackageFactory(m_root + "/Jazz", "Beta").build().isEmpty());
    QVERIFY(!PackageFactory(m_root + "/Odd 50%2 it's", "Delta it's").build().isEmpty());
    // This package is built, but the names the search must find, checked in the first step, do not
    // include it.
    QVERIFY(!PackageFactory(m_root + "/Jazz", "Untitled 3").build().isEmpty());
    // One watch per folder of the tree, with room for the folders the steps add.
    int folders = 1;
    // Starting at 1 for the root itself, each subfolder at any depth adds one. That includes the
    // .logicx packages, which are folders, and the folders inside them.
    for (QDirIterator it(m_root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++folders;
    // Twice the count leaves room for the Sub and Copies folders and the Epsilon package that
    // later steps add.
    ORVELLE_SKIP_WITHOUT_WATCHES(2 * folders);
}

void TestEndToEnd::cleanupTestCase()
{
    // The monitor is shut down before it is destroyed; it is null only when the first step failed
    // before creating it.
    if (m_monitor)
        m_monitor->shutdown();
    m_monitor.reset();
    // On failure the message lists every alert title raised during the run, one per line.
    QVERIFY2(m_alerts->titles().isEmpty(), qPrintable(m_alerts->titles().join(QLatin1Char('\n'))));
}

void TestEndToEnd::fullSearchCataloguesEveryPackage()
{
    // First run: the monitor starts over an empty catalogue, then a folder is added to it and
    // searched, as the set-up wizard does.
    auto initialised = std::make_shared<bool>(false);
    auto searched = std::make_shared<bool>(false);
    m_monitor = std::make_unique<Vorn::ProjectMonitor>(Vorn::FileEventService::instance(), latencySeconds);
    connect(m_monitor.get(), &Vorn::ProjectMonitor::databaseInitialized, this,
            [initialised] { *initialised = true; });
    connect(m_monitor.get(), &Vorn::ProjectMonitor::doneCheckingAllProjectsFromSearch, this,
            [searched] { *searched = true; });
    // The root can be inserted only once the monitor has initialised the catalogue.
    QVERIFY(TaskPump::waitUntil([initialised] { return *initialised; }, waitMs));
    QVERIFY(CatalogueProbe::execOnRootPaths(
        QStringLiteral("INSERT INTO root_project_search_paths VALUES(%1)").arg(quoted(m_root))));
    m_monitor->requestUpdateWatchedDirs();
    m_monitor->pauseForTasksDuringSearch();
    m_monitor->restartEventStream();
    QVERIFY(TaskPump::waitUntil([searched] { return *searched; }, waitMs));

    const QList<QVariantMap> rows =
        CatalogueProbe::rows(QStringLiteral("SELECT * FROM projects ORDER BY name"));
    QStringList names;
    for (const QVariantMap& row : rows) {
        names.append(row.value("name").toString());
        // Later steps look up records through these ids, so a moved or renamed package must keep
        // the id found here.
        m_ids.insert(row.value("name").toString(), row.value("project_id").toLongLong());
    }
    QCOMPARE(names, QStringList({"Alpha", "Beta", "Delta it's", "GlitterBalloons", "cakes-of-pan"}));

    // The values the fixtures' README gives.
    const QVariantMap glitter = record(m_ids.value("GlitterBalloons"));
    QCOMPARE(glitter.value("logic_version").toString(), QStringLiteral("Logic Pro X 10.1.1 (3683.37)"));
    QCOMPARE(glitter.value("bpm").toDouble(), 120.0);
    QCOMPARE(glitter.value("song_key").toString(), QStringLiteral("Cmajor"));
    QCOMPARE(glitter.value("song_gender_key").toString(), QStringLiteral("major"));
    QCOMPARE(glitter.value("song_signature").toString(), QStringLiteral("4/4"));
    QCOMPARE(glitter.value("sample_rate").toLongLong(), 44100);
    QCOMPARE(glitter.value("number_of_tracks").toLongLong(), 31);
    QCOMPARE(glitter.value("alternative_count").toLongLong(), 1);
    // The folder is stored with a trailing slash and without the package name.
    QCOMPARE(glitter.value("filepath").toString(), m_root + QStringLiteral("/Fixtures/"));
    const QVariantMap cakes = record(m_ids.value("cakes-of-pan"));
    QCOMPARE(cakes.value("logic_version").toString(), QStringLiteral("GarageBand 10.3.4 (5187)"));
    QCOMPARE(cakes.value("bpm").toDouble(), 100.0);
    QCOMPARE(cakes.value("song_key").toString(), QStringLiteral("Cmajor"));
    QCOMPARE(cakes.value("song_signature").toString(), QStringLiteral("4/4"));
    QCOMPARE(cakes.value("sample_rate").toLongLong(), 44100);
    QCOMPARE(cakes.value("number_of_tracks").toLongLong(), 14);
    QCOMPARE(record(m_ids.value("Alpha")).value("bpm").toDouble(), 92.5);
    QCOMPARE(record(m_ids.value("Delta it's")).value("filepath").toString(),
             m_root + QStringLiteral("/Odd 50%2 it's/"));
    QCOMPARE(markerId(m_root + QStringLiteral("/Fixtures/GlitterBalloons.logicx")),
             m_ids.value("GlitterBalloons"));
    QCOMPARE(markerId(m_alpha), m_ids.value("Alpha"));

    // What the user sets on the records must survive everything below.
    int stars = 1;
    for (auto it = m_ids.cbegin(); it != m_ids.cend(); ++it, ++stars) {
        // The three-argument `arg` substitutes all placeholders in one pass, so the "%2" inside
        // the notes text, such as "Beta 50%2 it's", is stored literally.
        QVERIFY(CatalogueProbe::exec(
            QStringLiteral("UPDATE projects SET star_rating=%1, notes=%2 WHERE project_id=%3")
                .arg(QString::number(stars), quoted(it.key() + QStringLiteral(" 50%2 it's")),
                     QString::number(it.value()))));
    }
    // The later steps change files on disk, so the event stream must be running before this step
    // ends.
    QVERIFY(TaskPump::waitUntil([this] { return m_monitor->isStreamRunning(); }, waitMs));
}

void TestEndToEnd::newPackageIsCatalogued()
{
    const QString epsilon = PackageFactory(m_root + "/Jazz", "Epsilon").build();
    QVERIFY(!epsilon.isEmpty());
    // Waiting for exactly one record also catches a package catalogued twice.
    QVERIFY(TaskPump::waitUntil([] { return recordCount(QStringLiteral("name='Epsilon'")) == 1; }, waitMs));
    const qint64 id =
        CatalogueProbe::value(QStringLiteral("SELECT project_id FROM projects WHERE name='Epsilon'"))
            .toLongLong();
    // `VERIFY_STEP` leaves this slot as soon as a check inside the helper has failed.
    VERIFY_STEP(verifyRecordFollows(id, epsilon));
    VERIFY_STEP(verifyUserColumnsKept());
}

void TestEndToEnd::savedPackageIsRefreshed()
{
    // The package is rebuilt at the same path with new contents, standing for a save in place. The
    // record must be updated rather than replaced.
    QVERIFY(!PackageFactory(m_root + "/Rock", "Alpha").tempo(140).trackCount(20).build().isEmpty());
    const qint64 id = m_ids.value("Alpha");
    QVERIFY(TaskPump::waitUntil([id] { return record(id).value("bpm").toDouble() == 140.0; }, waitMs));
    QCOMPARE(record(id).value("number_of_tracks").toLongLong(), 20);
    // A single Alpha row shows the save did not leave a second record beside the first.
    QCOMPARE(recordCount(QStringLiteral("name='Alpha'")), 1);
    VERIFY_STEP(verifyRecordFollows(id, m_alpha));
    VERIFY_STEP(verifyUserColumnsKept());
}

void TestEndToEnd::renamedPackageKeepsItsRecord()
{
    const QString renamed = m_root + QStringLiteral("/Rock/Alpha 50%2 it's.logicx");
    QVERIFY(QDir().rename(m_alpha, renamed));
    // `m_alpha` is updated right away because every later step works from it.
    m_alpha = renamed;
    const qint64 id = m_ids.value("Alpha");
    QVERIFY(TaskPump::waitUntil(
        [id] { return record(id).value("filename").toString() == QStringLiteral("Alpha 50%2 it's.logicx"); },
        waitMs));
    VERIFY_STEP(verifyRecordFollows(id, m_alpha));
    VERIFY_STEP(verifyUserColumnsKept());
}

void TestEndToEnd::packageMovedIntoSubfolderKeepsItsRecord()
{
    // Sub is a new folder, so the monitor must follow a package into a folder the search never
    // saw.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/Rock/Sub")));
    const QString moved = m_root + QStringLiteral("/Rock/Sub/Alpha 50%2 it's.logicx");
    QVERIFY(QDir().rename(m_alpha, moved));
    m_alpha = moved;
    const qint64 id = m_ids.value("Alpha");
    const QString folder = m_root + QStringLiteral("/Rock/Sub/");
    QVERIFY(TaskPump::waitUntil([id, folder] { return record(id).value("filepath").toString() == folder; },
                                waitMs));
    VERIFY_STEP(verifyRecordFollows(id, m_alpha));
    VERIFY_STEP(verifyUserColumnsKept());
}

void TestEndToEnd::renamedParentFolderMovesItsRecord()
{
    QVERIFY(QDir().rename(m_root + QStringLiteral("/Rock/Sub"), m_root + QStringLiteral("/Rock/Sub_2")));
    // The package itself is not touched; only its path changes, because its parent folder was
    // renamed.
    m_alpha = m_root + QStringLiteral("/Rock/Sub_2/Alpha 50%2 it's.logicx");
    const qint64 id = m_ids.value("Alpha");
    const QString folder = m_root + QStringLiteral("/Rock/Sub_2/");
    QVERIFY(TaskPump::waitUntil([id, folder] { return record(id).value("filepath").toString() == folder; },
                                waitMs));
    VERIFY_STEP(verifyRecordFollows(id, m_alpha));
    // Only that folder moved: the records beside it stay where they are.
    QCOMPARE(record(m_ids.value("Beta")).value("filepath").toString(), m_root + QStringLiteral("/Jazz/"));
    VERIFY_STEP(verifyUserColumnsKept());
}

void TestEndToEnd::copiedPackageGetsARecordOfItsOwn()
{
    const QString original = m_root + QStringLiteral("/Fixtures/cakes-of-pan.logicx");
    // Copies does not exist yet; `copyTree` is relied on to create it along with the copy.
    const QString copy = m_root + QStringLiteral("/Copies/cakes-of-pan.logicx");
    QVERIFY(PackageFactory::copyTree(original, copy));
    QVERIFY(
        TaskPump::waitUntil([] { return recordCount(QStringLiteral("name='cakes-of-pan'")) == 2; }, waitMs));
    // The copy is told apart from the original by its folder, since both share the same name.
    const qint64 copyId =
        CatalogueProbe::value(QStringLiteral("SELECT project_id FROM projects WHERE filepath=%1")
                                  .arg(quoted(m_root + QStringLiteral("/Copies/"))))
            .toLongLong();
    QVERIFY(copyId != m_ids.value("cakes-of-pan"));
    // The copy's marker, copied from the original, ends up naming the copy's own record.
    QVERIFY(TaskPump::waitUntil([copy, copyId] { return markerId(copy) == copyId; }, waitMs));
    VERIFY_STEP(verifyRecordFollows(copyId, copy));
    // The original must still hold its own record and a marker that names it.
    VERIFY_STEP(verifyRecordFollows(m_ids.value("cakes-of-pan"), original));
    VERIFY_STEP(verifyUserColumnsKept());
}

// Only the packages found by the search are checked; Epsilon, added later, is not in `m_ids`.
void TestEndToEnd::verifyUserColumnsKept()
{
    int stars = 1;
    for (auto it = m_ids.cbegin(); it != m_ids.cend(); ++it, ++stars) {
        const QVariantMap row = record(it.value());
        QCOMPARE(row.value("star_rating").toInt(), stars);
        QCOMPARE(row.value("notes").toString(), it.key() + QStringLiteral(" 50%2 it's"));
    }
}

// The expected values come from `ProjectDetails` of the path now on disk, so a stale record
// differs in folder, file name, name or SUFID.
void TestEndToEnd::verifyRecordFollows(qint64 id, const QString& package)
{
    const Vorn::ProjectDetails details(package);
    const QVariantMap row = record(id);
    QCOMPARE(row.value("filepath").toString(), details.filepath);
    QCOMPARE(row.value("filename").toString(), details.filename);
    QCOMPARE(row.value("name").toString(), details.name);
    QCOMPARE(row.value("SUFID").toString(), details.sufid.toString());
    // The marker is written once its record is committed, a moment after the record shows.
    std::optional<std::pair<qint64, std::string>> marker;
    // The assignment is re-evaluated on every poll for up to 15 seconds. It passes once a marker
    // exists and names `id`, and leaves the last marker read in `marker` for the next check.
    QTRY_VERIFY_WITH_TIMEOUT(
        (marker = Vorn::loadOrvellePlistDetails(details)).has_value() && marker->first == id, 15000);
    // The marker's second element must equal the package's SUFID in string form.
    QCOMPARE(QString::fromStdString(marker->second), details.sufid.toString());
}

ORVELLE_TEST_MAIN(TestEndToEnd)

#include "tst_endtoend.moc"
