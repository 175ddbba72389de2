/*
 * Checks that ProjectFiling's associate and disassociate calls reach the catalogue through the
 * task queue. Each test resets project 2, calls one of the two methods, waits for the matching
 * signal and then counts rows with CatalogueProbe. Refused input must make both calls return false
 * and leave the TaskManager idle. A write that fails must emit failed for both directions, while
 * only the failed association leaves an alert in the AlertSink.
 */
#include <QSignalSpy>
#include <QTest>

#include "database/taskmanager.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/projectfiling.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;

namespace {

// Upper bound in milliseconds for each wait on asynchronous filing; a wait returns as soon as its
// signal or value arrives, so this only matters when something goes wrong.
constexpr int waitMs = 15000;

// Reads the first value a probe query returns as an int, so each check below reduces to a row
// count.
int count(const QString& sql)
{
    return CatalogueProbe::value(sql).toInt();
}

// Each check counts rows for project 2 and a fixed filter id, so 1 means the pairing or genre is
// present and 0 means it is gone; genreEmpty counts 1 when the genre was cleared.
const QString collectionPairs =
    "SELECT COUNT(*) FROM collections_projects_map WHERE collection_id=1 AND project_id=2";
const QString tagPairs = "SELECT COUNT(*) FROM project_tag_map WHERE project_id=2 AND tag_id=1";
const QString genreSet = "SELECT COUNT(*) FROM projects WHERE project_id=2 AND genre_id=4";
const QString genreEmpty = "SELECT COUNT(*) FROM projects WHERE project_id=2 AND genre_id IS NULL";

} // namespace

class TestProjectFiling : public QObject
{
    Q_OBJECT

private slots:
    // Every test needs the catalogue the probe sets up; a failure in initTestCase stops the whole
    // run.
    void initTestCase() { QVERIFY(CatalogueProbe::initialise()); }

    // Project 2 starts in collection 1, with tag 1 and without genre.
    void init()
    {
        // Emptying all three tables first gives every data row the same start, whatever the
        // previous row filed or unfiled; each statement is verified so a broken setup stops the
        // row before any filing runs.
        for (const QString& statement :
             {QString("DELETE FROM projects"), QString("DELETE FROM collections_projects_map"),
              QString("DELETE FROM project_tag_map"),
              QString("INSERT INTO projects (project_id, filepath, filename, name, bpm, number_of_tracks, "
                      "sample_rate) VALUES (2, '/m/', 'P.logicx', 'P', 90, 1, 48000)"),
              QString("INSERT INTO collections_projects_map VALUES (1, 2)"),
              QString("INSERT INTO project_tag_map VALUES (2, 1)")})
            QVERIFY(CatalogueProbe::exec(statement));
    }

    // The type column is cast to FilterType, and each row's name and check query say which filing
    // it exercises; the set genre row uses 4 both as the filter id and in genreSet's genre_id.
    void filingReachesTheDatabase_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("file");
        QTest::addColumn<long long>("filterID");
        QTest::addColumn<QString>("check");
        QTest::addColumn<int>("expected");
        QTest::newRow("file into collection") << 3 << true << 1LL << collectionPairs << 1;
        QTest::newRow("unfile from collection") << 3 << false << 1LL << collectionPairs << 0;
        QTest::newRow("set genre") << 4 << true << 4LL << genreSet << 1;
        QTest::newRow("clear genre") << 4 << false << 4LL << genreEmpty << 1;
        QTest::newRow("add tag") << 5 << true << 1LL << tagPairs << 1;
        QTest::newRow("remove tag") << 5 << false << 1LL << tagPairs << 0;
    }

    // Filing what is already filed (both rows start filed) must leave exactly one row.
    void filingReachesTheDatabase()
    {
        QFETCH(int, type);
        QFETCH(bool, file);
        QFETCH(long long, filterID);
        const auto filterType = static_cast<FilterType>(type);
        ProjectFiling filing;
        // The spy follows the direction so each row waits for the signal its own call emits, and
        // it exists before the call so an early emission is not missed.
        QSignalSpy done(&filing, file ? &ProjectFiling::associated : &ProjectFiling::disassociated);
        // A true return only means the task was accepted; the failure test below gets true for
        // writes that later fail, so the database is checked after the signal.
        QVERIFY(file ? filing.associate(filterType, filterID, 2)
                     : filing.disassociate(filterType, filterID, 2));
        QVERIFY(done.wait(waitMs));
        QFETCH(QString, check);
        QTEST(count(check), "expected");
    }

    void filingTwiceLeavesOneRow()
    {
        ProjectFiling filing;
        QSignalSpy done(&filing, &ProjectFiling::associated);
        // Init never pairs tag 3 with project 2, so the first call inserts and the second must not
        // add a duplicate; waiting for two associated signals makes sure both writes finished
        // before the count.
        QVERIFY(filing.associate(FilterType::TAGS, 3, 2));
        QVERIFY(filing.associate(FilterType::TAGS, 3, 2));
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, waitMs);
        QCOMPARE(count("SELECT COUNT(*) FROM project_tag_map WHERE project_id=2 AND tag_id=3"), 1);
    }

    void invalidIdsAndTypesAreRefused_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<long long>("filterID");
        QTest::addColumn<long long>("projectID");
        // The first four rows put -1 or 0 in one of the ids with a filing type otherwise used
        // above; the last two use valid ids with types the row names say are no filing.
        QTest::newRow("no project selected") << 3 << 1LL << -1LL;
        QTest::newRow("project zero") << 5 << 1LL << 0LL;
        QTest::newRow("no key reported") << 3 << -1LL << 2LL;
        QTest::newRow("filter zero") << 4 << 0LL << 2LL;
        QTest::newRow("status is no filing") << 6 << 1LL << 2LL;
        QTest::newRow("saved search is no filing") << 2 << 1LL << 2LL;
    }

    void invalidIdsAndTypesAreRefused()
    {
        QFETCH(int, type);
        QFETCH(long long, filterID);
        QFETCH(long long, projectID);
        // Waiting for idle first keeps tasks from earlier tests from failing the isIdle check at
        // the end, so that check only sees what these two calls queued.
        QVERIFY(TaskPump::waitForIdle());
        ProjectFiling filing;
        QVERIFY(!filing.associate(static_cast<FilterType>(type), filterID, projectID));
        QVERIFY(!filing.disassociate(static_cast<FilterType>(type), filterID, projectID));
        QVERIFY(Vorn::TaskManager::instance().isIdle());
    }

    void failedFilingAlertsAndFailedUnfilingOnlyLogs()
    {
        // Installed before the failure so the alert raised by the failed add is captured.
        auto sink = OrvelleTest::AlertSink::install();
        // With the table renamed, both queued writes fail while the catalogue can still be put
        // back.
        QVERIFY(CatalogueProbe::exec("ALTER TABLE project_tag_map RENAME TO project_tag_map_away"));
        ProjectFiling filing;
        QSignalSpy failed(&filing, &ProjectFiling::failed);
        QVERIFY(filing.associate(FilterType::TAGS, 1, 2));
        QVERIFY(filing.disassociate(FilterType::TAGS, 1, 2));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, waitMs);
        // Restored before the alert check so later rows and init find the table even if that check
        // fails.
        QVERIFY(CatalogueProbe::exec("ALTER TABLE project_tag_map_away RENAME TO project_tag_map"));
        // Exactly one title: the failed add alerts, the failed remove does not.
        QTRY_COMPARE_WITH_TIMEOUT(sink->titles(), QStringList({"Could not add tag to project"}), waitMs);
    }
};

ORVELLE_TEST_MAIN(TestProjectFiling)
#include "tst_projectfiling.moc"
