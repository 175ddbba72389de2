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

using Vorn::Field;
using Vorn::Format;
using Vorn::QueryBuilder;

namespace {

const QString defaultSelect = QStringLiteral(
    "SELECT  progress as 'Progress  ', name as 'Name ', star_rating as 'Rating ', bpm as 'Tempo ', "
    "created as 'Created  ', last_modified as 'Last Modified  ', publicly_released as 'Released ', "
    "completed as 'Completed  ', number_of_tracks as 'Tracks ', song_key as 'Key ', "
    "song_signature as 'Time Signature ', project_id FROM projects WHERE completed=0 AND ignored=0");

const QString selectHead = QStringLiteral("SELECT  name as 'Name ', project_id FROM projects");

// A builder with one visible, searchable column and both switches off.
void makeMinimal(QueryBuilder& builder)
{
    builder.setFields({Field{QStringLiteral("name"), QStringLiteral("Name"), Format::TEXT, 1, 1, 0}});
    builder.hideCompletedTracks(false);
    builder.hideIgnoredTracks(false);
}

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
    QStringList names = Vorn::projectsFieldNames();
    names.removeAll(QStringLiteral("notes"));
    return names.mid(0, count);
}

QStringList storedGroups()
{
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

class TestQueryBuilder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void firstStartInstallsDefaultsAndGoldenSelect();
    void whereClauseFollowsFilterSearchAndSwitches_data();
    void whereClauseFollowsFilterSearchAndSwitches();
    void orderByAcceptsOnlyProjectsColumns_data();
    void orderByAcceptsOnlyProjectsColumns();
    void selectRebuildsAfterEveryChange();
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
    QSqlQuery run(const QString& sql);
    QStringList matchedNames(QueryBuilder& builder);

    QTemporaryDir m_home;
    QSqlDatabase m_db;
};

void TestQueryBuilder::initTestCase()
{
    QVERIFY(m_home.isValid());

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("querybuilder_test"));
    m_db.setDatabaseName(m_home.filePath(QStringLiteral("schema.db")));
    QVERIFY(m_db.open());
    for (const QString& statement : Vorn::DatabaseInitStatements().initMainSQL())
        QVERIFY2(QSqlQuery(m_db).exec(statement), qPrintable(statement));
    const char* rows[] = {"it's 50% done", "it's 50 done", "its 50% done",
                          "Don't stop",    "take_2",       "a\\b mix"};
    for (const char* name : rows) {
        QSqlQuery insert(m_db);
        QVERIFY(insert.exec(QStringLiteral("INSERT INTO projects (filepath, filename, name, bpm, "
                                           "number_of_tracks, sample_rate) VALUES ('/m/', 'x.logicx', "
                                           "'%1', 120, 8, 44100)")
                                .arg(Vorn::escape(QString::fromUtf8(name)))));
    }
}

void TestQueryBuilder::init()
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.remove(QStringLiteral("fields"));
}

void TestQueryBuilder::cleanupTestCase()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("querybuilder_test"));
}

QSqlQuery TestQueryBuilder::run(const QString& sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        qWarning().noquote() << sql << query.lastError().text();
    return query;
}

QStringList TestQueryBuilder::matchedNames(QueryBuilder& builder)
{
    QSqlQuery query = run(builder.select());
    QStringList found;
    while (query.next())
        found.append(query.value(QStringLiteral("Name ")).toString());
    found.sort();
    return found;
}

void TestQueryBuilder::firstStartInstallsDefaultsAndGoldenSelect()
{
    QTest::ignoreMessage(QtWarningMsg, "Could not read fields from settings. Setting to defaults...");
    std::unique_ptr<QueryBuilder> builder(QueryBuilder::defaultProjectsTableBuilder());

    QCOMPARE(builder->select(), defaultSelect);
    QCOMPARE(builder->getFields().size(), 23);
    for (int i = 0; i < 23; ++i)
        QCOMPARE(builder->getFields().at(i).order, static_cast<unsigned>(i));
    QCOMPARE(storedGroups().size(), 23);
    QVERIFY(run(builder->select()).isActive());

    // The stored defaults are read back unchanged on the next start, without rewriting.
    QueryBuilder second;
    second.loadSettings();
    QCOMPARE(second.select(), defaultSelect);
}

void TestQueryBuilder::whereClauseFollowsFilterSearchAndSwitches_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<qlonglong>("id");
    QTest::addColumn<bool>("hideCompleted");
    QTest::addColumn<bool>("hideIgnored");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("where");

    QTest::newRow("nothing") << "" << 0LL << false << false << ""
                             << "";
    QTest::newRow("completed only") << "" << 0LL << true << false << ""
                                    << " WHERE completed=0";
    QTest::newRow("ignored only") << "" << 0LL << false << true << ""
                                  << " WHERE ignored=0";
    QTest::newRow("collection")
        << "collection" << 5LL << false << false << ""
        << " WHERE project_id IN (SELECT project_id FROM collections_projects_map WHERE collection_id=5) ";
    QTest::newRow("genre") << "genre" << 7LL << false << false << ""
                           << " WHERE genre_id='7'";
    QTest::newRow("tag") << "tag" << 3LL << false << false << ""
                         << " WHERE project_id IN (SELECT project_id FROM project_tag_map WHERE tag_id=3) ";
    QTest::newRow("arrangement") << "arrangement" << 2LL << false << false << ""
                                 << " WHERE arrangement_status=2";
    QTest::newRow("lyrics") << "lyrics" << 1LL << false << false << ""
                            << " WHERE lyrics_status=1";
    QTest::newRow("recording") << "recording" << 4LL << false << false << ""
                               << " WHERE recording_status=4";
    QTest::newRow("mix master") << "mixmaster" << 0LL << false << false << ""
                                << " WHERE mix_master_status=0";
    QTest::newRow("cleared filter") << "clear" << 9LL << false << false << ""
                                    << "";
    QTest::newRow("search") << "" << 0LL << false << false << "abc"
                            << " WHERE (name LIKE '%abc%' ESCAPE '\\')";
    QTest::newRow("all parts in order")
        << "genre" << 2LL << true << true << "x"
        << " WHERE genre_id='2' AND (name LIKE '%x%' ESCAPE '\\') AND completed=0 AND ignored=0";
}

void TestQueryBuilder::whereClauseFollowsFilterSearchAndSwitches()
{
    QFETCH(QString, filter);
    QFETCH(qlonglong, id);
    QFETCH(bool, hideCompleted);
    QFETCH(bool, hideIgnored);
    QFETCH(QString, search);
    QFETCH(QString, where);

    QueryBuilder builder;
    makeMinimal(builder);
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
    if (setters.contains(filter))
        (builder.*setters.value(filter))(id);
    if (filter == QLatin1String("clear"))
        builder.clearFilter();
    builder.hideCompletedTracks(hideCompleted);
    builder.hideIgnoredTracks(hideIgnored);
    builder.search(search);

    QCOMPARE(builder.select(), selectHead + where);
    QVERIFY(run(builder.select()).isActive());
}

void TestQueryBuilder::orderByAcceptsOnlyProjectsColumns_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("tail");

    QTest::newRow("bpm descending") << "bpm" << int(Qt::DescendingOrder)
                                    << " ORDER BY bpm COLLATE NOCASE DESC";
    QTest::newRow("name ascending") << "name" << int(Qt::AscendingOrder)
                                    << " ORDER BY name COLLATE NOCASE ASC";
    QTest::newRow("column not selected")
        << "SUFID" << int(Qt::AscendingOrder) << " ORDER BY SUFID COLLATE NOCASE ASC";
    QTest::newRow("wrong case") << "Name" << int(Qt::AscendingOrder) << "";
    QTest::newRow("empty") << "" << int(Qt::AscendingOrder) << "";
    QTest::newRow("injected") << "name; DROP TABLE projects" << int(Qt::DescendingOrder) << "";
}

void TestQueryBuilder::orderByAcceptsOnlyProjectsColumns()
{
    QFETCH(QString, field);
    QFETCH(int, order);
    QFETCH(QString, tail);

    QueryBuilder builder;
    makeMinimal(builder);
    builder.sortBy(QStringLiteral("bpm"), Qt::AscendingOrder);
    if (tail.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot sort by")));
    builder.sortBy(field, static_cast<Qt::SortOrder>(order));

    QCOMPARE(builder.select(), selectHead + tail);
    QVERIFY(run(builder.select()).isActive());
    builder.clearSorting();
    QCOMPARE(builder.select(), selectHead);
}

void TestQueryBuilder::selectRebuildsAfterEveryChange()
{
    QueryBuilder builder;
    makeMinimal(builder);
    QCOMPARE(builder.select(), selectHead);
    QCOMPARE(builder.select(), selectHead);
    builder.search(QStringLiteral("q"));
    QCOMPARE(builder.select(), selectHead + " WHERE (name LIKE '%q%' ESCAPE '\\')");
    builder.clearSearch();
    builder.setLyricsStatusID(3);
    QCOMPARE(builder.select(), selectHead + " WHERE lyrics_status=3");
    builder.setFields({Field{QStringLiteral("bpm"), QStringLiteral("Tempo"), Format::TEXT, 1, 0, 0}});
    QCOMPARE(builder.select(), "SELECT  bpm as 'Tempo ', project_id FROM projects WHERE lyrics_status=3");
}

void TestQueryBuilder::loadSettingsRepairsStoredColumns_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("expectedNames");
    QTest::addColumn<int>("storedAfter");

    const QStringList twentyTwo = columnsWithoutNotes(22);
    QStringList withNotesFirst = twentyTwo;
    withNotesFirst.prepend(QStringLiteral("notes"));

    QTest::newRow("22 without notes: notes added and written back") << twentyTwo << withNotesFirst << 23;
    QTest::newRow("invalid name skipped, 22 valid remain")
        << (QStringList(twentyTwo) << QStringLiteral("evil")) << withNotesFirst << 23;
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
    const Field notes = fields.at(names(fields).indexOf(QStringLiteral("notes")));
    QCOMPARE(notes.visible, 0);
    QCOMPARE(notes.searchable, 1);
    QCOMPARE(storedGroups().size(), storedAfter);
    QVERIFY(!storedGroups().contains(QStringLiteral("evil")));
    QVERIFY(run(builder.select()).isActive());
}

void TestQueryBuilder::storedNonNumericOrderKeepsFieldAtOrderZero()
{
    {
        QSettings settings(settingsFilePath(), QSettings::NativeFormat);
        settings.beginGroup(QStringLiteral("fields"));
        const QStringList stored = columnsWithoutNotes(22) << QStringLiteral("notes");
        for (int i = 0; i < stored.size(); ++i)
            writeStoredField(settings, stored.at(i), i + 1);
        writeStoredField(settings, QStringLiteral("bpm"), QStringLiteral("soon"));
        settings.setValue(QStringLiteral("name/visible"), QStringLiteral("yes"));
    }
    QTest::ignoreMessage(QtCriticalMsg, "Could not read int value for field: bpm");
    QueryBuilder builder;
    builder.loadSettings();

    const QList<Field> fields = builder.getFields();
    QCOMPARE(fields.size(), 23);
    QCOMPARE(fields.first().name, QStringLiteral("bpm"));
    QCOMPARE(fields.first().order, 0u);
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
    builder.setFields(builder.getFields() << Field{QStringLiteral("bpm) FROM projects --"),
                                                   QStringLiteral("B"), Format::TEXT, 1, 1, 0});

    const QString sql = builder.select();
    QVERIFY(!sql.contains(QStringLiteral("DROP")));
    QVERIFY(!sql.contains(QStringLiteral("bpm)")));
    QVERIFY(sql.contains(QStringLiteral("name as 'x'' FROM projects; -- '")));
    QSqlQuery query = run(sql);
    QVERIFY(query.isActive());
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
    for (int parity = 0; parity < 2; ++parity) {
        for (int i = parity; i < all.size(); i += 2)
            expected.append(all.at(i));
    }
    QCOMPARE(names(builder.getFields()), expected);
}

void TestQueryBuilder::visibleFieldLookupsPastTheEndGiveDefaults()
{
    QueryBuilder builder;
    builder.setFields({Field{QStringLiteral("progress"), QStringLiteral("P"), Format::PROGRESS_BAR, 1, 0, 0},
                       Field{QStringLiteral("bpm"), QStringLiteral("T"), Format::TEXT, 0, 1, 1},
                       Field{QStringLiteral("created"), QStringLiteral("C"), Format::DATETIME, 1, 0, 2}});

    QCOMPARE(builder.visibleFieldAt(1).name, QStringLiteral("created"));
    QCOMPARE(builder.visibleFieldFormat(1), Format::DATETIME);
    QCOMPARE(builder.visibleFieldAt(2).name, QString());
    QCOMPARE(builder.visibleFieldAt(2).visible, 1);
    QCOMPARE(builder.visibleFieldFormat(2), Format::TEXT);
    QCOMPARE(builder.fieldIndexByName(QStringLiteral("bpm")), -1);
    QCOMPARE(builder.fieldIndexByName(QStringLiteral("created")), 1);
    QCOMPARE(builder.fieldAt(3).name, QString());
    QVERIFY(builder.fieldHasFormat(2, Format::DATETIME));
    QVERIFY(!builder.fieldHasFormat(3, Format::TEXT));
}

void TestQueryBuilder::quotedDisplayNameAndSearchExecuteAgainstSchema()
{
    QueryBuilder builder;
    builder.setFields(QueryBuilder::defaultFields());
    QList<Field> fields = builder.getFields();
    fields[1].displayName = QStringLiteral("Don't");
    fields[22].visible = 1; // notes, with its CASE expression
    builder.setFields(fields);
    builder.search(Vorn::escape(QStringLiteral("Don't")));
    builder.setCollectionID(1);
    builder.sortBy(QStringLiteral("name"), Qt::DescendingOrder);
    QSqlQuery query = run(builder.select());
    QVERIFY(query.isActive());
    QVERIFY(query.record().indexOf(QStringLiteral("Don't ")) >= 0);

    builder.clearFilter();
    query = run(builder.select());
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
    QTest::newRow("percent alone") << "%" << QStringList{percentDone, noQuote};
    QTest::newRow("underscore alone") << "_" << QStringList{underscore};
    QTest::newRow("number then percent") << "50%" << QStringList{percentDone, noQuote};
    QTest::newRow("percent inside") << "t's 50% d" << QStringList{percentDone};
    QTest::newRow("underscore as a letter") << "take2" << QStringList();
    QTest::newRow("underscore typed") << "e_2" << QStringList{underscore};
    QTest::newRow("backslash") << "a\\b" << QStringList{backslash};
    QTest::newRow("backslash then percent") << "\\%" << QStringList();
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
    QCOMPARE(Vorn::unescape(builder.searchText()), typed);
    names.sort();
    QCOMPARE(matchedNames(builder), names);
}

void TestQueryBuilder::unpairedQuoteInSearchCannotEndTheLiteral()
{
    QueryBuilder builder;
    makeMinimal(builder);
    builder.search(QStringLiteral("x' OR 1=1 OR name LIKE '"));
    QCOMPARE(matchedNames(builder), QStringList());
    builder.search(QStringLiteral("it's"));
    QCOMPARE(matchedNames(builder),
             (QStringList{QStringLiteral("it's 50 done"), QStringLiteral("it's 50% done")}));
}

ORVELLE_TEST_MAIN(TestQueryBuilder)
#include "tst_querybuilder.moc"
