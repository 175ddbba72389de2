/*
 * Tests the catalogue's project-record code: the genre-folder and tempo text helpers, the insert
 * and update tasks built from a package's details, the lookup that decides whether a stored record
 * still matches its package, and genre assignment from folder names, both on insert and in a
 * retroactive pass. Each test builds a package under a fresh temporary folder with PackageFactory
 * and queues the built task on TaskManager. It waits for TaskPump::waitForIdle and then reads the
 * catalogue back through CatalogueProbe. init empties the projects and genres tables and removes
 * the genreFromDir setting before every test and data row, so tests share no rows or settings.
 */
#include <cmath>
#include <limits>
#include <memory>

#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "core/constants.h"
#include "core/exception.h"
#include "database/querytask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/projectrecords.h"
#include "projects/orvelleplist.h"
#include "projects/projectdata.h"
#include "projects/projectdetails.h"
#include "support/catalogueprobe.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;

namespace {

// Wraps the escaped text in single quotes so it can sit as a literal in the statements these
// helpers hand to CatalogueProbe.
QString quoted(const QString& text)
{
    return QLatin1Char('\'') + Vorn::escape(text) + QLatin1Char('\'');
}

// Inserts the package's record as the package check does and returns its id (0 when none).
qint64 insertRecord(const QString& packagePath)
{
    // The SUFID read from these details is the key used below to find the row the insert made.
    const Vorn::ProjectDetails details(packagePath);
    Vorn::TaskManager::addTask(Vorn::addProject(details));
    // A queue that never drains yields 0, which every caller's id > 0 check turns into a failure.
    if (!TaskPump::waitForIdle())
        return 0;
    return CatalogueProbe::value(QStringLiteral("SELECT project_id FROM projects WHERE SUFID=%1")
                                     .arg(quoted(details.sufid.toString())))
        .toLongLong();
}

void setGenreFromDir(const QVariant& value)
{
    // Opens the same settings file the code under test reads, in the native format.
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    // An invalid QVariant removes the key, so "absent" differs from an explicit false.
    if (value.isValid())
        settings.setValue(QStringLiteral("genreFromDir"), value);
    else
        settings.remove(QStringLiteral("genreFromDir"));
    // Writes the change out now, so the next reader of the file sees it.
    settings.sync();
}

// The NULL id lets the database assign one, and the third column is left null; 0 is returned when
// the insert fails.
qint64 insertGenre(const QString& name)
{
    if (!CatalogueProbe::exec(QStringLiteral("INSERT INTO genres VALUES(NULL, %1, NULL)").arg(quoted(name))))
        return 0;
    // Takes the largest id as the new one, which holds because nothing else inserts genres
    // meanwhile.
    return CatalogueProbe::value(QStringLiteral("SELECT max(genre_id) FROM genres")).toLongLong();
}

// The name of the record's genre; a null text when it has none.
QString genreOfRecord(qint64 projectId)
{
    // The LEFT JOIN keeps the project row when genre_id is null, so the name comes back null
    // rather than the row going missing.
    return CatalogueProbe::value(QStringLiteral("SELECT genres.name FROM projects LEFT JOIN genres ON "
                                                "genres.genre_id = projects.genre_id WHERE project_id=%1")
                                     .arg(projectId))
        .toString();
}

} // namespace

// Each private slot is a Qt Test function; a slot ending in _data supplies the rows for the
// function of the same name.
class TestProjectRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void textForms_data();
    void textForms();

    void insertStoresEveryPackageValueExactly_data();
    void insertStoresEveryPackageValueExactly();
    void updateRefreshesPackageColumnsAndKeepsUserColumns();
    void invalidDetailsAreRefused_data();
    void invalidDetailsAreRefused();
    void unreadablePackageLeavesMarkerUntouched();
    void lookupSeesAChangeInEveryColumnTheUpdateWrites_data();
    void lookupSeesAChangeInEveryColumnTheUpdateWrites();

    void newRecordGetsGenreFromFolder_data();
    void newRecordGetsGenreFromFolder();
    void genreSettingIsTakenWhenTheInsertIsBuilt();

    void retroactivePassLeavesRecordsWithGenreAlone();
    void retroactivePassMatchesFolderNameExactly_data();
    void retroactivePassMatchesFolderNameExactly();
    void retroactivePassOnEmptyCatalogueDoesNothing();

private:
    // Replaced in init, so each test and data row builds packages in an empty folder, and the
    // previous folder goes away with its QTemporaryDir.
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestProjectRecords::initTestCase()
{
    // Runs once before every test; no query below can work unless the probe's catalogue is set up.
    QVERIFY(CatalogueProbe::initialise());
}

// Runs before each test function and each of its data rows.
void TestProjectRecords::init()
{
    QVERIFY(CatalogueProbe::exec(QStringLiteral("DELETE FROM projects")));
    QVERIFY(CatalogueProbe::exec(QStringLiteral("DELETE FROM genres")));
    setGenreFromDir(QVariant());
    // Building a new QTemporaryDir destroys the old one, which removes the packages left by the
    // previous test.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void TestProjectRecords::textForms_data()
{
    QTest::addColumn<QString>("filepath");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<QString>("tempo");

    // genreFolderName gives the last folder of a path that ends in a slash; sqlTempo drops the
    // fraction of a whole tempo, so 120.0 becomes "120".
    QTest::newRow("integer tempo") << "/m/Rock/"
                                   << "Rock" << 120.0 << "120";
    QTest::newRow("half tempo") << "/m/a b/"
                                << "a b" << 92.5 << "92.5";
    // 100/3 = 33.333… is cut to six significant digits, giving "33.3333".
    QTest::newRow("six digits") << "relative/x/"
                                << "x" << 100.0 / 3.0 << "33.3333";
    // The empty segment after "//" is skipped, so the folder is still "Jazz".
    QTest::newRow("doubled slash") << "/m/Jazz//"
                                   << "Jazz" << 0.0 << "0";
    // The root and an empty path have no folder name, and a NaN or infinite tempo is written as
    // "0".
    QTest::newRow("root folder") << "/"
                                 << "" << std::nan("") << "0";
    QTest::newRow("empty path") << ""
                                << "" << std::numeric_limits<double>::infinity() << "0";
}

void TestProjectRecords::textForms()
{
    QFETCH(QString, filepath);
    QFETCH(QString, folder);
    QFETCH(double, bpm);
    QFETCH(QString, tempo);

    QCOMPARE(Vorn::genreFolderName(filepath), folder);
    QCOMPARE(Vorn::sqlTempo(bpm), tempo);
}

// Each row puts awkward text into every field, to show the insert stores it verbatim.
void TestProjectRecords::insertStoresEveryPackageValueExactly_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("integerTempo");
    QTest::addColumn<double>("tempo");
    QTest::addColumn<double>("storedTempo");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("key");

    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("integer tempo") << "Songs"
                                   << "Song" << true << 120.0 << 120.0 << "Logic Pro 10.8.1"
                                   << "C";
    QTest::newRow("real tempo") << "Songs"
                                << "Song" << false << 92.5 << 92.5 << "Logic Pro 10.8.1"
                                << "C";
    // Single quotes in every text field must survive the SQL literal they are written into.
    QTest::newRow("single quotes") << "it's"
                                   << "Don't stop" << false << 128.0 << 128.0 << "Logic 'X'"
                                   << "F#'";
    QTest::newRow("two quotes in a row") << "a''b"
                                         << "say ''hi''" << true << 90.0 << 90.0 << "v''1"
                                         << "D";
    // "%1", "%2" and "%3" look like QString::arg markers, and the stored text must keep them
    // unchanged.
    QTest::newRow("percent and digits") << "50%2 mix"
                                        << "100%1 %2 done" << true << 60.0 << 60.0 << "%1"
                                        << "%3";
    // LIKE wildcards and a backslash must be stored as plain characters.
    QTest::newRow("like characters") << "a_b\\c%"
                                     << "x_y\\z" << true << 70.0 << 70.0 << "\\"
                                     << "_";
    // A tempo that is NaN or infinite is stored as 0.0, as sqlTempo writes it.
    QTest::newRow("tempo not a number") << "Songs"
                                        << "Song" << false << nan << 0.0 << "Logic"
                                        << "C";
    QTest::newRow("infinite tempo") << "Songs"
                                    << "Song" << false << inf << 0.0 << "Logic"
                                    << "C";
}

void TestProjectRecords::insertStoresEveryPackageValueExactly()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, integerTempo);
    QFETCH(double, tempo);
    QFETCH(double, storedTempo);
    QFETCH(QString, version);
    QFETCH(QString, key);

    // The last folder of this path is the row's folder, so odd folder names reach the filepath
    // column.
    const QString parent = m_folder->path() + QLatin1Char('/') + folder;
    QVERIFY(QDir().mkpath(parent));
    PackageFactory factory(parent, name);
    // The key is stored joined to its gender, so "C" with "minor" becomes "Cminor".
    factory.lastSavedFrom(version).key(key, QStringLiteral("minor")).signature(6, 8).sampleRate(48000);
    factory.trackCount(31).variantNamesV2({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The qint64 overload saves the tempo as an integer, the double overload as a real; both must
    // be stored as the same number.
    if (integerTempo)
        factory.tempo(static_cast<qint64>(tempo));
    else
        factory.tempo(tempo);
    const QString package = factory.build();
    QVERIFY(!package.isEmpty());

    // These whole-second times bracket the insert, so last_updated can be checked without knowing
    // the exact time.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const qint64 id = insertRecord(package);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QVERIFY(id > 0);

    const QList<QVariantMap> rows =
        CatalogueProbe::rows(QStringLiteral("SELECT * FROM projects WHERE project_id=%1").arg(id));
    QCOMPARE(rows.size(), 1);
    const QVariantMap row = rows.first();
    // Read back from the package, these give the SUFID and the created and modified times the row
    // must carry.
    const Vorn::ProjectDetails details(package);
    const Vorn::ProjectData data(package);
    // filepath keeps its trailing slash, and filename adds ".logicx" to the name.
    QCOMPARE(row.value("filepath").toString(), parent + QLatin1Char('/'));
    QCOMPARE(row.value("filename").toString(), name + QStringLiteral(".logicx"));
    QCOMPARE(row.value("name").toString(), name);
    QCOMPARE(row.value("project_type").toString(), QStringLiteral("logicx"));
    QCOMPARE(row.value("logic_version").toString(), version);
    QCOMPARE(row.value("bpm").toDouble(), storedTempo);
    QCOMPARE(row.value("song_key").toString(), key + QStringLiteral("minor"));
    QCOMPARE(row.value("song_gender_key").toString(), QStringLiteral("minor"));
    QCOMPARE(row.value("song_signature_numerator").toLongLong(), 6);
    QCOMPARE(row.value("song_signature_denominator").toLongLong(), 8);
    QCOMPARE(row.value("song_signature").toString(), QStringLiteral("6/8"));
    QCOMPARE(row.value("number_of_tracks").toLongLong(), 31);
    QCOMPARE(row.value("sample_rate").toLongLong(), 48000);
    // Three variant names give an alternative_count of 3.
    QCOMPARE(row.value("alternative_count").toLongLong(), 3);
    QCOMPARE(row.value("SUFID").toString(), details.sufid.toString());
    QCOMPARE(row.value("created").toLongLong(), data.created().toSecsSinceEpoch());
    QCOMPARE(row.value("last_modified").toLongLong(), data.lastModified().toSecsSinceEpoch());
    QVERIFY(row.value("last_updated").toLongLong() >= before);
    QVERIFY(row.value("last_updated").toLongLong() <= after);
    // Everything the user edits starts at the schema's defaults.
    QVERIFY(row.value("genre_id").isNull());
    QVERIFY(row.value("notes").isNull());
    QVERIFY(row.value("progress").isNull());
    QVERIFY(row.value("artist").isNull());
    for (const char* column :
         {"star_rating", "completed", "ignored", "publicly_released", "arrangement_status", "lyrics_status",
          "recording_status", "mix_master_status"})
        QCOMPARE(row.value(column).toLongLong(), 0);

    // The insert also writes a marker into the package; it holds the new record id and the SUFID
    // as a pair.
    const auto marker = Vorn::loadOrvellePlistDetails(details);
    QVERIFY(marker.has_value());
    QCOMPARE(marker->first, id);
    QCOMPARE(QString::fromStdString(marker->second), details.sufid.toString());
}

void TestProjectRecords::updateRefreshesPackageColumnsAndKeepsUserColumns()
{
    // Checks that an update rewrites the columns read from the package and leaves the hand-edited
    // ones alone.
    const QString parent = m_folder->path() + QStringLiteral("/Before");
    QVERIFY(QDir().mkpath(parent));
    const QString original = PackageFactory(parent, QStringLiteral("Song")).build();
    const qint64 id = insertRecord(original);
    QVERIFY(id > 0);
    // Gives user columns, and also project_type, created and last_updated, values no package has,
    // so the checks below show which columns the update writes.
    QVERIFY(CatalogueProbe::exec(
        QStringLiteral(
            "UPDATE projects SET star_rating=4, notes='keep ''me''', progress=0.5, completed=1, ignored=1, "
            "genre_id=7, arrangement_status=3, mix_master_status=2, artist='A', release_date=99, ISRC='I', "
            "project_type='custom', created=1, last_updated=0 WHERE project_id=%1")
            .arg(id)));

    // The package is saved with new values and moved into another folder under another name.
    const QString newParent = m_folder->path() + QStringLiteral("/50%2 it's");
    // The new folder and name carry "%2", "%1" and quotes, so the new filepath and filename pass
    // through the same text traps as the insert rows.
    QVERIFY(QDir().mkpath(newParent));
    const QString moved = newParent + QStringLiteral("/Don't 100%1.logicx");
    QVERIFY(QDir().rename(original, moved));
    // Building again at the moved path saves a new tempo, key, signature, track count and version
    // there.
    QVERIFY(!PackageFactory(newParent, QStringLiteral("Don't 100%1"))
                 .tempo(92.5)
                 .key(QStringLiteral("A"), QStringLiteral("major"))
                 .signature(3, 4)
                 .trackCount(12)
                 .lastSavedFrom(QStringLiteral("Logic Pro 11"))
                 .build()
                 .isEmpty());

    const Vorn::ProjectDetails details(moved);
    // Sets the marker to a wrong id, 999, so the check below proves updateProject writes the
    // record id back into it.
    QVERIFY(Vorn::updateOrvellePlist(details, 999));
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // Taken after the marker write and before the update runs, so last_updated must be at least
    // this.
    const Vorn::QueryTask update = Vorn::updateProject(details, id);
    // The marker is rewritten while the task is built, before the statement runs.
    QCOMPARE(Vorn::loadOrvellePlistDetails(details)->first, id);
    Vorn::TaskManager::addTask(update);
    QVERIFY(TaskPump::waitForIdle());

    const QList<QVariantMap> rows =
        CatalogueProbe::rows(QStringLiteral("SELECT * FROM projects WHERE project_id=%1").arg(id));
    QCOMPARE(rows.size(), 1);
    const QVariantMap row = rows.first();
    QCOMPARE(row.value("filepath").toString(), newParent + QLatin1Char('/'));
    QCOMPARE(row.value("filename").toString(), QStringLiteral("Don't 100%1.logicx"));
    QCOMPARE(row.value("name").toString(), QStringLiteral("Don't 100%1"));
    QCOMPARE(row.value("logic_version").toString(), QStringLiteral("Logic Pro 11"));
    QCOMPARE(row.value("bpm").toDouble(), 92.5);
    QCOMPARE(row.value("song_key").toString(), QStringLiteral("Amajor"));
    QCOMPARE(row.value("song_gender_key").toString(), QStringLiteral("major"));
    QCOMPARE(row.value("song_signature").toString(), QStringLiteral("3/4"));
    QCOMPARE(row.value("song_signature_numerator").toLongLong(), 3);
    QCOMPARE(row.value("number_of_tracks").toLongLong(), 12);
    QCOMPARE(row.value("SUFID").toString(), details.sufid.toString());
    QVERIFY(row.value("last_updated").toLongLong() >= before);

    // project_type and created keep their hand-set values, so the update does not write them even
    // though the insert fills them.
    QCOMPARE(row.value("project_type").toString(), QStringLiteral("custom"));
    QCOMPARE(row.value("created").toLongLong(), 1);
    QCOMPARE(row.value("genre_id").toLongLong(), 7);
    QCOMPARE(row.value("star_rating").toLongLong(), 4);
    QCOMPARE(row.value("notes").toString(), QStringLiteral("keep 'me'"));
    QCOMPARE(row.value("progress").toDouble(), 0.5);
    QCOMPARE(row.value("completed").toLongLong(), 1);
    QCOMPARE(row.value("ignored").toLongLong(), 1);
    QCOMPARE(row.value("arrangement_status").toLongLong(), 3);
    QCOMPARE(row.value("mix_master_status").toLongLong(), 2);
    QCOMPARE(row.value("artist").toString(), QStringLiteral("A"));
    QCOMPARE(row.value("release_date").toLongLong(), 99);
    QCOMPARE(row.value("ISRC").toString(), QStringLiteral("I"));
}

void TestProjectRecords::invalidDetailsAreRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("addMessage");
    QTest::addColumn<QString>("updateMessage");

    // A path with no package gives invalid details; each message states whether an add or an
    // update was refused.
    QTest::newRow("no package") << "/no package/here"
                                << "Will not add project. Project details are invalid"
                                << "Will not update project. Project details are invalid!";
    // The path names a package that does not exist; the update message appends the path after
    // "file:".
    QTest::newRow("package gone") << "/gone/Song.logicx"
                                  << "Will not add project. Project file not found!"
                                  << "Will not update project. Could not find project file:/gone/Song.logicx";
}

void TestProjectRecords::invalidDetailsAreRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, addMessage);
    QFETCH(QString, updateMessage);

    const Vorn::ProjectDetails details(path);
    // QFAIL is reached only if addProject returns instead of throwing.
    try {
        Vorn::addProject(details);
        QFAIL("addProject accepted the details");
    } catch (const Vorn::Exception& exception) {
        QCOMPARE(exception.message(), addMessage);
    }
    try {
        Vorn::updateProject(details, 1);
        QFAIL("updateProject accepted the details");
    } catch (const Vorn::Exception& exception) {
        QCOMPARE(exception.message(), updateMessage);
    }
}

void TestProjectRecords::unreadablePackageLeavesMarkerUntouched()
{
    // The package lacks its SongGenderKey metadata, so reading its values fails.
    const QString package =
        PackageFactory(m_folder->path(), QStringLiteral("Song")).withoutMetaData("SongGenderKey").build();
    const Vorn::ProjectDetails details(package);
    // The marker is set to 5 first, so the last check shows a failed read never rewrites it.
    QVERIFY(Vorn::updateOrvellePlist(details, 5));

    // Both task builders throw IOException for the unreadable package instead of returning a task.
    QVERIFY_THROWS_EXCEPTION(Vorn::IOException, Vorn::updateProject(details, 9));
    QVERIFY_THROWS_EXCEPTION(Vorn::IOException, Vorn::addProject(details));
    QCOMPARE(Vorn::loadOrvellePlistDetails(details)->first, 5);
}

void TestProjectRecords::lookupSeesAChangeInEveryColumnTheUpdateWrites_data()
{
    QTest::addColumn<QString>("assignment");
    QTest::addColumn<bool>("unchanged");

    // A stored value that no longer matches the package calls for the UPDATE; one the UPDATE never
    // writes (or the time of the last refresh) must not, or every check would write again. The
    // SUFID is what the record is looked up by.
    for (const char* assignment :
         {"filepath='/elsewhere/'", "filename='Other.logicx'", "name='Other'", "logic_version='Logic 9'",
          "bpm=61", "song_key='Bminor'", "song_gender_key='other'", "song_signature_numerator=5",
          "song_signature_denominator=16", "number_of_tracks=99", "sample_rate=96000", "last_modified=1",
          "alternative_count=9", "song_signature='5/16'"})
        QTest::newRow(assignment) << QString::fromLatin1(assignment) << false;
    // These columns are outside the comparison, so changing them keeps the lookup's answer at 1.
    for (const char* assignment :
         {"last_updated=1", "project_type='other'", "created=1", "genre_id=3", "star_rating=5"})
        QTest::newRow(assignment) << QString::fromLatin1(assignment) << true;
}

// Each row changes one column of a freshly inserted record by hand, then runs the lookup with
// values read again from the unchanged package.
void TestProjectRecords::lookupSeesAChangeInEveryColumnTheUpdateWrites()
{
    QFETCH(QString, assignment);
    QFETCH(bool, unchanged);

    const QString package = PackageFactory(m_folder->path(), QStringLiteral("Song")).tempo(120).build();
    QVERIFY(!package.isEmpty());
    const qint64 id = insertRecord(package);
    QVERIFY(id > 0);
    QVERIFY(CatalogueProbe::exec(
        QStringLiteral("UPDATE projects SET %1 WHERE project_id=%2").arg(assignment, QString::number(id))));
    const Vorn::ProjectDetails details(package);
    // The lookup is built only from values read without error.
    const Vorn::RecordValues values = Vorn::readRecordValues(details, false);
    QVERIFY(!values.readError);
    QVariant same;
    Vorn::QueryTask lookup = Vorn::recordLookupTask(details, values);
    // Copies the second column of the first result row; with no row, same stays invalid and the
    // check below fails.
    lookup.queryCallback = [&same](std::shared_ptr<Vorn::Task>, int, QSqlQuery* query) {
        if (query->next())
            same = query->value(1);
    };
    Vorn::TaskManager::addTask(lookup);
    QVERIFY(TaskPump::waitForIdle());
    QVERIFY(same.isValid());
    // A 1 in that column means the record still matches the package, e.g. "bpm=61" against a tempo
    // of 120 gives something other than 1.
    QCOMPARE(same.toInt() == 1, unchanged);
}

void TestProjectRecords::newRecordGetsGenreFromFolder_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("existingGenres");
    QTest::addColumn<QString>("expectedGenre");
    // Index into existingGenres of the genre the record must get; -1: a genre made for it.
    QTest::addColumn<int>("reusedGenre");
    // The number of genres the catalogue must hold afterwards.
    QTest::addColumn<int>("genreCount");

    const QVariant absent;
    const QVariant on(true);
    QTest::newRow("setting absent") << absent << "Rock" << QStringList() << QString() << -1 << 0;
    QTest::newRow("setting off") << QVariant(false) << "Rock" << QStringList() << QString() << -1 << 0;
    // Folders named Logic or GarageBand give the record no genre and make none.
    QTest::newRow("Logic skipped") << on << "Logic" << QStringList() << QString() << -1 << 0;
    QTest::newRow("GarageBand skipped") << on << "GarageBand" << QStringList() << QString() << -1 << 0;
    // The default folder names are matched by case, so "logic" still becomes a genre.
    QTest::newRow("other case of Logic") << on << "logic" << QStringList() << "logic" << -1 << 1;
    QTest::newRow("genre created") << on << "Rock" << QStringList() << "Rock" << -1 << 1;
    QTest::newRow("genre reused") << on << "Rock" << QStringList{"Jazz", "Rock"} << "Rock" << 1 << 2;
    // With two genres named Rock, the first, at index 0, is reused.
    QTest::newRow("first duplicate") << on << "Rock" << QStringList{"Rock", "Rock"} << "Rock" << 0 << 2;
    // "rock" does not match "Rock", so a second genre is made.
    QTest::newRow("case differs") << on << "Rock" << QStringList{"rock"} << "Rock" << -1 << 2;
    QTest::newRow("quote and percent") << on << "it's 50%2" << QStringList() << "it's 50%2" << -1 << 1;
}

void TestProjectRecords::newRecordGetsGenreFromFolder()
{
    QFETCH(QVariant, setting);
    QFETCH(QString, folder);
    QFETCH(QStringList, existingGenres);
    QFETCH(QString, expectedGenre);
    QFETCH(int, reusedGenre);
    QFETCH(int, genreCount);

    // Ids are kept in the order of existingGenres, so reusedGenre indexes into them.
    QList<qint64> genreIds;
    for (const QString& genre : existingGenres)
        genreIds.append(insertGenre(genre));
    setGenreFromDir(setting);
    const QString parent = m_folder->path() + QLatin1Char('/') + folder;
    QVERIFY(QDir().mkpath(parent));
    const qint64 id = insertRecord(PackageFactory(parent, QStringLiteral("Song")).build());
    QVERIFY(id > 0);

    QCOMPARE(genreOfRecord(id), expectedGenre);
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT count(*) FROM genres")).toInt(), genreCount);
    const qint64 genreId =
        CatalogueProbe::value(QStringLiteral("SELECT genre_id FROM projects WHERE project_id=%1").arg(id))
            .toLongLong();
    // A reused genre must be the very row given; a made genre must have a null subdir; with no
    // genre, genreOfRecord has already checked for null.
    if (reusedGenre >= 0)
        QCOMPARE(genreId, genreIds.at(reusedGenre));
    else if (!expectedGenre.isNull())
        QVERIFY(
            CatalogueProbe::value(QStringLiteral("SELECT subdir FROM genres WHERE genre_id=%1").arg(genreId))
                .isNull());
}

void TestProjectRecords::genreSettingIsTakenWhenTheInsertIsBuilt()
{
    // Checks that the setting is read when addProject builds the task, not when the task runs.
    setGenreFromDir(true);
    const QString parent = m_folder->path() + QStringLiteral("/Rock");
    QVERIFY(QDir().mkpath(parent));
    const Vorn::QueryTask insert =
        Vorn::addProject(Vorn::ProjectDetails(PackageFactory(parent, QStringLiteral("Song")).build()));
    // Switching the setting off after the task is built must not stop the genre from being set.
    setGenreFromDir(false);
    Vorn::TaskManager::addTask(insert);
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(
        CatalogueProbe::value(QStringLiteral("SELECT genres.name FROM projects JOIN genres USING (genre_id)"))
            .toString(),
        QStringLiteral("Rock"));
}

void TestProjectRecords::retroactivePassLeavesRecordsWithGenreAlone()
{
    const QString root = m_folder->path();
    // Two Rock folders sit under different parents, beside a Jazz folder and a default Logic
    // folder.
    for (const char* folder : {"/One/Rock", "/Two/Rock", "/One/Jazz", "/One/Logic"})
        QVERIFY(QDir().mkpath(root + folder));
    const qint64 first = insertRecord(PackageFactory(root + "/One/Rock", "A").build());
    const qint64 second = insertRecord(PackageFactory(root + "/One/Rock", "B").build());
    const qint64 elsewhere = insertRecord(PackageFactory(root + "/Two/Rock", "C").build());
    const qint64 filed = insertRecord(PackageFactory(root + "/One/Jazz", "D").build());
    // This record sits in a Rock folder but gets a genre below, so the pass must not touch it.
    const qint64 filedInRock = insertRecord(PackageFactory(root + "/Two/Rock", "E").build());
    const qint64 defaultFolder = insertRecord(PackageFactory(root + "/One/Logic", "F").build());
    const qint64 kept = insertGenre(QStringLiteral("Kept"));
    QVERIFY(CatalogueProbe::exec(
        QStringLiteral("UPDATE projects SET genre_id=%1 WHERE project_id IN (%2, %3)")
            .arg(QString::number(kept), QString::number(filed), QString::number(filedInRock))));

    // The pass queues its work, so the wait must finish before any check.
    Vorn::retroactivelyAssignGenreByDir();
    QVERIFY(TaskPump::waitForIdle());

    QCOMPARE(genreOfRecord(first), QStringLiteral("Rock"));
    QCOMPARE(genreOfRecord(second), QStringLiteral("Rock"));
    QCOMPARE(genreOfRecord(elsewhere), QStringLiteral("Rock"));
    QCOMPARE(genreOfRecord(filed), QStringLiteral("Kept"));
    QCOMPARE(genreOfRecord(filedInRock), QStringLiteral("Kept"));
    QCOMPARE(genreOfRecord(defaultFolder), QString());
    // Two folders named Rock share one genre; no genre is named after the default folder.
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT count(*) FROM genres WHERE name='Rock'")).toInt(),
             1);
    // The Logic folder gives F no genre and makes no genre of that name.
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT count(*) FROM genres WHERE name='Logic'")).toInt(),
             0);
}

void TestProjectRecords::retroactivePassMatchesFolderNameExactly_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    // `first` is catalogued and looked up first; a pattern that took it as a wildcard, or ignored
    // case, would file the records of `second` under it too.
    QTest::newRow("percent") << "100%"
                             << "100x";
    QTest::newRow("underscore") << "a_b"
                                << "axb";
    QTest::newRow("backslash") << "back\\slash"
                               << "backslash";
    QTest::newRow("letter case") << "Rock"
                                 << "rock";
    // A quote doubled in a folder name must not match a single one.
    QTest::newRow("quote") << "it's"
                           << "it''s";
}

// Each row makes two records whose folders differ only in the way named, and the pass must give
// each the genre of its own folder.
void TestProjectRecords::retroactivePassMatchesFolderNameExactly()
{
    QFETCH(QString, first);
    QFETCH(QString, second);

    const QString root = m_folder->path() + QLatin1Char('/');
    QVERIFY(QDir().mkpath(root + first));
    QVERIFY(QDir().mkpath(root + second));
    const qint64 firstId = insertRecord(PackageFactory(root + first, QStringLiteral("A")).build());
    const qint64 secondId = insertRecord(PackageFactory(root + second, QStringLiteral("B")).build());
    QVERIFY(firstId > 0 && secondId > 0);

    Vorn::retroactivelyAssignGenreByDir();
    QVERIFY(TaskPump::waitForIdle());

    QCOMPARE(genreOfRecord(firstId), first);
    QCOMPARE(genreOfRecord(secondId), second);
}

// With no records in the catalogue the pass must make no genre.
void TestProjectRecords::retroactivePassOnEmptyCatalogueDoesNothing()
{
    Vorn::retroactivelyAssignGenreByDir();
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT count(*) FROM genres")).toInt(), 0);
}

ORVELLE_TEST_MAIN(TestProjectRecords)

#include "tst_projectrecords.moc"
