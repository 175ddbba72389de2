#include "cataloguesalvage.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrl>

#include "database/databaseinitstatements.h"
#include "database/databaselogging.h"
#include "database/pagesalvage.h"
#include "database/privateconnection.h"
#include "database/sqliteheader.h"
#include "database/sqlitelog.h"
#include "database/sqltext.h"
#include "database/tablelayout.h"

namespace Vorn {

namespace {

const QStringList journalSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                     QStringLiteral("-journal")};

// The name of the salvage's connections begins with it.
const QString connectionPurpose = QStringLiteral("catalogue_salvage");

// "<path>.<kind>-<date time>", numbered when taken.
QString freeKeepName(const QString& path, const QString& kind = QStringLiteral("damaged"))
{
    const QString base =
        QStringLiteral("%1.%2-%3")
            .arg(path, kind, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")));
    QString name = base;
    for (int attempt = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++attempt)
        name = QStringLiteral("%1 (%2)").arg(base, QString::number(attempt));
    return name;
}

// True when something stands at `path`: a link to nothing counts.
bool entryExists(const QString& path)
{
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymLink();
}

// Renames the entry itself (a link, not what it points to; a folder too).
bool renameEntry(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Moves the file and its journals aside together, so that the kept copy still reads with its
// write-ahead log. False when the file itself cannot be moved.
bool setAside(const QString& path, const QString& keptAs)
{
    if (!renameEntry(path, keptAs))
        return false;
    for (const QString& suffix : journalSuffixes) {
        if (entryExists(path + suffix) && !renameEntry(path + suffix, keptAs + suffix))
            qCWarning(lcSalvage) << "Could not set aside the damaged catalogue's journal:" << path + suffix;
    }
    return true;
}

// The table that tells each file's own content from another database's.
QString keyTable(CatalogueSalvage::File file)
{
    return file == CatalogueSalvage::File::MAIN ? QStringLiteral("projects")
                                                : QStringLiteral("root_project_search_paths");
}

QStringList schemaOf(CatalogueSalvage::File file)
{
    const DatabaseInitStatements statements;
    return file == CatalogueSalvage::File::MAIN ? statements.initMainSQL() + statements.initMainIndexSQL()
                                                : statements.initRootPathsSQL();
}

// What stands where a file should be, in the user's words.
QString describeEntry(const QFileInfo& entry)
{
    if (entry.isSymLink()) {
        const QString target = entry.symLinkTarget();
        if (target.isEmpty())
            return QCoreApplication::translate("CatalogueSalvage", "a link that leads nowhere");
        return QCoreApplication::translate("CatalogueSalvage", "a link to %1, which is not a file")
            .arg(target);
    }
    if (entry.isDir())
        return QCoreApplication::translate("CatalogueSalvage", "a folder");
    return QCoreApplication::translate("CatalogueSalvage", "a device or another special file");
}

// A copy of the damaged file of the salvage's own, which it may change: a header made again, or
// the write-ahead log left out. Removed when it goes.
class WorkingCopy
{
public:
    explicit WorkingCopy(const QString& source)
    {
        QFile from(source);
        if (!m_copy.open() || !from.open(QIODevice::ReadOnly))
            return;
        m_header = from.peek(SqliteHeader::size);
        m_size = from.size();
        constexpr qint64 chunk = 1 << 20;
        while (!from.atEnd()) {
            const QByteArray bytes = from.read(chunk);
            if (bytes.isEmpty() || m_copy.write(bytes) != bytes.size())
                return;
        }
        m_valid = m_copy.flush();
    }

    bool isValid() const { return m_valid; }
    QByteArray header() const { return m_header; }
    qint64 size() const { return m_size; }
    QString uri() const
    {
        return QUrl::fromLocalFile(m_copy.fileName()).toString(QUrl::FullyEncoded) +
               QStringLiteral("?mode=ro");
    }
    bool writeHeader(const QByteArray& header)
    {
        return m_copy.seek(0) && m_copy.write(header) == header.size() && m_copy.flush();
    }

private:
    QTemporaryFile m_copy;
    QByteArray m_header;
    qint64 m_size = 0;
    bool m_valid = false;
};

QStringList columnNames(PrivateConnection& fresh, const QString& schema, const QString& table)
{
    QStringList names;
    QSqlQuery columns(fresh.database());
    if (columns.exec(QStringLiteral("PRAGMA %1.table_info(%2);").arg(schema, table))) {
        while (columns.next())
            names << columns.value(1).toString();
    }
    return names;
}

// Copies every row of the attached "damaged" file's tables, which it reads whole.
bool copyWholeTables(PrivateConnection& fresh, const QList<TableLayout>& layouts)
{
    for (const TableLayout& layout : layouts) {
        QStringList names;
        for (const TableLayout::Column& column : layout.columns)
            names << column.name;
        // A catalogue made before a column was added gives what it has; where its own list cannot be
        // read, every column is asked for.
        const QStringList damagedNames = columnNames(fresh, QStringLiteral("damaged"), layout.name);
        if (!damagedNames.isEmpty())
            names.removeIf([&damagedNames](const QString& name) { return !damagedNames.contains(name); });
        const QString columns = names.join(QStringLiteral(", "));
        // A table the damaged file does not have (or not with these columns) has nothing to give.
        if (!fresh.exec(QStringLiteral("SELECT %1 FROM damaged.%2 LIMIT 0;").arg(columns, layout.name))) {
            qCWarning(lcSalvage) << "Nothing read from table" << layout.name << "-" << fresh.error();
            continue;
        }
        if (!fresh.exec(QStringLiteral("INSERT INTO main.%1 (rowid, %2) SELECT rowid, %2 FROM damaged.%1;")
                            .arg(layout.name, columns)))
            return false;
    }
    return true;
}

// Inserts the rows read from the pages, each with its own row id, the values bound (text read from
// a damaged file goes into no statement's text). A row whose id is taken already, or that the table
// refuses, is left out.
void insertRows(PrivateConnection& fresh, const PageSalvage::Table& table)
{
    const TableLayout& layout = table.layout;
    // One statement per number of columns: rows written before a column was added hold fewer.
    QHash<int, std::shared_ptr<QSqlQuery>> statements;
    int refused = 0;
    for (const SqliteTableReader::Row& row : table.rows) {
        const int count = int(row.record.values.size());
        std::shared_ptr<QSqlQuery>& statement = statements[count];
        if (!statement) {
            QStringList names{QStringLiteral("rowid")};
            for (int i = 0; i < count; ++i) {
                if (i != layout.rowIdColumn)
                    names << layout.columns.at(i).name;
            }
            statement = std::make_shared<QSqlQuery>(fresh.database());
            const QString placeholders =
                QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", "));
            if (!statement->prepare(QStringLiteral("INSERT INTO main.%1 (%2) VALUES (%3);")
                                        .arg(layout.name, names.join(QStringLiteral(", ")), placeholders)))
                qCWarning(lcSalvage) << "Cannot insert into" << layout.name << "-"
                                     << statement->lastError().text();
        }
        statement->addBindValue(qlonglong(row.rowid));
        for (int i = 0; i < count; ++i) {
            if (i != layout.rowIdColumn)
                statement->addBindValue(row.record.values.at(i));
        }
        if (!statement->exec())
            ++refused;
    }
    if (refused > 0)
        qCWarning(lcSalvage) << refused << "rows of" << layout.name
                             << "read twice or refused by the table; left out";
}

int count(PrivateConnection& fresh, const QString& sql)
{
    return fresh.value(sql).toInt();
}

// Attaches `uri` as "damaged" when it holds the file's key table; detaches it otherwise.
bool attachIfOwn(PrivateConnection& fresh, const QString& uri, const QString& table)
{
    if (!fresh.exec(QStringLiteral("ATTACH DATABASE '%1' AS damaged;").arg(escape(uri))))
        return false;
    const QVariant found = fresh.value(
        QStringLiteral("SELECT count(*) FROM damaged.sqlite_master WHERE type='table' AND name='%1';")
            .arg(table));
    if (found.toInt() > 0)
        return true;
    fresh.exec(QStringLiteral("DETACH DATABASE damaged;"));
    return false;
}

// Attaches as "damaged" the likeliest readable form of the kept file: as it lies, with its
// write-ahead log; else without its log (another database's log left beside it hides the file's own
// pages); else with its header made again for each likely page size. `copy` keeps the working copy
// for as long as it is attached. False when no form holds the file's tables.
bool attachReadable(PrivateConnection& fresh, const QString& keptAs, const QString& table,
                    std::unique_ptr<WorkingCopy>& copy)
{
    const QFileInfo kept(keptAs);
    if (!kept.isFile() || kept.size() == 0)
        return false;
    if (attachIfOwn(fresh,
                    QUrl::fromLocalFile(keptAs).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro"),
                    table))
        return true;
    copy = std::make_unique<WorkingCopy>(keptAs);
    if (!copy->isValid())
        return false;
    if (SqliteHeader::isValid(copy->header())) {
        if (copy->writeHeader(SqliteHeader::withoutWriteAheadLog(copy->header())) &&
            attachIfOwn(fresh, copy->uri(), table)) {
            qCWarning(lcSalvage) << "Read the file without its write-ahead log";
            return true;
        }
    }
    for (const int pageSize : SqliteHeader::likelyPageSizes(copy->header(), copy->size())) {
        if (copy->writeHeader(SqliteHeader::rebuilt(copy->size(), pageSize)) &&
            attachIfOwn(fresh, copy->uri(), table)) {
            qCWarning(lcSalvage) << "Read the file behind a header made again for pages of" << pageSize
                                 << "bytes";
            return true;
        }
    }
    return false;
}

} // namespace

CatalogueSalvage::CatalogueSalvage(QString path, File file) : m_path(std::move(path)), m_file(file)
{}

// Judges what stands at the path before SQLite is let near it: a device or a pipe must never be
// opened. True when it is a regular file (or a link to one) with content, or nothing at all.
bool CatalogueSalvage::judgeEntry()
{
    const QFileInfo entry(m_path);
    if (!entry.exists() && !entry.isSymLink())
        return true;
    if (!entry.isFile()) {
        m_damage = Damage::NOT_A_FILE;
        m_standsInPlace = describeEntry(entry);
        m_details = QStringLiteral("not a regular file: ") + m_standsInPlace;
        return false;
    }
    if (entry.size() == 0) {
        m_damage = Damage::EMPTY;
        m_details = QStringLiteral("the file is empty");
        return false;
    }
    return true;
}

bool CatalogueSalvage::isSound()
{
    m_damage = Damage::NONE;
    if (!judgeEntry())
        return false;
    if (!QFileInfo::exists(m_path))
        return true;
    // Read-only: closing a connection that could write would fold the journal into the file.
    PrivateConnection connection(connectionPurpose, m_path, QStringLiteral("QSQLITE_OPEN_READONLY"));
    QString error = connection.isOpen() ? QString() : connection.error();
    QStringList problems;
    if (error.isEmpty()) {
        QSqlQuery check(connection.database());
        if (check.exec(QStringLiteral("PRAGMA quick_check;"))) {
            while (check.next() && problems.size() < 3)
                problems << check.value(0).toString();
        } else {
            error = check.lastError().text();
        }
    }
    if (!error.isEmpty()) {
        // A busy or unreadable file is no damage of its pages.
        if (!reportsDamage(error))
            return true;
        m_damage = error.contains(QLatin1String("not a database"), Qt::CaseInsensitive)
                       ? Damage::UNREADABLE
                       : Damage::DAMAGED_PAGES;
        m_details = error;
        return false;
    }
    if (problems != QStringList{QStringLiteral("ok")}) {
        m_damage = Damage::DAMAGED_PAGES;
        m_details = problems.join(QStringLiteral("; "));
        return false;
    }
    // No table at all is a first start cut short before its tables were committed; tables without
    // this file's own are another database.
    const int tables = connection
                           .value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' "
                                                 "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\';"))
                           .toInt();
    const int own =
        connection
            .value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='%1';")
                       .arg(keyTable(m_file)))
            .toInt();
    if (tables > 0 && own == 0) {
        m_damage = Damage::FOREIGN;
        m_details = QStringLiteral("the file holds %1 tables of another database").arg(tables);
        return false;
    }
    return true;
}

// A write-ahead log that another catalogue wrote, or that was written over another state of this
// one (a restored file beside a newer log), would put its pages over the file's own: SQLite
// applies any log whose frames check out. Such a log is set aside, with its index, and the file is
// read without it. Returns where the log now lies; empty when it was left (none, it belongs, or the
// file's header no longer tells).
QString CatalogueSalvage::setAsideForeignLog()
{
    const QString log = m_path + QStringLiteral("-wal");
    const QFileInfo logEntry(log);
    if (!logEntry.isFile() || logEntry.isSymLink() || !QFileInfo(m_path).isFile())
        return {};
    QFile file(m_path);
    const QByteArray header = file.open(QIODevice::ReadOnly) ? file.read(SqliteHeader::size) : QByteArray();
    const SqliteLog frames(log);
    if (!SqliteHeader::isValid(header) || !frames.hasFrames() || frames.continues(header))
        return {};
    const QString keptAs = freeKeepName(log, QStringLiteral("foreign"));
    if (!renameEntry(log, keptAs)) {
        qCCritical(lcSalvage) << "Could not set aside a write-ahead log that belongs to another catalogue:"
                              << log;
        return {};
    }
    const QString index = m_path + QStringLiteral("-shm");
    if (entryExists(index) && !renameEntry(index, freeKeepName(index, QStringLiteral("foreign"))))
        qCWarning(lcSalvage) << "Could not set aside the index of the foreign write-ahead log:" << index;
    qCCritical(lcSalvage) << "The write-ahead log beside" << m_path
                          << "was written over another file; it is not applied"
                          << "and is kept as" << keptAs;
    return keptAs;
}

CatalogueSalvage::Outcome CatalogueSalvage::checkAndSalvage()
{
    const QString foreignLog = setAsideForeignLog();
    if (isSound()) {
        Outcome outcome;
        outcome.file = m_file;
        outcome.path = m_path;
        outcome.logKeptAs = foreignLog;
        return outcome;
    }
    qCCritical(lcSalvage) << "The catalogue file is damaged:" << m_path << "-" << m_details;
    Outcome outcome = salvage();
    outcome.logKeptAs = foreignLog;
    outcome.file = m_file;
    outcome.path = m_path;
    outcome.damage = m_damage;
    outcome.details = m_details;
    outcome.standsInPlace = m_standsInPlace;
    return outcome;
}

CatalogueSalvage::Outcome CatalogueSalvage::salvage()
{
    Outcome outcome;
    const QString keptAs = freeKeepName(m_path);
    if (!setAside(m_path, keptAs)) {
        outcome.error = QStringLiteral("Could not set the damaged file aside as %1").arg(keptAs);
        qCCritical(lcSalvage) << outcome.error;
        return outcome;
    }
    outcome.salvaged = true;
    outcome.keptAs = keptAs;
    qCCritical(lcSalvage) << "The damaged file is kept as" << keptAs;

    PrivateConnection fresh(connectionPurpose, m_path, QStringLiteral("QSQLITE_OPEN_URI"));
    // writable_schema lets SQLite read the pages a file cut short still holds instead of refusing the
    // whole file; the damaged file is attached read-only, so nothing can be written into it.
    bool created = fresh.isOpen() && fresh.exec(QStringLiteral("PRAGMA journal_mode=MEMORY;")) &&
                   fresh.exec(QStringLiteral("PRAGMA synchronous=OFF;")) &&
                   fresh.exec(QStringLiteral("PRAGMA writable_schema=ON;"));
    for (const QString& statement : schemaOf(m_file)) {
        if (created)
            created = fresh.exec(statement);
    }
    if (!created) {
        // Initialisation makes the schema at the next step; the kept file stays for an import.
        outcome.error = fresh.error();
        qCCritical(lcSalvage) << "Could not make a fresh file:" << outcome.error;
        return outcome;
    }
    // The tables the fresh file was made with, and where such a file keeps them.
    const QList<TableLayout> layouts = TableLayout::readAll(fresh.database());
    std::unique_ptr<WorkingCopy> copy;
    bool copied = false;
    if (attachReadable(fresh, keptAs, keyTable(m_file), copy)) {
        // A form of the file SQLite reads whole is copied by SQLite; any other is read page by page.
        if (fresh.value(QStringLiteral("PRAGMA damaged.quick_check(1);")).toString() == QLatin1String("ok")) {
            fresh.exec(QStringLiteral("BEGIN;"));
            copied = copyWholeTables(fresh, layouts);
            fresh.exec(copied ? QStringLiteral("COMMIT;") : QStringLiteral("ROLLBACK;"));
        }
        fresh.exec(QStringLiteral("DETACH DATABASE damaged;"));
    }
    copy.reset();
    if (!copied) {
        const QString log = keptAs + QStringLiteral("-wal");
        const QList<PageSalvage::Table> tables =
            PageSalvage::read(keptAs, QFileInfo(log).isFile() ? log : QString(), layouts);
        if (tables.isEmpty())
            qCCritical(lcSalvage) << "Nothing of the damaged file could be read";
        fresh.exec(QStringLiteral("BEGIN;"));
        for (const PageSalvage::Table& table : tables)
            insertRows(fresh, table);
        if (!fresh.exec(QStringLiteral("COMMIT;")))
            qCCritical(lcSalvage) << "Could not store what was saved:" << fresh.error();
    }
    fresh.exec(QStringLiteral("PRAGMA writable_schema=OFF;"));
    if (m_file == File::ROOT_PATHS) {
        outcome.folders = count(fresh, QStringLiteral("SELECT count(*) FROM root_project_search_paths;"));
        qCCritical(lcSalvage).nospace()
            << "Salvage of the monitored folders saved " << outcome.folders << " folders";
        return outcome;
    }
    outcome.projects = count(fresh, QStringLiteral("SELECT count(*) FROM projects;"));
    outcome.filings =
        count(fresh, QStringLiteral("SELECT (SELECT count(*) FROM collections_projects_map) + "
                                    "(SELECT count(*) FROM project_tag_map) + "
                                    "(SELECT count(*) FROM projects WHERE genre_id IS NOT NULL);"));
    qCCritical(lcSalvage).nospace() << "Catalogue salvage saved " << outcome.projects << " projects and "
                                    << outcome.filings << " filings";
    return outcome;
}

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CatalogueSalvage", text);
}

// What was wrong with the file, in one sentence naming it.
QString whatWasWrong(const CatalogueSalvage::Outcome& outcome)
{
    using Damage = CatalogueSalvage::Damage;
    const QString& path = outcome.path;
    switch (outcome.damage) {
    case Damage::NOT_A_FILE:
        return tr("In place of the file %1 Orvelle found %2.").arg(path, outcome.standsInPlace);
    case Damage::EMPTY:
        return tr("The file %1 was empty, as a sync tool or a failing disk can leave it.").arg(path);
    case Damage::UNREADABLE:
        return tr("The start of the file %1 was overwritten, as a failing disk or a sync tool can do, so "
                  "it no longer read as a database.")
            .arg(path);
    case Damage::FOREIGN:
        return tr("The file %1 held another database instead of Orvelle's: a file or a write-ahead log "
                  "(%2) from elsewhere was put in its place.")
            .arg(path, QFileInfo(path).fileName() + QStringLiteral("-wal"));
    case Damage::DAMAGED_PAGES:
    case Damage::NONE:
        break;
    }
    return tr("Parts of the file %1 could not be read, as a failing disk or a sync tool can leave them.")
        .arg(path);
}

QString keptSentence(const CatalogueSalvage::Outcome& outcome)
{
    if (outcome.damage == CatalogueSalvage::Damage::NOT_A_FILE)
        return tr("It was moved aside as %1.").arg(outcome.keptAs);
    return tr("The damaged file is kept as %1.").arg(outcome.keptAs);
}

QString countOf(int count, const char* one, const char* many)
{
    return count == 1 ? tr(one) : tr(many).arg(count);
}

QString describeCatalogue(const CatalogueSalvage::Outcome& outcome)
{
    if (outcome.projects == 0 && outcome.filings == 0) {
        return tr("%1 %2 Nothing in it could be read: Orvelle made a new catalogue and now searches your "
                  "folders for your projects. To bring back their ratings, notes and filings, use Manage > "
                  "Import Backup... with a backup made before the damage.")
            .arg(whatWasWrong(outcome), keptSentence(outcome));
    }
    return tr("%1 %2 %3 and %4 still read and were saved into a new catalogue, and Orvelle now searches "
              "your folders for the rest of your projects. Ratings, notes and filings that could not be "
              "read are not in the new catalogue: to bring them back, use Manage > Import Backup... with "
              "a backup made before the damage.")
        .arg(whatWasWrong(outcome), keptSentence(outcome),
             countOf(outcome.projects, "1 project", "%1 projects"),
             countOf(outcome.filings, "1 filing", "%1 filings"));
}

QString describeFolders(const CatalogueSalvage::Outcome& outcome)
{
    if (outcome.folders == 0) {
        return tr("%1 %2 The list of folders Orvelle monitors was lost: add your project folders again "
                  "under File > Preferences > Monitor, or use Manage > Import Backup... with a backup made "
                  "before the damage. Your catalogue of projects is kept as it was.")
            .arg(whatWasWrong(outcome), keptSentence(outcome));
    }
    const QString saved =
        outcome.folders == 1
            ? tr("One monitored folder still read from it and is monitored again.")
            : tr("%1 monitored folders still read from it and are monitored again.").arg(outcome.folders);
    return tr("%1 %2 %3 If a folder is missing, add it again under File > Preferences > Monitor.")
        .arg(whatWasWrong(outcome), keptSentence(outcome), saved);
}

} // namespace

QString CatalogueSalvage::title(const Outcome& outcome)
{
    if (!outcome.salvaged && outcome.error.isEmpty() && !outcome.logKeptAs.isEmpty())
        return tr("A log from elsewhere was set aside");
    return outcome.file == File::ROOT_PATHS ? tr("The list of monitored folders was damaged")
                                            : tr("The catalogue was damaged");
}

QString CatalogueSalvage::describe(const Outcome& outcome)
{
    if (!outcome.salvaged && outcome.error.isEmpty() && !outcome.logKeptAs.isEmpty()) {
        return tr("Beside the file %1 lay a write-ahead log that was written over another catalogue, or "
                  "over an older or newer copy of this one, as a sync tool or a restored copy can leave. "
                  "Orvelle did not apply it: the file is used as it was, and the log is kept as %2.")
            .arg(outcome.path, outcome.logKeptAs);
    }
    QString text;
    if (!outcome.error.isEmpty() && outcome.keptAs.isEmpty())
        text = tr("%1 Orvelle could not set it aside (%2): move it away by hand and start Orvelle again.")
                   .arg(whatWasWrong(outcome), outcome.error);
    else
        text = outcome.file == File::ROOT_PATHS ? describeFolders(outcome) : describeCatalogue(outcome);
    if (!outcome.logKeptAs.isEmpty())
        text += QLatin1Char(' ') +
                tr("A write-ahead log written over another file was not applied; it is kept as %1.")
                    .arg(outcome.logKeptAs);
    return text;
}

bool CatalogueSalvage::reportsDamage(const QString& errorText)
{
    // SQLite's own texts for SQLITE_CORRUPT (pages, or the schema on page 1), SQLITE_NOTADB and a
    // header that names a schema format no SQLite writes.
    static const QStringList damage = {
        QStringLiteral("database disk image is malformed"),
        QStringLiteral("malformed database schema"),
        QStringLiteral("file is not a database"),
        QStringLiteral("unsupported file format"),
    };
    return std::any_of(damage.begin(), damage.end(), [&errorText](const QString& text) {
        return errorText.contains(text, Qt::CaseInsensitive);
    });
}

} // namespace Vorn
