/*
 * Builds the main and root-path schemas in a fresh in-memory SQLite database for each test and
 * checks the tables they make, their order, their indexes and the projects column layout. It also
 * checks the text forms of field names and catalogue versions against fixed expected values. init
 * opens a connection under one fixed name and cleanup removes it, so no table or row survives from
 * one test to the next. The data-driven tests feed SQL, names or version texts to their test
 * through QFETCH.
 */
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "database/databaseinitstatements.h"
#include "database/databaseversion.h"
#include "database/projectsfieldnames.h"
#include "support/testenvironment.h"

using Vorn::DatabaseVersion;

namespace {

// Reads the rest of an already executed query and takes the value at `index` from each row as
// text; an empty result gives an empty list, and a second call on the same result finds nothing
// left to read.
QStringList column(QSqlQuery& query, int index = 0)
{
    QStringList values;
    while (query.next())
        values.append(query.value(index).toString());
    return values;
}

} // namespace

class TestDatabaseSchema : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void mainStatementsCreateFifteenTablesAndRepeatSafely();
    void rootPathsStatementCreatesItsTable();
    void lookupsSearchAnIndexNotTheTable_data();
    void lookupsSearchAnIndexNotTheTable();
    void projectsColumnsAreTheValidFieldNamesThenTheAddedOnes();
    void detailsDefaultsToTheWrittenVersion();
    void fieldNameCheckIsExactAndCaseSensitive_data();
    void fieldNameCheckIsExactAndCaseSensitive();
    void versionTextsMatchExactly_data();
    void versionTextsMatchExactly();
    void versionOutsideTheEnumerationIsUnknown();

private:
    QSqlDatabase m_db;
};

void TestDatabaseSchema::init()
{
    // The same connection name is used each time, which works only because cleanup removed the
    // previous connection.
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("schema_test"));
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(m_db.open());
}

void TestDatabaseSchema::cleanup()
{
    m_db.close();
    // The member handle is dropped before removeDatabase, since Qt warns when a connection is
    // removed while a QSqlDatabase still refers to it.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("schema_test"));
}

void TestDatabaseSchema::mainStatementsCreateFifteenTablesAndRepeatSafely()
{
    const QStringList statements = Vorn::DatabaseInitStatements().initMainSQL();
    QCOMPARE(statements.size(), 15);
    QSqlQuery query(m_db);
    // The second round runs every statement over tables that already exist, so it passes only if
    // each statement tolerates that.
    for (int round = 0; round < 2; ++round) {
        for (const QString& statement : statements)
            QVERIFY2(query.exec(statement), qPrintable(statement));
    }
    // Ordering by rowid lists the tables in the order they were created, so the comparison also
    // pins the order of the statements.
    QVERIFY(query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid")));
    QCOMPARE(column(query),
             (QStringList{"projects", "arrangement_status", "lyrics_status", "recording_status",
                          "mix_master_status", "tags", "project_tag_map", "associated_files", "settings",
                          "collections", "collections_projects_map", "saved_searches", "possible_duplicates",
                          "details", "genres"}));
}

void TestDatabaseSchema::lookupsSearchAnIndexNotTheTable_data()
{
    QTest::addColumn<QString>("sql");

    QTest::newRow("check by file identity")
        << "SELECT project_id, filepath, filename, SUFID FROM projects WHERE SUFID='1:2'";
    QTest::newRow("check by folder and name")
        << "SELECT project_id FROM projects WHERE filepath='/M/' AND filename='A.logicx'";
    QTest::newRow("move by place") << "SELECT project_id, filepath, filename, name FROM projects WHERE "
                                      "name='A' AND filename='A.logicx' AND filepath='/M/'";
    // The range runs from '/M/' up to '/M/' followed by the highest code point, char(1114111), so
    // it covers every path with that prefix and an index on filepath can serve it; instr then
    // keeps only true prefixes.
    QTest::newRow("folder move") << "SELECT project_id, filename, filepath, name FROM projects WHERE "
                                    "filepath >= '/M/' AND filepath < '/M/' || char(1114111) AND "
                                    "instr(filepath, '/M/') = 1";
    QTest::newRow("duplicate pair")
        << "SELECT * FROM possible_duplicates WHERE first_project_id=1 AND second_project_id=2;";
    QTest::newRow("genre by name") << "SELECT genre_id FROM genres WHERE name='Rock'";
    QTest::newRow("tag filter") << "SELECT project_id FROM project_tag_map WHERE tag_id=3";
}

// Without an index a full search is quadratic: every check would read the whole table.
void TestDatabaseSchema::lookupsSearchAnIndexNotTheTable()
{
    QFETCH(QString, sql);
    const Vorn::DatabaseInitStatements statements;
    QSqlQuery query(m_db);
    for (const QString& statement : statements.initMainSQL() + statements.initMainIndexSQL())
        QVERIFY2(query.exec(statement), qPrintable(statement));
    // Each row of EXPLAIN QUERY PLAN carries its step text in the fourth column, index 3; the
    // steps are joined so a failure prints the whole plan.
    QVERIFY2(query.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + sql), qPrintable(sql));
    const QString plan = column(query, 3).join(QLatin1Char('\n'));
    // A covering index answers from the index alone and is worded differently, so either form
    // counts.
    QVERIFY2(plan.contains(QLatin1String("USING INDEX")) ||
                 plan.contains(QLatin1String("USING COVERING INDEX")),
             qPrintable(plan));
}

void TestDatabaseSchema::rootPathsStatementCreatesItsTable()
{
    const QStringList statements = Vorn::DatabaseInitStatements().initRootPathsSQL();
    QCOMPARE(statements.size(), 1);
    QSqlQuery query(m_db);
    QVERIFY(query.exec(statements.first()));
    QVERIFY(query.exec(QStringLiteral("PRAGMA table_info(root_project_search_paths)")));
    QCOMPARE(column(query, 1), QStringList{QStringLiteral("root_search_path")});
}

// The columns a user can show are the first 36; those added later follow, each made by the CREATE
// statement as by the upgrade of an older catalogue.
void TestDatabaseSchema::projectsColumnsAreTheValidFieldNamesThenTheAddedOnes()
{
    QSqlQuery query(m_db);
    QVERIFY(query.exec(Vorn::DatabaseInitStatements().initMainSQL().first()));
    QVERIFY(query.exec(QStringLiteral("PRAGMA table_info(projects)")));
    const QStringList columns = column(query, 1);
    // The first 36 columns must match the field-name list in order, not just as a set.
    QCOMPARE(columns.mid(0, 36), Vorn::projectsFieldNames());
    QStringList added;
    for (const Vorn::DatabaseInitStatements::AddedColumn& column :
         Vorn::DatabaseInitStatements().addedMainColumns()) {
        // Every added column must belong to projects; a column for another table would make the
        // comparison below meaningless.
        QCOMPARE(column.table, QStringLiteral("projects"));
        added.append(column.column);
    }
    // What follows column 36 must be exactly the added columns in their listed order, so a fresh
    // CREATE and an upgraded catalogue give the same layout.
    QCOMPARE(columns.mid(36), added);
}

void TestDatabaseSchema::detailsDefaultsToTheWrittenVersion()
{
    QSqlQuery query(m_db);
    for (const QString& statement : Vorn::DatabaseInitStatements().initMainSQL())
        QVERIFY(query.exec(statement));
    // DEFAULT VALUES fills every column from its schema default, so the version read back comes
    // from the CREATE statement alone.
    QVERIFY(query.exec(QStringLiteral("INSERT INTO details DEFAULT VALUES")));
    QVERIFY(query.exec(QStringLiteral("SELECT database_version FROM details")));
    QCOMPARE(column(query), QStringList{QStringLiteral("v1.2")});
}

void TestDatabaseSchema::fieldNameCheckIsExactAndCaseSensitive_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("SUFID") << "SUFID" << true;
    QTest::newRow("project_id") << "project_id" << true;
    QTest::newRow("alternative_count") << "alternative_count" << true;
    // Case and a trailing blank each make a name invalid; a column of another table is not a
    // projects field either.
    QTest::newRow("lower sufid") << "sufid" << false;
    QTest::newRow("upper NAME") << "NAME" << false;
    QTest::newRow("trailing blank") << "name " << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("other table's column") << "tag_id" << false;
}

void TestDatabaseSchema::fieldNameCheckIsExactAndCaseSensitive()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(Vorn::isValidProjectsFieldName(name), valid);
}

void TestDatabaseSchema::versionTextsMatchExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<DatabaseVersion>("version");
    QTest::addColumn<QString>("backToText");

    QTest::newRow("v1.0") << "v1.0" << DatabaseVersion::V1_0 << "v1.0";
    QTest::newRow("v1.1") << "v1.1" << DatabaseVersion::V1_1 << "v1.1";
    QTest::newRow("v1.2") << "v1.2" << DatabaseVersion::V1_2 << "v1.2";
    QTest::newRow("v1.3") << "v1.3" << DatabaseVersion::V1_3 << "v1.3";
    // A text that is not exactly one of the known versions maps to Unknown, and Unknown prints
    // back as "Unknown".
    QTest::newRow("capital V") << "V1.2" << DatabaseVersion::Unknown << "Unknown";
    QTest::newRow("leading blank") << " v1.2" << DatabaseVersion::Unknown << "Unknown";
    QTest::newRow("empty") << "" << DatabaseVersion::Unknown << "Unknown";
}

void TestDatabaseSchema::versionTextsMatchExactly()
{
    QFETCH(QString, text);
    QFETCH(DatabaseVersion, version);
    QFETCH(QString, backToText);
    QCOMPARE(Vorn::DatabaseVersionFromString(text), version);
    QCOMPARE(Vorn::DatabaseVersionToString(version), backToText);
}

void TestDatabaseSchema::versionOutsideTheEnumerationIsUnknown()
{
    // Values cast from outside the enumeration, 5 and -1, print as "Unknown" rather than as some
    // neighbouring version.
    QCOMPARE(Vorn::DatabaseVersionToString(static_cast<DatabaseVersion>(5)), QStringLiteral("Unknown"));
    QCOMPARE(Vorn::DatabaseVersionToString(static_cast<DatabaseVersion>(-1)), QStringLiteral("Unknown"));
    // Pins the numeric value of V1_2 at 3, so a reordering of the enumeration fails here.
    QCOMPARE(static_cast<int>(Vorn::DatabaseVersionFromString(QStringLiteral("v1.2"))), 3);
}

ORVELLE_TEST_MAIN(TestDatabaseSchema)
#include "tst_databaseschema.moc"
