/*
 * Checks the SQL that FilterStatements builds for each filter kind by running it on an in-memory
 * catalogue. initTestCase creates the main schema once; before each test init empties the
 * projects, every filter table and the filing maps, then adds two projects. rows and exec report
 * an SQL error as a test failure that prints the statement with SQLite's message. The data-driven
 * tests get a filter kind as an int from addTables and turn it back into a FilterTable.
 */
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include "database/databaseinitstatements.h"
#include "database/filterstatements.h"
#include "database/filtertable.h"
#include "support/testenvironment.h"

using namespace Vorn;

namespace {

// Shared by initTestCase, which opens the connection, and cleanupTestCase, which removes it.
const QString connectionName = QStringLiteral("filterstatements_test");

} // namespace

// Runs every statement built from the table of filter kinds on a small catalogue with the real
// schema, so a wrong table or column name, or a reference the removal leaves behind, fails here.
class TestFilterStatements : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void entriesAreStoredAndRenamedAsTyped_data();
    void entriesAreStoredAndRenamedAsTyped();
    void filingIsSeenByEveryReaderAndUndone_data();
    void filingIsSeenByEveryReaderAndUndone();
    void removalLeavesNoReferenceBehind_data();
    void removalLeavesNoReferenceBehind();
    void sidebarListsNamedEntriesInItsOrder();

private:
    // Runs `sql` and returns each result row as its values in column order; on an error it records
    // a failure and returns an empty list, so the caller's comparisons then see no rows.
    QList<QVariantList> rows(const QString& sql);
    void exec(const QString& sql);
    // Static because it only adds test data: an int column "table" and one row per kind, named
    // from the array entry at that index.
    static void addTables(bool withSavedSearches);

    QSqlDatabase m_db;
};

void TestFilterStatements::initTestCase()
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(m_db.open());
    for (const QString& statement : Vorn::DatabaseInitStatements().initMainSQL())
        QVERIFY2(QSqlQuery(m_db).exec(statement), qPrintable(statement));
}

// Two projects, "one" and "two", filed nowhere, and no entries.
void TestFilterStatements::init()
{
    // Rows filed by one data row would otherwise show up in the next, since the schema and its
    // contents live for the whole run.
    for (const char* table :
         {"projects", "collections", "collections_projects_map", "genres", "tags", "project_tag_map",
          "saved_searches", "arrangement_status", "lyrics_status", "recording_status", "mix_master_status"})
        exec(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(table)));
    // Projects 1 and 2 are the ids the tests file into entries 7 and 8.
    exec(
        QStringLiteral("INSERT INTO projects (project_id, filepath, filename, name, bpm, "
                       "number_of_tracks, sample_rate) VALUES (1, '/m/', 'one.logicx', 'one', 90, 1, 48000), "
                       "(2, '/m/', 'two.logicx', 'two', 90, 1, 48000)"));
}

void TestFilterStatements::cleanupTestCase()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

QList<QVariantList> TestFilterStatements::rows(const QString& sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql)) {
        // __FILE__ and __LINE__ point at this helper, not the caller; the printed statement is
        // what shows which call failed.
        QTest::qFail(qPrintable(sql + QLatin1Char('\n') + query.lastError().text()), __FILE__, __LINE__);
        return {};
    }
    QList<QVariantList> result;
    while (query.next()) {
        QVariantList row;
        for (int column = 0; column < query.record().count(); ++column)
            row.append(query.value(column));
        result.append(row);
    }
    return result;
}

void TestFilterStatements::exec(const QString& sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        QTest::qFail(qPrintable(sql + QLatin1Char('\n') + query.lastError().text()), __FILE__, __LINE__);
}

void TestFilterStatements::addTables(bool withSavedSearches)
{
    QTest::addColumn<int>("table");
    const char* const names[] = {
        "saved searches",     "collections",   "genres",           "tags",
        "arrangement status", "lyrics status", "recording status", "mix/master status"};
    // Starting at 1 drops saved searches, index 0, for the tests that file projects.
    for (int id = withSavedSearches ? 0 : 1; id < 8; ++id)
        QTest::newRow(names[id]) << id;
}

void TestFilterStatements::entriesAreStoredAndRenamedAsTyped_data()
{
    addTables(true);
}

// A quote, a percent sign and "%2" in a name are stored as typed, also by the rename.
void TestFilterStatements::entriesAreStoredAndRenamedAsTyped()
{
    QFETCH(int, table);
    const FilterTable& kind = FilterTable::of(static_cast<FilterTableId>(table));
    // If the statement put the name into SQL through arg(), its "%2" would be replaced, and an
    // unescaped quote would end the literal; reading back the exact text catches either.
    exec(FilterStatements::insert(kind, QStringLiteral("it's 50% %2")));
    exec(FilterStatements::insert(kind, QStringLiteral("other")));
    // Column 0 holds the name and column 1 the id; the test relies on the first inserted entry
    // being listed first.
    QList<QVariantList> entries = rows(FilterStatements::entries(kind));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.first().value(0).toString(), QStringLiteral("it's 50% %2"));
    const qint64 id = entries.first().value(1).toLongLong();

    // "%1" in the new name checks the same substitution risk for rename.
    exec(FilterStatements::rename(kind, id, QStringLiteral("Don't %1 stop")));
    entries = rows(FilterStatements::entries(kind));
    QCOMPARE(entries.first(), (QVariantList{QStringLiteral("Don't %1 stop"), id}));
    QCOMPARE(entries.last().value(0).toString(), QStringLiteral("other"));
    QCOMPARE(rows(FilterStatements::names(kind)),
             (QList<QVariantList>{{QStringLiteral("Don't %1 stop")}, {QStringLiteral("other")}}));

    exec(FilterStatements::remove(kind, id));
    QCOMPARE(rows(FilterStatements::names(kind)), (QList<QVariantList>{{QStringLiteral("other")}}));
}

void TestFilterStatements::filingIsSeenByEveryReaderAndUndone_data()
{
    addTables(false);
}

// Filing project 1 into entry 7 is seen by the projects filter, the removal's list and, for the
// tables with filing rows, the details pane's list; filing it twice keeps one filing, and unfiling
// takes it back.
void TestFilterStatements::filingIsSeenByEveryReaderAndUndone()
{
    QFETCH(int, table);
    const FilterTable& kind = FilterTable::of(static_cast<FilterTableId>(table));
    // Entry 7 is never inserted into the filter table, so filtering, filing and removal are
    // checked on the references alone.
    const QString filed =
        QStringLiteral("SELECT name FROM projects WHERE ") + FilterStatements::projectsCondition(kind, 7);
    QCOMPARE(rows(filed).size(), 0);

    exec(FilterStatements::file(kind, 7, 1));
    // Filing twice must still leave one filing: the filter below returns "one" a single time.
    exec(FilterStatements::file(kind, 7, 1));
    const QList<QVariantList> one = {{QStringLiteral("one")}};
    QCOMPARE(rows(filed), one);
    QCOMPARE(rows(FilterStatements::referringProjectNames(kind, 7)), one);
    // Entry 8 has no filing, so an empty result shows the list is keyed on the entry id.
    QCOMPARE(rows(FilterStatements::referringProjectNames(kind, 8)).size(), 0);
    const QString ofProject = FilterStatements::entriesOfProject(kind, 1);
    // Kinds without a filing map give no details-pane statement, so the text is empty exactly when
    // mapTable is.
    QCOMPARE(ofProject.isEmpty(), kind.mapTable.isEmpty());
    if (!ofProject.isEmpty()) {
        QCOMPARE(rows(ofProject), (QList<QVariantList>{{7}}));
        QCOMPARE(rows(FilterStatements::entriesOfProject(kind, 2)).size(), 0);
    }

    exec(FilterStatements::unfile(kind, 7, 1));
    QCOMPARE(rows(filed).size(), 0);
}

void TestFilterStatements::removalLeavesNoReferenceBehind_data()
{
    addTables(false);
}

// Clearing the references of entry 7 leaves project 2's filing into entry 8 alone; a project column
// falls back to NULL for a genre and to the default label 0 for a status.
void TestFilterStatements::removalLeavesNoReferenceBehind()
{
    QFETCH(int, table);
    const FilterTable& kind = FilterTable::of(static_cast<FilterTableId>(table));
    exec(FilterStatements::file(kind, 7, 1));
    exec(FilterStatements::file(kind, 8, 2));

    // Project 2 filed into entry 8 must survive the clearing of entry 7, checked below.
    exec(FilterStatements::clearReferences(kind, 7));
    QCOMPARE(rows(FilterStatements::referringProjectNames(kind, 7)).size(), 0);
    QCOMPARE(rows(FilterStatements::referringProjectNames(kind, 8)),
             (QList<QVariantList>{{QStringLiteral("two")}}));
    if (!kind.projectColumn.isEmpty()) {
        // With no row, the empty list's value(0) yields an invalid QVariant, which counts as null.
        const QVariant left =
            rows(QStringLiteral("SELECT %1 FROM projects WHERE project_id=1").arg(kind.projectColumn))
                .value(0)
                .value(0);
        // A genre column is set back to NULL; a status column must be non-null and hold label 0.
        QCOMPARE(left.isNull(), !kind.isStatus());
        if (kind.isStatus())
            QCOMPARE(left.toLongLong(), 0);
    }
}

// Entries without a name are left out; labels keep their id order, the rest sort ignoring case.
void TestFilterStatements::sidebarListsNamedEntriesInItsOrder()
{
    // One kind listed by name (tags) and one kept in id order (a status label).
    for (const FilterTableId id : {FilterTableId::TAGS, FilterTableId::LYRICS_STATUS}) {
        const FilterTable& kind = FilterTable::of(id);
        // The empty name at id 2 is the row the sidebar must leave out.
        exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (1, 'b'), (2, ''), (3, 'A')")
                 .arg(kind.table, kind.idColumn, kind.nameColumn));
        const QList<QVariantList> listed = rows(FilterStatements::sidebarEntries(kind));
        // Statuses keep id order, giving b (1) then A (3); tags sort by name, giving A (3) then b
        // (1).
        if (kind.isStatus())
            QCOMPARE(listed, (QList<QVariantList>{{QStringLiteral("b"), 1}, {QStringLiteral("A"), 3}}));
        else
            QCOMPARE(listed, (QList<QVariantList>{{QStringLiteral("A"), 3}, {QStringLiteral("b"), 1}}));
    }
}

ORVELLE_TEST_MAIN(TestFilterStatements)
#include "tst_filterstatements.moc"
