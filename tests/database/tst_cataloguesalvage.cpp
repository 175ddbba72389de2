// The salvage of a damaged catalogue file, read page by page where SQLite stops: what it saves is
// compared row by row with what an intact copy says still lies on undamaged pages (RowPages, from
// SQLite's dbstat of the copy; nothing of the salvage's own reader).

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "database/cataloguesalvage.h"
#include "database/databaseinitstatements.h"
#include "support/rowpages.h"
#include "support/testenvironment.h"

using OrvelleTest::RowPages;

namespace {

constexpr int pageSize = 4096;
constexpr int projectCount = 1100;
const QStringList userTables = {QStringLiteral("projects"),
                                QStringLiteral("collections_projects_map"),
                                QStringLiteral("project_tag_map"),
                                QStringLiteral("collections"),
                                QStringLiteral("tags"),
                                QStringLiteral("genres"),
                                QStringLiteral("possible_duplicates")};

// A connection of the test's own, removed when it goes.
class Connection
{
public:
    explicit Connection(const QString& path)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        opened = database.open();
    }
    ~Connection()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool exec(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        if (query.exec(sql))
            return true;
        qWarning() << sql.left(120) << query.lastError().text();
        return false;
    }
    bool opened = false;

private:
    const QString name = QStringLiteral("salvage_test");
};

// A catalogue made by the program's own statements: projects whose notes fill about half a page,
// many enough for a tree of three levels, some with notes long enough for overflow pages; their
// filings into collections, tags and a genre.
bool makeCatalogue(const QString& path, const QString& journalMode = QStringLiteral("DELETE"))
{
    Connection catalogue(path);
    bool made = catalogue.opened && catalogue.exec(QStringLiteral("PRAGMA journal_mode=%1").arg(journalMode));
    const Vorn::DatabaseInitStatements statements;
    for (const QString& statement : statements.initMainSQL() + statements.initMainIndexSQL())
        made = made && catalogue.exec(statement);
    made = made && catalogue.exec(QStringLiteral("BEGIN")) &&
           catalogue.exec(QStringLiteral("INSERT INTO details VALUES ('1.2')")) &&
           catalogue.exec(
               QStringLiteral("INSERT INTO collections VALUES (1, 'Live'), (2, 'Demos'), (3, 'B-sides')")) &&
           catalogue.exec(QStringLiteral("INSERT INTO tags VALUES (1, 'bright'), (2, 'dark')")) &&
           catalogue.exec(QStringLiteral("INSERT INTO genres VALUES (1, 'Pop', NULL)"));
    for (int id = 1; made && id <= projectCount; ++id) {
        const int noteLength = id % 97 == 0 ? 9000 : 1500 + id % 300;
        made = catalogue.exec(
            QStringLiteral(
                "INSERT INTO projects (project_id, filepath, filename, SUFID, name, bpm, number_of_tracks, "
                "sample_rate, star_rating, notes, genre_id, progress, artist) VALUES (%1, '/music/', "
                "'Song %1.logicx', '1-%1', 'Song %1', %2, 8, 44100, %3, '%4', %5, %6, 'Ann ''%1''')")
                .arg(QString::number(id), QString::number(100 + id % 60 + (id % 2 ? 0.5 : 0.0)),
                     QString::number(id % 6), QStringLiteral("note %1 ").arg(id).repeated(noteLength / 8),
                     id % 3 == 0 ? QStringLiteral("1") : QStringLiteral("NULL"),
                     QString::number(id % 5 * 0.25)));
        made = made &&
               catalogue.exec(QStringLiteral("INSERT INTO collections_projects_map VALUES (%1, %2)")
                                  .arg(1 + id % 3)
                                  .arg(id)) &&
               catalogue.exec(
                   QStringLiteral("INSERT INTO project_tag_map VALUES (%1, %2)").arg(id).arg(1 + id % 2));
        if (made && id % 50 == 0)
            made =
                catalogue.exec(QStringLiteral("INSERT INTO possible_duplicates VALUES (%1, %2, 'same name')")
                                   .arg(id)
                                   .arg(id - 1));
    }
    return made && catalogue.exec(QStringLiteral("COMMIT"));
}

// Overwrites the byte range with random bytes from `seed`, as a failing disk does.
bool overwrite(const QString& path, qint64 offset, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
        return false;
    QRandomGenerator random(seed);
    QByteArray noise(size, '\0');
    for (char& byte : noise)
        byte = char(random.generate());
    return file.write(noise) == size;
}

} // namespace

class CatalogueSalvageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void everyRowOnAnUndamagedPageIsSavedAndNoOther_data();
    void everyRowOnAnUndamagedPageIsSavedAndNoOther();
    void bytesOverwrittenAnywhereSaveNoRowThatWasNotThere_data();
    void bytesOverwrittenAnywhereSaveNoRowThatWasNotThere();
    void rowsCommittedToTheLogAreSavedWithTheFile();
    void monitoredFoldersBehindADamagedFirstPageAreSaved();

private:
    QString intactPath() const { return m_fixture.filePath(QStringLiteral("intact.db")); }
    QString path() const { return m_work->filePath(QStringLiteral("orvelle-main.db")); }
    QList<quint32> pagesOf(const QString& table, const QString& kind) const
    {
        return RowPages::pages(intactPath(), table, kind);
    }

    QTemporaryDir m_fixture;
    std::unique_ptr<QTemporaryDir> m_work;
};

void CatalogueSalvageTest::initTestCase()
{
    QVERIFY(m_fixture.isValid());
    QVERIFY(makeCatalogue(intactPath()));
    // The fixture must have what the damage kinds aim at.
    QCOMPARE(pagesOf(QStringLiteral("projects"), QStringLiteral("internal")).size(), 3);
    QVERIFY(!pagesOf(QStringLiteral("projects"), QStringLiteral("overflow")).isEmpty());
    QVERIFY(pagesOf(QStringLiteral("project_tag_map"), QStringLiteral("leaf")).size() > 2);
}

void CatalogueSalvageTest::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    QVERIFY(QFile::copy(intactPath(), path()));
}

void CatalogueSalvageTest::everyRowOnAnUndamagedPageIsSavedAndNoOther_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("seed");

    QTest::newRow("a leaf of the projects") << "projects leaf" << 1;
    QTest::newRow("an interior page below the root: its leaves are cut off")
        << "projects lower interior" << 2;
    QTest::newRow("the projects' root: every leaf is cut off") << "projects root" << 3;
    QTest::newRow("an overflow page: one row's notes") << "projects overflow" << 4;
    QTest::newRow("the tag filings' root") << "project_tag_map root" << 5;
    QTest::newRow("page 1 after its header: the schema") << "page 1" << 6;
    QTest::newRow("the end of page 1: the schema's text") << "page 1 end" << 7;
    QTest::newRow("the schema and the projects' root") << "page 1 and projects root" << 8;
    for (int seed = 100; seed < 106; ++seed)
        QTest::addRow("eight pages at random, seed %d", seed) << "random pages" << seed;
}

// A salvage that read each table by row id ranges gave up where min(rowid) failed, and one behind a
// damaged page 1 saved nothing although every row was still on its page.
void CatalogueSalvageTest::everyRowOnAnUndamagedPageIsSavedAndNoOther()
{
    QFETCH(QString, damage);
    QFETCH(int, seed);

    QSet<quint32> damaged;
    qint64 firstPageFrom = 0;
    qint64 firstPageSize = 0;
    const QList<quint32> interior = pagesOf(QStringLiteral("projects"), QStringLiteral("internal"));
    if (damage == QLatin1String("projects leaf")) {
        damaged << pagesOf(QStringLiteral("projects"), QStringLiteral("leaf")).at(40);
    } else if (damage == QLatin1String("projects lower interior")) {
        damaged << interior.at(1);
    } else if (damage == QLatin1String("projects root")) {
        damaged << interior.first();
    } else if (damage == QLatin1String("projects overflow")) {
        damaged << pagesOf(QStringLiteral("projects"), QStringLiteral("overflow")).at(3);
    } else if (damage == QLatin1String("project_tag_map root")) {
        damaged << pagesOf(QStringLiteral("project_tag_map"), QStringLiteral("internal")).first();
    } else if (damage == QLatin1String("page 1")) {
        firstPageFrom = 100;
        firstPageSize = pageSize - 100;
    } else if (damage == QLatin1String("page 1 end")) {
        firstPageFrom = pageSize - 512;
        firstPageSize = 512;
    } else if (damage == QLatin1String("page 1 and projects root")) {
        firstPageFrom = 100;
        firstPageSize = pageSize - 100;
        damaged << interior.first();
    } else {
        QRandomGenerator random(seed);
        const quint32 pages = quint32(QFileInfo(path()).size() / pageSize);
        while (damaged.size() < 8)
            damaged << 2 + random.bounded(pages - 1);
    }
    for (const quint32 page : std::as_const(damaged))
        QVERIFY(overwrite(path(), qint64(page - 1) * pageSize, pageSize, quint32(seed) * 1000 + page));
    if (firstPageSize > 0)
        QVERIFY(overwrite(path(), firstPageFrom, firstPageSize, quint32(seed)));

    const Vorn::CatalogueSalvage::Outcome outcome = Vorn::CatalogueSalvage(path()).checkAndSalvage();
    QVERIFY(outcome.salvaged);
    QVERIFY(outcome.error.isEmpty());
    for (const QString& table : userTables) {
        const QStringList expected = RowPages::intact(intactPath(), table, damaged);
        QVERIFY2(!expected.isEmpty() || table == QLatin1String("possible_duplicates"), qPrintable(table));
        const QStringList saved = RowPages::texts(path(), table);
        if (saved != expected) {
            const QSet<QString> savedSet(saved.begin(), saved.end());
            const QSet<QString> expectedSet(expected.begin(), expected.end());
            qWarning() << table << "missing" << (expectedSet - savedSet).size() << "extra"
                       << (savedSet - expectedSet).size();
        }
        QCOMPARE(saved.size(), expected.size());
        QCOMPARE(saved, expected);
    }
    QCOMPARE(outcome.projects,
             int(RowPages::intact(intactPath(), QStringLiteral("projects"), damaged).size()));
}

void CatalogueSalvageTest::bytesOverwrittenAnywhereSaveNoRowThatWasNotThere_data()
{
    QTest::addColumn<int>("seed");
    for (int seed = 1; seed <= 12; ++seed)
        QTest::addRow("seed %d", seed) << seed;
}

// Bytes overwritten at any offset, over parts of pages and page headers, must neither stop the
// salvage (no loop, no read past a page: the suite runs under AddressSanitizer) nor bring in a row
// that never was, and every row on a page left whole is saved.
void CatalogueSalvageTest::bytesOverwrittenAnywhereSaveNoRowThatWasNotThere()
{
    QFETCH(int, seed);
    QRandomGenerator random{quint32(seed)};
    const qint64 size = QFileInfo(path()).size();
    QSet<quint32> touched;
    for (int run = 0; run < 40; ++run) {
        const qint64 length = 1 + random.bounded(3000);
        const qint64 offset = random.bounded(size - length);
        QVERIFY(overwrite(path(), offset, length, random.generate()));
        for (qint64 page = offset / pageSize; page <= (offset + length - 1) / pageSize; ++page)
            touched << quint32(page + 1);
    }
    const Vorn::CatalogueSalvage::Outcome outcome = Vorn::CatalogueSalvage(path()).checkAndSalvage();
    QVERIFY(outcome.salvaged);
    for (const QString& table : userTables) {
        const QStringList all = RowPages::texts(intactPath(), table);
        const QSet<QString> original(all.begin(), all.end());
        const QStringList saved = RowPages::texts(path(), table);
        for (const QString& row : saved)
            QVERIFY2(original.contains(row), qPrintable(table + QStringLiteral(": ") + row.left(200)));
        for (const QString& row : RowPages::intact(intactPath(), table, touched))
            QVERIFY2(saved.contains(row), qPrintable(table + QStringLiteral(" lost: ") + row.left(200)));
    }
}

// What the write-ahead log committed and the file does not hold yet is part of the catalogue; a
// torn frame at its end (a crash mid-write) is not.
void CatalogueSalvageTest::rowsCommittedToTheLogAreSavedWithTheFile()
{
    QFile::remove(path());
    const QString live = m_work->filePath(QStringLiteral("live.db"));
    const QString expectedPath = m_work->filePath(QStringLiteral("expected.db"));
    QVERIFY(QFile::copy(intactPath(), live));
    {
        Connection catalogue(live);
        QVERIFY(catalogue.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
        QVERIFY(catalogue.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")));
        QVERIFY(catalogue.exec(QStringLiteral("UPDATE projects SET star_rating=5, notes='rated in the log' "
                                              "WHERE project_id % 10 = 0")));
        QVERIFY(catalogue.exec(QStringLiteral("INSERT INTO project_tag_map VALUES (7, 2)")));
        // Copied while the log still holds the changes: closing folds them in.
        for (const QString& copy : {path(), expectedPath}) {
            QVERIFY(QFile::copy(live, copy));
            QVERIFY(QFile::copy(live + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
        }
    }
    {
        Connection expected(expectedPath);
        QVERIFY(expected.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    }
    // Half a frame more stands for a commit torn by a crash.
    {
        QFile log(path() + QStringLiteral("-wal"));
        QVERIFY(log.open(QIODevice::Append));
        QVERIFY(log.write(QByteArray(24 + pageSize / 2, '\x11')) > 0);
    }
    // A leaf of the projects that the log does not hold goes bad: one whose bytes in the file are
    // already those the log leaves.
    QFile file(path());
    QFile folded(expectedPath);
    QVERIFY(file.open(QIODevice::ReadOnly) && folded.open(QIODevice::ReadOnly));
    quint32 page = 0;
    for (const quint32 leaf :
         RowPages::pages(expectedPath, QStringLiteral("projects"), QStringLiteral("leaf"))) {
        QVERIFY(file.seek(qint64(leaf - 1) * pageSize) && folded.seek(qint64(leaf - 1) * pageSize));
        if (leaf > 100 && file.read(pageSize) == folded.read(pageSize)) {
            page = leaf;
            break;
        }
    }
    file.close();
    QVERIFY(page > 0);
    QVERIFY(overwrite(path(), qint64(page - 1) * pageSize, pageSize, 77));

    const Vorn::CatalogueSalvage::Outcome outcome = Vorn::CatalogueSalvage(path()).checkAndSalvage();
    QVERIFY(outcome.salvaged);
    QVERIFY(outcome.logKeptAs.isEmpty());
    for (const QString& table : userTables)
        QCOMPARE(RowPages::texts(path(), table), RowPages::intact(expectedPath, table, {page}));
    QVERIFY(RowPages::texts(path(), QStringLiteral("projects"))
                .filter(QStringLiteral("rated in the log"))
                .size() > 100);
}

// The file of monitored folders behind random bytes over its first page: "0 of 3 folders saved".
void CatalogueSalvageTest::monitoredFoldersBehindADamagedFirstPageAreSaved()
{
    const QString folders = m_work->filePath(QStringLiteral("orvelle-root-paths.db"));
    {
        Connection file(folders);
        QVERIFY(file.exec(Vorn::DatabaseInitStatements().initRootPathsSQL().first()));
        QVERIFY(file.exec(QStringLiteral("INSERT INTO root_project_search_paths VALUES ('/music/a'), "
                                         "('/music/b ''live'''), ('/home/ann/Logic %2')")));
    }
    const QStringList original = RowPages::texts(folders, QStringLiteral("root_project_search_paths"));
    QCOMPARE(original.size(), 3);
    QVERIFY(overwrite(folders, 100, pageSize - 100, 9));

    const Vorn::CatalogueSalvage::Outcome outcome =
        Vorn::CatalogueSalvage(folders, Vorn::CatalogueSalvage::File::ROOT_PATHS).checkAndSalvage();
    QVERIFY(outcome.salvaged);
    QCOMPARE(outcome.folders, 3);
    QCOMPARE(RowPages::texts(folders, QStringLiteral("root_project_search_paths")), original);
}

ORVELLE_TEST_MAIN(CatalogueSalvageTest)
#include "tst_cataloguesalvage.moc"
