/*
 * Drives initDatabase over main and root-paths files left in many states: absent, current, at an
 * older version, short of tables, indexes or a column, damaged, or holding another database's
 * tables. Before each case, init stops the task queue, closes its two connections, clears the
 * folders and zeroes the counters. runInit then hands initDatabase two callbacks that count
 * successes and failures, and waits for the queue to go idle. Each result is read back through
 * rows, which opens a short-lived connection of its own named "probe". Alerts are caught by an
 * AlertSink installed once for the whole run.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTranslator>

#include "core/constants.h"
#include "database/databaseinitstatements.h"
#include "database/initdatabase.h"
#include "database/querytask.h"
#include "database/simpletask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "support/alertsink.h"
#include "support/stopcounter.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using namespace Vorn;
using OrvelleTest::TaskPump;

namespace {

// The alert title expected when set-up fails on a schema clash; only the "index" row of the
// broken-file data lists it.
const QString setupAlert = QStringLiteral("Could not setup main folders to monitor! Please restart Orvelle");

// arrangement_status after a fresh start, in the "id|name" form that rows() gives, ordered by id;
// the list starts at id 0, so entry 3 is id 3.
const QStringList arrangementDefaults = {
    QStringLiteral("0|Arrangement Status Unknown"),
    QStringLiteral("1|Needs Layering"),
    QStringLiteral("2|Needs Progression"),
    QStringLiteral("3|Needs Intro"),
    QStringLiteral("4|Needs Outro"),
    QStringLiteral("5|Needs Looping"),
    QStringLiteral("6|Arrangement Done"),
};

// Every row of a statement on a connection of the test's own, columns joined by "|".
QStringList rows(const QString& path, const QString& sql)
{
    QStringList result;
    {
        // The inner block ends db and query before removeDatabase runs, so the "probe" connection
        // is no longer in use when it is removed and the name can be added again on the next call.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        // If the open fails the list comes back empty, the same as for a statement that returns no
        // rows.
        if (db.open()) {
            QSqlQuery query(db);
            // A failed statement adds a single "ERROR" entry, so a caller that expects an empty
            // list from an INSERT or CREATE also catches a statement that failed.
            if (!query.exec(sql))
                result.append(QStringLiteral("ERROR"));
            while (query.next()) {
                QStringList columns;
                // record().count() gives the number of columns. Each value goes through toString,
                // so a NULL shows as an empty field; columns 7, "/M/", "A.logicx" become
                // "7|/M/|A.logicx".
                for (int i = 0; i < query.record().count(); ++i)
                    columns.append(query.value(i).toString());
                result.append(columns.join(QLatin1Char('|')));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return result;
}

QStringList mainRows(const QString& sql)
{
    return rows(mainDatabasePath(), sql);
}

QStringList tableNames(const QString& path)
{
    // Sorted by name, so comparisons do not depend on the order in which tables were created.
    return rows(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
}

// Adds a marker to every text it is asked for, quote included.
class QuotingTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        // Only the "QObject" context gets a marked text. Others get a null string, which
        // QCoreApplication treats as no translation, so their source text is used.
        if (qstrcmp(context, "QObject") != 0)
            return QString();
        // The apostrophe in the marker puts a quote inside each label, so a label written into SQL
        // unescaped would break its statement.
        return QString::fromUtf8(sourceText) + QStringLiteral(" d'abord");
    }
    // Reporting non-empty lets installTranslator accept this translator, which holds nothing
    // loaded; the quoting test verifies that result.
    bool isEmpty() const override { return false; }
};

} // namespace

// The success and failure counters add up across the starts within one case, so a case that starts
// twice expects 2 successes.
class TestInitDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void freshStartCreatesBothFilesWithDefaultsOnce();
    void workQueuedAfterInitFindsTheSchema();
    void secondStartChangesNothing();
    void missingRootPathsFileIsCreatedAndMainRowsKept();
    void oldVersionIsUpgradedAndMissingTablesAdded();
    void catalogueWithoutIndexesGainsThemAndTheLog();
    void catalogueWithoutBirthTimesGainsTheColumnAndKeepsItsRows_data();
    void catalogueWithoutBirthTimesGainsTheColumnAndKeepsItsRows();
    void checkpointLeavesTheWholeCatalogueInTheFiles();
    void brokenMainFileAlertsAndStopsTheChain_data();
    void brokenMainFileAlertsAndStopsTheChain();
    void statusTablesAreRefilledOnlyWhenEmpty();
    void emptyDetailsTableContinuesAsFreshDatabase();
    void catalogueWithoutTablesIsMadeAsNew();
    void anotherDatabaseIsDamageNotAFirstStart();
    void translatedLabelsWithQuotesAreInserted();

private:
    void runInit();
    void releaseQueueConnections();

    std::shared_ptr<OrvelleTest::AlertSink> m_sink;
    int m_successes = 0;
    int m_failures = 0;
};

void TestInitDatabase::initTestCase()
{
    // Installed once; the shared_ptr kept here holds it for every case, and init only clears what
    // it caught.
    m_sink = OrvelleTest::AlertSink::install();
}

void TestInitDatabase::init()
{
    // The connections are closed before clearFolders, so no open connection holds the files being
    // removed.
    releaseQueueConnections();
    OrvelleTest::TestEnvironment::clearFolders();
    m_sink->clear();
    m_successes = 0;
    m_failures = 0;
}

void TestInitDatabase::runInit()
{
    // Both counters change only through these callbacks, so a start that calls both or neither
    // shows in them. The QVERIFY fails the case if the queue never goes idle.
    Vorn::initDatabase([this] { ++m_successes; }, [this] { ++m_failures; });
    QVERIFY(TaskPump::waitForIdle());
}

// The queue keeps its connections open between workers; close them before the files change.
void TestInitDatabase::releaseQueueConnections()
{
    TaskManager& manager = TaskManager::instance();
    // The StopCounter counts stops from its creation. Waiting for exactly one means the worker has
    // really stopped before the connections close under it.
    const OrvelleTest::StopCounter stopped;
    manager.stop();
    QTRY_COMPARE(stopped.count(), 1);
    manager.mainDb.close();
    manager.rootPathsDb.close();
    // The queue takes work again; the next case starts from closed connections and files as
    // written.
    manager.restart();
}

void TestInitDatabase::freshStartCreatesBothFilesWithDefaultsOnce()
{
    // init has just cleared the folders, so this start must take the creation path.
    QVERIFY(!QFile::exists(mainDatabasePath()));
    runInit();

    QCOMPARE(m_successes, 1);
    QCOMPARE(m_failures, 0);
    // A fresh main file holds 15 tables; the root paths file holds only its single table.
    QCOMPARE(tableNames(mainDatabasePath()).size(), 15);
    QCOMPARE(tableNames(rootPathsDatabasePath()), QStringList{QStringLiteral("root_project_search_paths")});
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM details")), QStringList{QStringLiteral("v1.2")});
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM arrangement_status ORDER BY 1")), arrangementDefaults);
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM lyrics_status ORDER BY 1")).size(), 5);
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM recording_status ORDER BY 1")).size(), 6);
    // Only the first mix/master row is checked here; its count of six is checked in the quoting
    // test.
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM mix_master_status ORDER BY 1")).first(),
             QStringLiteral("0|Mix/Master Status Unknown"));
    QCOMPARE(m_sink->count(), 0);
}

// The monitor reads the root paths right after starting the initialisation.
void TestInitDatabase::workQueuedAfterInitFindsTheSchema()
{
    // Two passes without releasing the connections between them: the first creates the files, the
    // second finds them. The read is queued at once, without waiting, so it sees the table only if
    // the start's work is queued ahead of it.
    for (int start = 0; start < 2; ++start) {
        bool found = false;
        // Empty callbacks: this test counts nothing through m_successes or m_failures.
        Vorn::initDatabase({}, {});
        Vorn::QueryTask read(QStringLiteral("SELECT * FROM root_project_search_paths;"),
                             TaskManager::instance().rootPathsDb, false);
        // found is set only by the success callback, so a read that fails leaves it false.
        read.callback = [&found](std::shared_ptr<Vorn::Task>) { found = true; };
        TaskManager::addTask(read);
        QVERIFY(TaskPump::waitForIdle());
        QVERIFY2(found, start == 0 ? "creation path" : "check path");
    }
}

void TestInitDatabase::secondStartChangesNothing()
{
    runInit();
    // Captured after the first start so the second can be shown to leave recording_status exactly
    // as it was.
    const QStringList before = mainRows(QStringLiteral("SELECT * FROM recording_status ORDER BY 1"));
    releaseQueueConnections();
    runInit();

    QCOMPARE(m_successes, 2);
    QCOMPARE(m_failures, 0);
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM details")), QStringList{QStringLiteral("v1.2")});
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM recording_status ORDER BY 1")), before);
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM arrangement_status ORDER BY 1")), arrangementDefaults);
}

void TestInitDatabase::missingRootPathsFileIsCreatedAndMainRowsKept()
{
    runInit();
    // A row written to the main file, to show that re-creating the root paths file keeps the main
    // file's data.
    mainRows(QStringLiteral("INSERT INTO tags VALUES(1, 'live')"));
    releaseQueueConnections();
    // The connections are closed first, so the file is not held open while it is removed.
    QVERIFY(QFile::remove(rootPathsDatabasePath()));

    runInit();
    QCOMPARE(tableNames(rootPathsDatabasePath()), QStringList{QStringLiteral("root_project_search_paths")});
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM tags")), QStringList{QStringLiteral("1|live")});
    // One version row from the first start and one written by this start make two.
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM details")).size(), 2);

    // The next start finds both version rows and rewrites them.
    releaseQueueConnections();
    // The third start logs this warning because it finds two version rows. ignoreMessage hides the
    // warning and fails the case if it is not printed.
    QTest::ignoreMessage(QtWarningMsg, "Multiple entries in details table for database_version! Count: 2");
    runInit();
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM details")),
             (QStringList{QStringLiteral("v1.2"), QStringLiteral("v1.2")}));
    QCOMPARE(m_successes, 3);
    QCOMPARE(m_failures, 0);
}

void TestInitDatabase::oldVersionIsUpgradedAndMissingTablesAdded()
{
    runInit();
    // An older version together with a missing table: the next start must raise the version to
    // v1.2 and create genres again.
    mainRows(QStringLiteral("UPDATE details SET database_version='v1.0'"));
    mainRows(QStringLiteral("DROP TABLE genres"));
    releaseQueueConnections();

    runInit();
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM details")), QStringList{QStringLiteral("v1.2")});
    QVERIFY(tableNames(mainDatabasePath()).contains(QStringLiteral("genres")));
    QCOMPARE(m_successes, 2);
    QCOMPARE(m_failures, 0);
}

// A catalogue written before the look-ups had indexes (rollback journal, tables only) opens, keeps its
// rows and is sped up at its first start.
void TestInitDatabase::catalogueWithoutIndexesGainsThemAndTheLog()
{
    // The catalogue is built by hand from the table statements alone, without the index
    // statements. The folder is made first, because the probe connection cannot create a file in a
    // folder that does not exist.
    QVERIFY(QDir().mkpath(QFileInfo(mainDatabasePath()).path()));
    QStringList previous = Vorn::DatabaseInitStatements().initMainSQL();
    previous << QStringLiteral("INSERT INTO details VALUES('v1.2')")
             << QStringLiteral(
                    "INSERT INTO projects (project_id, filepath, filename, SUFID, bpm, "
                    "number_of_tracks, sample_rate) VALUES (7, '/M/', 'A.logicx', '1:2', 120, 8, 44100)");
    // Each statement must give an empty list; an "ERROR" entry would mean the hand-built catalogue
    // is incomplete.
    for (const QString& statement : previous)
        QCOMPARE(mainRows(statement), QStringList());
    // The root paths file gets only the first of its statements.
    QCOMPARE(rows(rootPathsDatabasePath(), Vorn::DatabaseInitStatements().initRootPathsSQL().first()),
             QStringList());
    // Precondition: the hand-built file has no indexes yet.
    QCOMPARE(mainRows(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='index'")),
             QStringList{QStringLiteral("0")});

    runInit();
    QCOMPARE(m_successes, 1);
    QCOMPARE(m_failures, 0);
    QCOMPARE(mainRows(QStringLiteral("SELECT project_id, filepath, filename FROM projects")),
             QStringList{QStringLiteral("7|/M/|A.logicx")});
    const QStringList indexes =
        mainRows(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name"));
    for (const QString& statement : Vorn::DatabaseInitStatements().initMainIndexSQL()) {
        // Takes the sixth space-separated word as the index name; for a statement of the form
        // "CREATE INDEX IF NOT EXISTS name ON ...", words 0 to 4 are the keywords and word 5 is
        // the name.
        const QString name = statement.section(QLatin1Char(' '), 5, 5);
        QVERIFY2(indexes.contains(name), qPrintable(name));
    }
    // After the start, both files report the write-ahead log journal mode.
    QCOMPARE(mainRows(QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("wal")});
    QCOMPARE(rows(rootPathsDatabasePath(), QStringLiteral("PRAGMA journal_mode")),
             QStringList{QStringLiteral("wal")});
}

void TestInitDatabase::catalogueWithoutBirthTimesGainsTheColumnAndKeepsItsRows_data()
{
    QTest::addColumn<QString>("version");
    // The column must be added whether the start finds the current version or takes the upgrade
    // path.
    QTest::newRow("same version") << "v1.2";
    QTest::newRow("older version") << "v1.0";
}

// A catalogue made before the packages' birth times were kept: every look-up of a package by its
// identity would fail on the missing column.
void TestInitDatabase::catalogueWithoutBirthTimesGainsTheColumnAndKeepsItsRows()
{
    QFETCH(QString, version);
    runInit();
    mainRows(QStringLiteral("ALTER TABLE projects DROP COLUMN birth_time"));
    mainRows(QStringLiteral("UPDATE details SET database_version='%1'").arg(version));
    mainRows(
        QStringLiteral("INSERT INTO projects (project_id, filepath, filename, SUFID, bpm, number_of_tracks, "
                       "sample_rate) VALUES (7, '/M/', 'A.logicx', '1-2', 120, 8, 44100)"));
    // Precondition: the column is gone before the second start.
    QCOMPARE(mainRows(QStringLiteral(
                 "SELECT count(*) FROM pragma_table_info('projects') WHERE name='birth_time'")),
             QStringList{QStringLiteral("0")});
    releaseQueueConnections();

    runInit();
    QCOMPARE(m_successes, 2);
    QCOMPARE(m_failures, 0);
    // The row keeps its id and SUFID, and the new column is NULL for it ("1" is IS NULL being
    // true).
    QCOMPARE(mainRows(QStringLiteral("SELECT project_id, SUFID, birth_time IS NULL FROM projects")),
             QStringList{QStringLiteral("7|1-2|1")});
    // Once there, it is left alone.
    releaseQueueConnections();
    // A third start, with the column already present, still succeeds and fails nothing.
    runInit();
    QCOMPARE(m_successes, 3);
    QCOMPARE(m_failures, 0);
}

// A backup packs the database files alone: after a checkpoint a copy without the log holds every row.
void TestInitDatabase::checkpointLeavesTheWholeCatalogueInTheFiles()
{
    runInit();
    // Inserted through the queue's own connection, so the row may sit in the write-ahead log until
    // a checkpoint moves it into the file.
    QVERIFY(TaskPump::execute(TaskManager::instance().mainDb,
                              {QStringLiteral("INSERT INTO tags VALUES(1, 'live')")}));
    // 0 means the task never ran, 1 that checkpointDatabases returned true, -1 false. The
    // shared_ptr keeps the int alive for the copy of the lambda held by the queued task.
    auto checkpointed = std::make_shared<int>(0);
    TaskManager::addTask(Vorn::SimpleTask(
        [checkpointed] { *checkpointed = TaskManager::instance().checkpointDatabases() ? 1 : -1; }));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(*checkpointed, 1);

    const QString copy = QFileInfo(mainDatabasePath()).path() + QStringLiteral("/packed.sqlite");
    // Only the main file is copied. With no -wal file beside the copy, the row can be read from it
    // only if the checkpoint wrote it into the file.
    QVERIFY(QFile::copy(mainDatabasePath(), copy));
    QVERIFY(!QFile::exists(copy + QStringLiteral("-wal")));
    QCOMPARE(rows(copy, QStringLiteral("SELECT * FROM tags")), QStringList{QStringLiteral("1|live")});
}

void TestInitDatabase::brokenMainFileAlertsAndStopsTheChain_data()
{
    // Each row gives the kind of breakage, the alert titles expected, how many times the failure
    // callback must run, and whether catalogueDamaged is expected rather than an alert.
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QStringList>("alerts");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("damage");

    // A damaged file is the catalogue's repair to tell and set right: "Please restart" locked the
    // user out, each start meeting the same damage.
    QTest::newRow("not a database: damage, no restart asked for") << "garbage" << QStringList() << 0 << true;
    // An index named tags takes the name of the tags table, so creating that table clashes: one
    // set-up alert and one failure, with no damage signal.
    QTest::newRow("index in the way of a table") << "index" << QStringList{setupAlert} << 1 << false;
}

void TestInitDatabase::brokenMainFileAlertsAndStopsTheChain()
{
    QFETCH(QString, breakage);
    QFETCH(QStringList, alerts);
    QFETCH(int, failures);
    QFETCH(bool, damage);

    runInit();
    releaseQueueConnections();
    if (breakage == QLatin1String("garbage")) {
        QFile file(mainDatabasePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 4096 bytes of 'x' replace the whole file, so it is no SQLite database at all.
        file.write(QByteArray(4096, 'x'));
    } else {
        mainRows(QStringLiteral("DROP TABLE tags"));
        mainRows(QStringLiteral("CREATE INDEX tags ON projects(name)"));
    }
    // The first start counted one success; only this start's outcome should count. m_failures
    // stays at 0 after that successful start.
    m_successes = 0;
    // Rearmed before and after this case, so no case's report carries into another.
    TaskManager::instance().rearmDamageReport();
    // The spy is made before the start so it catches the signal.
    QSignalSpy damaged(&TaskManager::instance(), &TaskManager::catalogueDamaged);

    runInit();
    // Retried because the signal or the alert may arrive only after the queue is idle.
    if (damage)
        QTRY_COMPARE(damaged.count(), 1);
    else
        QTRY_COMPARE(m_sink->titles(), alerts);
    // For the garbage row the list is empty: damage is reported without any alert.
    QCOMPARE(m_sink->titles(), alerts);
    QCOMPARE(m_successes, 0);
    QCOMPARE(m_failures, failures);
    // The sink saw every alert raised on the GUI thread.
    QVERIFY(m_sink->allOnGuiThread());
    TaskManager::instance().rearmDamageReport();
}

void TestInitDatabase::statusTablesAreRefilledOnlyWhenEmpty()
{
    runInit();
    // lyrics_status is emptied, one arrangement label is edited, and recording_status holds only a
    // row of its own: only the empty table may be filled again.
    mainRows(QStringLiteral("DELETE FROM lyrics_status"));
    mainRows(QStringLiteral("UPDATE arrangement_status SET name='Mine' WHERE arrangement_status_id=3"));
    mainRows(QStringLiteral("DELETE FROM recording_status"));
    mainRows(QStringLiteral("INSERT INTO recording_status VALUES(10, 'Own label')"));
    releaseQueueConnections();

    runInit();
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM lyrics_status ORDER BY 1")),
             (QStringList{QStringLiteral("0|Lyrics Status Unknown"), QStringLiteral("1|No Lyrics"),
                          QStringLiteral("2|Needs Lyrics"), QStringLiteral("3|Lyric Writing In Progress"),
                          QStringLiteral("4|Lyrics Done")}));
    QStringList edited = arrangementDefaults;
    edited[3] = QStringLiteral("3|Mine");
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM arrangement_status ORDER BY 1")), edited);
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM recording_status")),
             QStringList{QStringLiteral("10|Own label")});
    QCOMPARE(m_failures, 0);
}

// A first run that died after CREATE and before the version INSERT.
void TestInitDatabase::emptyDetailsTableContinuesAsFreshDatabase()
{
    runInit();
    mainRows(QStringLiteral("DELETE FROM details"));
    mainRows(QStringLiteral("DELETE FROM mix_master_status"));
    releaseQueueConnections();
    // The earlier start counted one success; reset so the expectation below is for this start
    // alone.
    m_successes = 0;

    runInit();
    QCOMPARE(m_successes, 1);
    QCOMPARE(m_failures, 0);
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM details")), QStringList{QStringLiteral("v1.2")});
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM mix_master_status")).size(), 6);
}

// A first run killed after opening the files and before committing the schema: the next start used
// to alert that the version was missing and go no further.
void TestInitDatabase::catalogueWithoutTablesIsMadeAsNew()
{
    // Creating and dropping a scratch table leaves each file non-empty on disk but with no tables
    // in it.
    for (const QString& path : {mainDatabasePath(), rootPathsDatabasePath()}) {
        rows(path, QStringLiteral("CREATE TABLE scratch(x)"));
        rows(path, QStringLiteral("DROP TABLE scratch"));
        QVERIFY(QFileInfo(path).size() > 0);
    }

    runInit();
    QTRY_COMPARE(m_successes, 1);
    QCOMPARE(m_failures, 0);
    // No alert at all: the start treats the files as new rather than as missing a version.
    QCOMPARE(m_sink->titles(), QStringList());
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM details")), QStringList{QStringLiteral("v1.2")});
    QCOMPARE(mainRows(QStringLiteral("SELECT * FROM arrangement_status ORDER BY 1")), arrangementDefaults);
    QVERIFY(tableNames(rootPathsDatabasePath()).contains(QStringLiteral("root_project_search_paths")));
}

// Another database's write-ahead log left beside the catalogue shows its tables in place of the
// catalogue's: the catalogue's tables were made among them, as at a first start, and the search
// filled them again without a rating, note or filing.
void TestInitDatabase::anotherDatabaseIsDamageNotAFirstStart()
{
    // The main file holds only an unrelated table. The root paths file holds its expected table
    // name, with one column.
    rows(mainDatabasePath(), QStringLiteral("CREATE TABLE invoices(number INTEGER)"));
    rows(rootPathsDatabasePath(),
         QStringLiteral("CREATE TABLE root_project_search_paths(root_search_path TEXT)"));
    // An earlier case's damage has been reported already.
    TaskManager::instance().rearmDamageReport();
    QSignalSpy damaged(&TaskManager::instance(), &TaskManager::catalogueDamaged);

    runInit();
    // Reported once as damage, with no success.
    QCOMPARE(damaged.count(), 1);
    QCOMPARE(m_successes, 0);
    // The main file is left alone: none of the catalogue's tables are created beside invoices.
    QCOMPARE(tableNames(mainDatabasePath()), QStringList{QStringLiteral("invoices")});
    TaskManager::instance().rearmDamageReport();
}

void TestInitDatabase::translatedLabelsWithQuotesAreInserted()
{
    QuotingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    runInit();
    // Removed right after the start, so later cases get untranslated labels.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(m_failures, 0);
    // The label of id 3 is stored with its apostrophe intact.
    QCOMPARE(mainRows(QStringLiteral("SELECT name FROM arrangement_status WHERE arrangement_status_id=3")),
             QStringList{QStringLiteral("Needs Intro d'abord")});
    // All six mix/master rows went in, although each label carries a quote.
    QCOMPARE(mainRows(QStringLiteral("SELECT count(*) FROM mix_master_status")),
             QStringList{QStringLiteral("6")});
}

ORVELLE_TEST_MAIN(TestInitDatabase)
#include "tst_initdatabase.moc"
