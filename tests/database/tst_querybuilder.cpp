/*
 * Tests QueryBuilder by running the statements it builds against two SQLite databases created from
 * the application's own schema statements. One holds six project names full of quotes, LIKE
 * wildcards and a backslash for the search tests. The other is a small catalogue of projects with
 * statuses, genres, collections and tags for the filter, switch and sorting tests. init() removes
 * the stored "fields" settings group before every test, so a test that calls loadSettings() sees
 * only what it wrote itself. The helpers run builder.select() and read each row by display name,
 * which the statement aliases with a trailing space, as in "Name ".
 */
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include "core/constants.h"
#include "database/databaseinitstatements.h"
#include "database/projectsfieldnames.h"
#include "database/querybuilder.h"
#include "database/sqltext.h"
#include "support/testenvironment.h"

using namespace Vorn;

namespace {

// The columns the table shows on a first start, as the statement names them, in order.
const QStringList defaultColumns = {
    QStringLiteral("Progress  "), QStringLiteral("Name "),           QStringLiteral("Rating "),
    QStringLiteral("Tempo "),     QStringLiteral("Created  "),       QStringLiteral("Last Modified  "),
    QStringLiteral("Released "),  QStringLiteral("Completed  "),     QStringLiteral("Tracks "),
    QStringLiteral("Key "),       QStringLiteral("Time Signature "), QStringLiteral("project_id")};

// A small catalogue for the filters, switches and sorting: name, completed, ignored, genre, the four
// statuses, tempo and file identity of each project, then its collections and tags.
struct FiledProject
{
    const char* name;
    int completed;
    int ignored;
    // Spliced into the insert without quotes, so "NULL" stores SQL NULL and a digit stores that
    // genre id.
    const char* genre;
    int arrangement;
    int lyrics;
    int recording;
    int mixMaster;
    int bpm;
    // Quoted in the insert; ascending by this text gives Yankee ("1-0") first and alpha ("1-5")
    // last.
    const char* sufid;
};

// Inserted in this order. The expected rows take the ids as 1 to 6 in this order, so alpha is 1,
// xray 3, xenon 4 and xylo 5.
const FiledProject filedProjects[] = {
    {"alpha", 0, 0, "7", 2, 1, 4, 1, 90, "1-5"}, {"bravo", 0, 0, "2", 0, 3, 0, 0, 120, "1-4"},
    {"xray", 0, 0, "2", 0, 0, 0, 0, 100, "1-3"}, {"xenon", 1, 0, "2", 0, 0, 0, 0, 80, "1-2"},
    {"xylo", 0, 1, "2", 0, 0, 0, 0, 140, "1-1"}, {"Yankee", 0, 0, "NULL", 0, 0, 0, 0, 60, "1-0"},
};
// Collection 5 holds ids 1 and 4 (alpha, xenon), collection 6 holds xray, and tag 3 holds ids 1
// and 5 (alpha, xylo).
const char* const filingStatements[] = {
    "INSERT INTO collections_projects_map (collection_id, project_id) VALUES (5, 1), (5, 4), (6, 3)",
    "INSERT INTO project_tag_map (tag_id, project_id) VALUES (3, 1), (3, 5)",
};

// A builder with one visible, searchable column and both switches off.
void makeMinimal(QueryBuilder& builder)
{
    // The fields are name, display name, format, visible, searchable and order; only "name" is
    // selected, and the search looks only at it.
    builder.setFields({Field{QStringLiteral("name"), QStringLiteral("Name"), Format::TEXT, 1, 1, 0}});
    builder.hideCompletedTracks(false);
    builder.hideIgnoredTracks(false);
}

// Writes one column's group with the keys the loader reads. The order is a QVariant so a test can
// store text where a number belongs; the display name is the column name upper-cased.
void writeStoredField(QSettings& settings, const QString& name, const QVariant& order)
{
    settings.beginGroup(name);
    settings.setValue(QStringLiteral("display_name"), name.toUpper());
    settings.setValue(QStringLiteral("format"), 0);
    settings.setValue(QStringLiteral("visible"), 1);
    settings.setValue(QStringLiteral("searchable"), 1);
    settings.setValue(QStringLiteral("order"), order);
    settings.endGroup();
}

// The first `count` columns of `projects` other than notes.
QStringList columnsWithoutNotes(int count)
{
    // Drops notes so the repair tests can check that the loader adds it back.
    QStringList names = Vorn::projectsFieldNames();
    names.removeAll(QStringLiteral("notes"));
    return names.mid(0, count);
}

QStringList storedGroups()
{
    // Opens the settings file afresh, so the result shows what the builder actually wrote.
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.beginGroup(QStringLiteral("fields"));
    return settings.childGroups();
}

QStringList names(const QList<Field>& fields)
{
    QStringList result;
    for (const Field& field : fields)
        result.append(field.name);
    return result;
}

} // namespace

// Holds the two database connections and the temporary directory their files live in. Every test
// slot builds its own QueryBuilder, and init() clears the stored columns before each slot runs.
class TestQueryBuilder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void firstStartInstallsDefaultColumnsInOrder();
    void filterSearchAndSwitchesSelectTheirProjects_data();
    void filterSearchAndSwitchesSelectTheirProjects();
    void sortOrdersRowsOnlyByProjectsColumns_data();
    void sortOrdersRowsOnlyByProjectsColumns();
    void everyChangeReachesTheNextSelect();
    void loadSettingsRepairsStoredColumns_data();
    void loadSettingsRepairsStoredColumns();
    void storedNonNumericOrderKeepsFieldAtOrderZero();
    void storedNamesNeverReachTheStatement();
    void setFieldsSortIsStableForEqualOrders();
    void visibleFieldLookupsPastTheEndGiveDefaults();
    void quotedDisplayNameAndSearchExecuteAgainstSchema();
    void searchMatchesOnlyTheTypedText_data();
    void searchMatchesOnlyTheTypedText();
    void unpairedQuoteInSearchCannotEndTheLiteral();

private:
    // Returns the query even when it fails, after logging the statement and the error, so callers
    // check isActive() or the rows they get back.
    QSqlQuery run(const QString& sql, const QSqlDatabase& db);
    QSqlQuery run(const QString& sql) { return run(sql, m_db); }
    QStringList matchedNames(QueryBuilder& builder);
    // The names the builder's statement selects from the filed catalogue, in the order given.
    QStringList filedNames(QueryBuilder& builder, const QString& column = QStringLiteral("Name "));

    // Both database files live here and are removed with the directory.
    QTemporaryDir m_home;
    // Schema plus the six names used by the search tests.
    QSqlDatabase m_db;
    // Schema plus the filed catalogue used by the filter, switch and sort tests.
    QSqlDatabase m_filed;
};

void TestQueryBuilder::initTestCase()
{
    QVERIFY(m_home.isValid());

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("querybuilder_test"));
    m_db.setDatabaseName(m_home.filePath(QStringLiteral("schema.db")));
    QVERIFY(m_db.open());
    // QVERIFY2 prints the statement that failed, so a broken schema line can be found at once.
    for (const QString& statement : Vorn::DatabaseInitStatements().initMainSQL())
        QVERIFY2(QSqlQuery(m_db).exec(statement), qPrintable(statement));
    // Names chosen so a search only passes if "%", "_", a backslash and an apostrophe are matched
    // as plain characters.
    const char* rows[] = {"it's 50% done", "it's 50 done", "its 50% done",
                          "Don't stop",    "take_2",       "a\\b mix"};
    for (const char* name : rows) {
        QSqlQuery insert(m_db);
        QVERIFY(insert.exec(QStringLiteral("INSERT INTO projects (filepath, filename, name, bpm, "
                                           "number_of_tracks, sample_rate) VALUES ('/m/', 'x.logicx', "
                                           "'%1', 120, 8, 44100)")
                                .arg(Vorn::escape(QString::fromUtf8(name)))));
    }

    // Separate connection name, since a second addDatabase under the first name would replace that
    // connection.
    m_filed = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("querybuilder_filed"));
    m_filed.setDatabaseName(m_home.filePath(QStringLiteral("filed.db")));
    QVERIFY(m_filed.open());
    for (const QString& statement : Vorn::DatabaseInitStatements().initMainSQL())
        QVERIFY2(QSqlQuery(m_filed).exec(statement), qPrintable(statement));
    for (const FiledProject& p : filedProjects) {
        QVERIFY(QSqlQuery(m_filed).exec(
            QStringLiteral(
                "INSERT INTO projects (filepath, filename, name, completed, ignored, genre_id, "
                "arrangement_status, lyrics_status, recording_status, mix_master_status, bpm, "
                "SUFID, number_of_tracks, sample_rate) VALUES ('/m/', 'x.logicx', '%1', %2, %3, %4, "
                "%5, %6, %7, %8, %9, '%10', 8, 44100)")
                .arg(QString::fromLatin1(p.name), QString::number(p.completed), QString::number(p.ignored),
                     QString::fromLatin1(p.genre), QString::number(p.arrangement), QString::number(p.lyrics),
                     QString::number(p.recording), QString::number(p.mixMaster), QString::number(p.bpm),
                     QString::fromLatin1(p.sufid))));
    }
    // Runs after the projects insert, because the map rows refer to project ids 1, 3, 4 and 5.
    for (const char* statement : filingStatements)
        QVERIFY(QSqlQuery(m_filed).exec(QString::fromLatin1(statement)));
}

void TestQueryBuilder::init()
{
    // Without this, fields written by one test would be loaded by the next test's loadSettings().
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.remove(QStringLiteral("fields"));
}

void TestQueryBuilder::cleanupTestCase()
{
    m_db.close();
    // The handles are reset before removeDatabase, which otherwise warns that the connection is
    // still in use.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("querybuilder_test"));
    m_filed.close();
    m_filed = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("querybuilder_filed"));
}

QSqlQuery TestQueryBuilder::run(const QString& sql, const QSqlDatabase& db)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        qWarning().noquote() << sql << query.lastError().text();
    return query;
}

QStringList TestQueryBuilder::matchedNames(QueryBuilder& builder)
{
    // Runs against m_db, the search database, and sorts the names because the search tests check
    // only which rows match.
    QSqlQuery query = run(builder.select());
    QStringList found;
    while (query.next())
        found.append(query.value(QStringLiteral("Name ")).toString());
    found.sort();
    return found;
}

QStringList TestQueryBuilder::filedNames(QueryBuilder& builder, const QString& column)
{
    // Runs against m_filed and keeps the row order, because the sort tests compare it.
    QSqlQuery query = run(builder.select(), m_filed);
    QStringList found;
    while (query.next())
        found.append(query.value(column).toString());
    return found;
}

void TestQueryBuilder::firstStartInstallsDefaultColumnsInOrder()
{
    // Expected on a first start because init() left no stored columns; an unmatched expected
    // message fails the test.
    QTest::ignoreMessage(QtWarningMsg, "Could not read fields from settings. Setting to defaults...");
    // The unique_ptr owns the returned builder.
    std::unique_ptr<QueryBuilder> builder(QueryBuilder::defaultProjectsTableBuilder());

    QCOMPARE(builder->getFields().size(), 23);
    for (int i = 0; i < 23; ++i)
        QCOMPARE(builder->getFields().at(i).order, static_cast<unsigned>(i));
    // The defaults are written back at once, one group per column.
    QCOMPARE(storedGroups().size(), 23);
    QSqlQuery query = run(builder->select(), m_filed);
    QVERIFY(query.isActive());
    QStringList columns;
    for (int i = 0; i < query.record().count(); ++i)
        columns.append(query.record().fieldName(i));
    QCOMPARE(columns, defaultColumns);
    // Completed and ignored projects are hidden until the user shows them.
    QCOMPARE(filedNames(*builder), (QStringList{"alpha", "bravo", "xray", "Yankee"}));

    // The stored defaults are read back unchanged on the next start, without rewriting.
    QueryBuilder second;
    second.loadSettings();
    // A builder loading the stored defaults must produce exactly the same statement text.
    QCOMPARE(second.select(), builder->select());
}

void TestQueryBuilder::filterSearchAndSwitchesSelectTheirProjects_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<qlonglong>("id");
    QTest::addColumn<bool>("hideCompleted");
    QTest::addColumn<bool>("hideIgnored");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("names");

    const QStringList all = {"alpha", "bravo", "xray", "xenon", "xylo", "Yankee"};
    QTest::newRow("nothing") << "" << 0LL << false << false << "" << all;
    QTest::newRow("completed hidden")
        << "" << 0LL << true << false << "" << QStringList{"alpha", "bravo", "xray", "xylo", "Yankee"};
    QTest::newRow("ignored hidden") << "" << 0LL << false << true << ""
                                    << QStringList{"alpha", "bravo", "xray", "xenon", "Yankee"};
    QTest::newRow("collection") << "collection" << 5LL << false << false << ""
                                << QStringList{"alpha", "xenon"};
    // Collection 9 has no members, so the statement must run and return nothing.
    QTest::newRow("empty collection") << "collection" << 9LL << false << false << "" << QStringList();
    QTest::newRow("genre") << "genre" << 7LL << false << false << "" << QStringList{"alpha"};
    QTest::newRow("tag") << "tag" << 3LL << false << false << "" << QStringList{"alpha", "xylo"};
    QTest::newRow("arrangement") << "arrangement" << 2LL << false << false << "" << QStringList{"alpha"};
    QTest::newRow("lyrics") << "lyrics" << 3LL << false << false << "" << QStringList{"bravo"};
    QTest::newRow("recording") << "recording" << 4LL << false << false << "" << QStringList{"alpha"};
    // Id 0 is a real filter value: every project except alpha, whose mix/master status is 1.
    QTest::newRow("mix/master unknown") << "mixmaster" << 0LL << false << false << ""
                                        << QStringList{"bravo", "xray", "xenon", "xylo", "Yankee"};
    // The setter is applied first, so this row only passes if clearFilter() removes the empty
    // collection 9.
    QTest::newRow("cleared filter") << "clear" << 9LL << false << false << "" << all;
    QTest::newRow("search") << "" << 0LL << false << false << "x" << QStringList{"xray", "xenon", "xylo"};
    // Genre 2 gives bravo, xray, xenon and xylo; the switches drop xenon (completed) and xylo
    // (ignored); "x" then drops bravo.
    QTest::newRow("filter, search and switches together")
        << "genre" << 2LL << true << true << "x" << QStringList{"xray"};
}

void TestQueryBuilder::filterSearchAndSwitchesSelectTheirProjects()
{
    QFETCH(QString, filter);
    QFETCH(qlonglong, id);
    QFETCH(bool, hideCompleted);
    QFETCH(bool, hideIgnored);
    QFETCH(QString, search);
    QFETCH(QStringList, names);

    QueryBuilder builder;
    makeMinimal(builder);
    // Maps each filter row name to a setter that takes an id; "clear" reuses setCollectionID so
    // there is a filter to clear.
    const QHash<QString, void (QueryBuilder::*)(long long)> setters = {
        {QStringLiteral("collection"), &QueryBuilder::setCollectionID},
        {QStringLiteral("genre"), &QueryBuilder::setGenreID},
        {QStringLiteral("tag"), &QueryBuilder::setTagID},
        {QStringLiteral("arrangement"), &QueryBuilder::setArrangementStatusID},
        {QStringLiteral("lyrics"), &QueryBuilder::setLyricsStatusID},
        {QStringLiteral("recording"), &QueryBuilder::setRecordingStatusID},
        {QStringLiteral("mixmaster"), &QueryBuilder::setMixMasterStatusID},
        {QStringLiteral("clear"), &QueryBuilder::setCollectionID},
    };
    // Rows with an empty filter name call no setter.
    if (setters.contains(filter))
        (builder.*setters.value(filter))(id);
    if (filter == QLatin1String("clear"))
        builder.clearFilter();
    builder.hideCompletedTracks(hideCompleted);
    builder.hideIgnoredTracks(hideIgnored);
    builder.search(search);

    QCOMPARE(filedNames(builder), names);
}

void TestQueryBuilder::sortOrdersRowsOnlyByProjectsColumns_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("names");

    const QStringList unsorted = {"alpha", "bravo", "xray", "xenon", "xylo", "Yankee"};
    // By bpm: xylo 140, bravo 120, xray 100, alpha 90, xenon 80, Yankee 60.
    QTest::newRow("tempo descending") << "bpm" << int(Qt::DescendingOrder)
                                      << QStringList{"xylo", "bravo", "xray", "alpha", "xenon", "Yankee"};
    // Yankee comes after xylo, so the sort ignores case; a case-sensitive order would put the
    // capital Y first.
    QTest::newRow("name ascending, ignoring case")
        << "name" << int(Qt::AscendingOrder)
        << QStringList{"alpha", "bravo", "xenon", "xray", "xylo", "Yankee"};
    // SUFID is not among the builder's fields, yet it is a projects column, so sorting by it is
    // accepted.
    QTest::newRow("column not shown") << "SUFID" << int(Qt::AscendingOrder)
                                      << QStringList{"Yankee", "xylo", "xenon", "xray", "bravo", "alpha"};
    // Column names are matched with case, so "Name" is refused like any unknown name.
    QTest::newRow("wrong case") << "Name" << int(Qt::AscendingOrder) << unsorted;
    QTest::newRow("empty") << "" << int(Qt::AscendingOrder) << unsorted;
    QTest::newRow("injected") << "name; DROP TABLE projects" << int(Qt::DescendingOrder) << unsorted;
}

void TestQueryBuilder::sortOrdersRowsOnlyByProjectsColumns()
{
    QFETCH(QString, field);
    QFETCH(int, order);
    QFETCH(QStringList, names);

    QueryBuilder builder;
    makeMinimal(builder);
    // A valid sort first, so the test can see that a refused column drops it and does not keep it.
    builder.sortBy(QStringLiteral("bpm"), Qt::AscendingOrder);
    // The same rule the builder applies: an empty name or one that is not exactly a projects
    // column.
    const bool refused = field.isEmpty() || !Vorn::projectsFieldNames().contains(field);
    if (refused)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot sort by")));
    builder.sortBy(field, static_cast<Qt::SortOrder>(order));

    // A refused column clears the sorting: the rows come in the catalogue's own order.
    QCOMPARE(filedNames(builder), names);
    builder.clearSorting();
    // clearSorting() brings back insertion order after either outcome.
    QCOMPARE(filedNames(builder), (QStringList{"alpha", "bravo", "xray", "xenon", "xylo", "Yankee"}));
}

void TestQueryBuilder::everyChangeReachesTheNextSelect()
{
    QueryBuilder builder;
    makeMinimal(builder);
    QCOMPARE(filedNames(builder).size(), 6);
    builder.search(QStringLiteral("x"));
    QCOMPARE(filedNames(builder), (QStringList{"xray", "xenon", "xylo"}));
    // Needed before the status filter: bravo has no "x", so the search would leave no rows.
    builder.clearSearch();
    builder.setLyricsStatusID(3);
    QCOMPARE(filedNames(builder), QStringList{"bravo"});
    builder.setFields({Field{QStringLiteral("bpm"), QStringLiteral("Tempo"), Format::TEXT, 1, 0, 0}});
    // The lyrics filter survives setFields: bravo still matches, now read through the Tempo
    // column.
    QCOMPARE(filedNames(builder, QStringLiteral("Tempo ")), QStringList{"120"});
    builder.hideCompletedTracks(true);
    // Replaces the lyrics filter: alpha's lyrics status is 1, so if status 3 still applied no row
    // would remain; xenon is in collection 5 but completed.
    builder.setCollectionID(5);
    QCOMPARE(filedNames(builder, QStringLiteral("Tempo ")), QStringList{"90"});
}

void TestQueryBuilder::loadSettingsRepairsStoredColumns_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("expectedNames");
    QTest::addColumn<int>("storedAfter");

    // 22 valid columns are enough to be kept and repaired; the 21-column row below gets the
    // defaults instead.
    const QStringList twentyTwo = columnsWithoutNotes(22);
    QStringList withNotesFirst = twentyTwo;
    withNotesFirst.prepend(QStringLiteral("notes"));

    QTest::newRow("22 without notes: notes added and written back") << twentyTwo << withNotesFirst << 23;
    QTest::newRow("invalid name skipped, 22 valid remain")
        << (QStringList(twentyTwo) << QStringLiteral("evil")) << withNotesFirst << 23;
    // "Name" is refused because matching is case-sensitive, leaving 21 valid columns, which is too
    // few.
    QTest::newRow("invalid name leaves 21: defaults replace the group")
        << (columnsWithoutNotes(21) << QStringLiteral("Name")) << names(QueryBuilder::defaultFields()) << 23;
    QTest::newRow("too few: defaults")
        << columnsWithoutNotes(5) << names(QueryBuilder::defaultFields()) << 23;
}

void TestQueryBuilder::loadSettingsRepairsStoredColumns()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expectedNames);
    QFETCH(int, storedAfter);

    {
        QSettings settings(settingsFilePath(), QSettings::NativeFormat);
        settings.beginGroup(QStringLiteral("fields"));
        // Stored orders 1.., so an added notes column (order 0) comes first.
        for (int i = 0; i < stored.size(); ++i)
            writeStoredField(settings, stored.at(i), i + 1);
    }
    QueryBuilder builder;
    builder.loadSettings();

    const QList<Field> fields = builder.getFields();
    QCOMPARE(names(fields), expectedNames);
    // Every row ends up with a notes column, added or from the defaults, and it must be hidden but
    // searchable.
    const Field notes = fields.at(names(fields).indexOf(QStringLiteral("notes")));
    QCOMPARE(notes.visible, 0);
    QCOMPARE(notes.searchable, 1);
    QCOMPARE(storedGroups().size(), storedAfter);
    // A refused name must also be removed from the stored settings, not only skipped.
    QVERIFY(!storedGroups().contains(QStringLiteral("evil")));
    // Runs against m_db to show the repaired columns form a statement that executes.
    QVERIFY(run(builder.select()).isActive());
}

void TestQueryBuilder::storedNonNumericOrderKeepsFieldAtOrderZero()
{
    {
        QSettings settings(settingsFilePath(), QSettings::NativeFormat);
        settings.beginGroup(QStringLiteral("fields"));
        // 22 columns plus notes is a complete set, so nothing here falls back to the defaults.
        const QStringList stored = columnsWithoutNotes(22) << QStringLiteral("notes");
        for (int i = 0; i < stored.size(); ++i)
            writeStoredField(settings, stored.at(i), i + 1);
        // Rewrites bpm's group in place, so the count stays at 23 while its order can no longer be
        // read as a number.
        writeStoredField(settings, QStringLiteral("bpm"), QStringLiteral("soon"));
        // "yes" cannot be read as a number; the field below is expected to load as hidden.
        settings.setValue(QStringLiteral("name/visible"), QStringLiteral("yes"));
    }
    QTest::ignoreMessage(QtCriticalMsg, "Could not read int value for field: bpm");
    QueryBuilder builder;
    builder.loadSettings();

    const QList<Field> fields = builder.getFields();
    QCOMPARE(fields.size(), 23);
    QCOMPARE(fields.first().name, QStringLiteral("bpm"));
    QCOMPARE(fields.first().order, 0u);
    // fieldIndexByName counts only visible fields, so a hidden name gives -1.
    QCOMPARE(builder.fieldIndexByName(QStringLiteral("name")), -1); // unreadable visible: hidden
    QVERIFY(run(builder.select()).isActive());
}

void TestQueryBuilder::storedNamesNeverReachTheStatement()
{
    {
        QSettings settings(settingsFilePath(), QSettings::NativeFormat);
        settings.beginGroup(QStringLiteral("fields"));
        const QStringList stored = columnsWithoutNotes(22) << QStringLiteral("notes");
        for (int i = 0; i < stored.size(); ++i)
            writeStoredField(settings, stored.at(i), i);
        writeStoredField(settings, QStringLiteral("name FROM projects; DROP TABLE projects; --"), 0);
        settings.setValue(QStringLiteral("name/display_name"), QStringLiteral("x' FROM projects; --"));
    }
    QueryBuilder builder;
    builder.loadSettings();
    // A field added in code with a bad name must be dropped just like one read from settings.
    builder.setFields(builder.getFields() << Field{QStringLiteral("bpm) FROM projects --"),
                                                   QStringLiteral("B"), Format::TEXT, 1, 1, 0});

    const QString sql = builder.select();
    QVERIFY(!sql.contains(QStringLiteral("DROP")));
    QVERIFY(!sql.contains(QStringLiteral("bpm)")));
    // The display name survives only as an alias literal: its quote is doubled and the trailing
    // space is added inside the literal.
    QVERIFY(sql.contains(QStringLiteral("name as 'x'' FROM projects; -- '")));
    QSqlQuery query = run(sql);
    QVERIFY(query.isActive());
    // The column is named with the raw text, showing that the doubled quote was read back as one.
    QCOMPARE(query.record().fieldName(query.record().indexOf(QStringLiteral("x' FROM projects; -- "))),
             QStringLiteral("x' FROM projects; -- "));
}

void TestQueryBuilder::setFieldsSortIsStableForEqualOrders()
{
    // Enough columns that an unstable sort would reorder the ties.
    QList<Field> fields;
    const QStringList all = Vorn::projectsFieldNames();
    for (int i = 0; i < all.size(); ++i)
        fields.append(Field{all.at(i), all.at(i), Format::TEXT, 1, 0, static_cast<unsigned>(i % 2)});

    QueryBuilder builder;
    builder.setFields(fields);

    QStringList expected;
    // A stable sort keeps the even-indexed columns, then the odd ones, each in their original
    // order.
    for (int parity = 0; parity < 2; ++parity) {
        for (int i = parity; i < all.size(); i += 2)
            expected.append(all.at(i));
    }
    QCOMPARE(names(builder.getFields()), expected);
}

void TestQueryBuilder::visibleFieldLookupsPastTheEndGiveDefaults()
{
    QueryBuilder builder;
    // bpm is hidden, so the visible fields are progress and created, while all three stay in the
    // full list.
    builder.setFields({Field{QStringLiteral("progress"), QStringLiteral("P"), Format::PROGRESS_BAR, 1, 0, 0},
                       Field{QStringLiteral("bpm"), QStringLiteral("T"), Format::TEXT, 0, 1, 1},
                       Field{QStringLiteral("created"), QStringLiteral("C"), Format::DATETIME, 1, 0, 2}});

    QCOMPARE(builder.visibleFieldAt(1).name, QStringLiteral("created"));
    QCOMPARE(builder.visibleFieldFormat(1), Format::DATETIME);
    QCOMPARE(builder.visibleFieldAt(2).name, QString());
    // The field returned past the end is a default one, visible with the TEXT format.
    QCOMPARE(builder.visibleFieldAt(2).visible, 1);
    QCOMPARE(builder.visibleFieldFormat(2), Format::TEXT);
    QCOMPARE(builder.fieldIndexByName(QStringLiteral("bpm")), -1);
    // created is at index 1 among the visible fields, though it is at index 2 among all fields.
    QCOMPARE(builder.fieldIndexByName(QStringLiteral("created")), 1);
    QCOMPARE(builder.fieldAt(3).name, QString());
    // fieldHasFormat indexes all fields, hidden ones included, and is false past the end.
    QVERIFY(builder.fieldHasFormat(2, Format::DATETIME));
    QVERIFY(!builder.fieldHasFormat(3, Format::TEXT));
}

void TestQueryBuilder::quotedDisplayNameAndSearchExecuteAgainstSchema()
{
    QueryBuilder builder;
    builder.setFields(QueryBuilder::defaultFields());
    QList<Field> fields = builder.getFields();
    // Index 1 of the defaults holds the name column, so its values appear under "Don't ".
    fields[1].displayName = QStringLiteral("Don't");
    fields[22].visible = 1; // notes, with its CASE expression
    builder.setFields(fields);
    // Search text is handed over already escaped, as the search field does in these tests.
    builder.search(Vorn::escape(QStringLiteral("Don't")));
    // m_db has no collection entries, so this select returns no rows; it only has to execute with
    // the quote, the notes CASE and the sort together.
    builder.setCollectionID(1);
    builder.sortBy(QStringLiteral("name"), Qt::DescendingOrder);
    QSqlQuery query = run(builder.select());
    QVERIFY(query.isActive());
    QVERIFY(query.record().indexOf(QStringLiteral("Don't ")) >= 0);

    builder.clearFilter();
    query = run(builder.select());
    // With the filter gone, the only name containing "don't" without regard to case is "Don't
    // stop".
    QVERIFY(query.next());
    QCOMPARE(query.value(QStringLiteral("Don't ")).toString(), QStringLiteral("Don't stop"));
}

void TestQueryBuilder::searchMatchesOnlyTheTypedText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("names");

    const QString percentDone = QStringLiteral("it's 50% done");
    const QString plainDone = QStringLiteral("it's 50 done");
    const QString noQuote = QStringLiteral("its 50% done");
    const QString underscore = QStringLiteral("take_2");
    const QString backslash = QStringLiteral("a\\b mix");
    // Only names with a literal percent sign match; "%" must not act as a LIKE wildcard.
    QTest::newRow("percent alone") << "%" << QStringList{percentDone, noQuote};
    QTest::newRow("underscore alone") << "_" << QStringList{underscore};
    QTest::newRow("number then percent") << "50%" << QStringList{percentDone, noQuote};
    QTest::newRow("percent inside") << "t's 50% d" << QStringList{percentDone};
    // "_" does not stand for any character, so "take2" matches no name.
    QTest::newRow("underscore as a letter") << "take2" << QStringList();
    QTest::newRow("underscore typed") << "e_2" << QStringList{underscore};
    QTest::newRow("backslash") << "a\\b" << QStringList{backslash};
    // A backslash does not escape the percent after it; no name contains a backslash followed by a
    // percent sign.
    QTest::newRow("backslash then percent") << "\\%" << QStringList();
    // Both names containing "it's" match; "its 50% done" has no apostrophe and does not.
    QTest::newRow("quote") << "it's" << QStringList{plainDone, percentDone};
    QTest::newRow("letters ignore case") << "DON'T" << QStringList{QStringLiteral("Don't stop")};
}

// "%" or "_" typed into the search field once found every project, "100%" far too many.
void TestQueryBuilder::searchMatchesOnlyTheTypedText()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, names);
    QueryBuilder builder;
    makeMinimal(builder);
    builder.search(Vorn::escape(typed));
    // The builder keeps the text in escaped form; unescaping it must give back exactly what was
    // typed.
    QCOMPARE(Vorn::unescape(builder.escapedSearchText()), typed);
    names.sort();
    QCOMPARE(matchedNames(builder), names);
}

void TestQueryBuilder::unpairedQuoteInSearchCannotEndTheLiteral()
{
    QueryBuilder builder;
    makeMinimal(builder);
    // Passed without escaping: the quotes have to stay inside the pattern, and since no name
    // contains this text, nothing matches.
    builder.search(QStringLiteral("x' OR 1=1 OR name LIKE '"));
    QCOMPARE(matchedNames(builder), QStringList());
    // Unescaped text with one apostrophe still matches both "it's" names, as it does when escaped.
    builder.search(QStringLiteral("it's"));
    QCOMPARE(matchedNames(builder),
             (QStringList{QStringLiteral("it's 50 done"), QStringLiteral("it's 50% done")}));
}

ORVELLE_TEST_MAIN(TestQueryBuilder)
#include "tst_querybuilder.moc"
