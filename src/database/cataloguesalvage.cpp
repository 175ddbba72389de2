#include "cataloguesalvage.h"

#include <atomic>
#include <limits>
#include <utility>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

#include "database/databaseinitstatements.h"
#include "database/sqltext.h"

namespace Vorn {

namespace {

// Failed range copies after which a table's remainder is given up: a file damaged all over must not
// keep the start waiting for ever.
constexpr int failureBudget = 20000;

const QStringList journalSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                     QStringLiteral("-journal")};

// A connection of its own, closed and removed when it goes; made and dropped on one thread.
class OwnConnection
{
public:
    OwnConnection(const QString& path, const QString& options)
    {
        static std::atomic<int> counter{0};
        m_name = QStringLiteral("catalogue_salvage_%1").arg(++counter);
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        database.setDatabaseName(path);
        database.setConnectOptions(options);
        m_open = database.open();
        if (!m_open)
            m_error = database.lastError().text();
    }
    ~OwnConnection()
    {
        {
            QSqlDatabase database = QSqlDatabase::database(m_name, false);
            database.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    OwnConnection(const OwnConnection&) = delete;
    OwnConnection& operator=(const OwnConnection&) = delete;

    bool isOpen() const { return m_open; }
    QString error() const { return m_error; }
    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

    // Runs a statement; on failure keeps its error text and returns false.
    bool exec(const QString& sql)
    {
        QSqlQuery query(database());
        if (query.exec(sql))
            return true;
        m_error = query.lastError().text();
        return false;
    }

    // The first column of the first row, or an invalid value when the statement fails or is empty.
    QVariant value(const QString& sql)
    {
        QSqlQuery query(database());
        if (!query.exec(sql)) {
            m_error = query.lastError().text();
            return {};
        }
        return query.next() ? query.value(0) : QVariant();
    }

private:
    QString m_name;
    bool m_open = false;
    QString m_error;
};

QString freeKeepName(const QString& path)
{
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString name = base;
    for (int attempt = 2; QFileInfo::exists(name); ++attempt)
        name = QStringLiteral("%1 (%2)").arg(base, QString::number(attempt));
    return name;
}

// Moves the file and its journals aside together, so that the kept copy still reads with its
// write-ahead log. False, with everything put back, when the file itself cannot be moved.
bool setAside(const QString& path, const QString& keptAs)
{
    if (!QFile::rename(path, keptAs))
        return false;
    for (const QString& suffix : journalSuffixes) {
        if (QFileInfo::exists(path + suffix) && !QFile::rename(path + suffix, keptAs + suffix))
            qWarning() << "Could not set aside the damaged catalogue's journal:" << path + suffix;
    }
    return true;
}

// Copies the rows of `table` whose row ids lie in [low, high] from the attached damaged file, in
// halves around whatever fails to read. Returns false once the failure budget is spent.
bool copyRows(OwnConnection& fresh, const QString& table, const QString& columns, qint64 low, qint64 high,
              int& failures)
{
    if (low > high)
        return true;
    // One row is looked up, not scanned: a scan steps on to the next page, which may be the damaged one.
    const QString rows = low == high ? QStringLiteral("rowid = %1").arg(low)
                                     : QStringLiteral("rowid BETWEEN %1 AND %2").arg(low).arg(high);
    const QString sql = QStringLiteral("INSERT INTO main.%1 (%2) SELECT %2 FROM damaged.%1 WHERE %3;")
                            .arg(table, columns, rows);
    if (fresh.exec(sql))
        return true;
    if (++failures > failureBudget)
        return false;
    if (low == high)
        return true;
    // In unsigned steps: the bounds may span every possible id.
    const qint64 middle =
        low + static_cast<qint64>((static_cast<quint64>(high) - static_cast<quint64>(low)) / 2);
    return copyRows(fresh, table, columns, low, middle, failures) &&
           copyRows(fresh, table, columns, middle + 1, high, failures);
}

// The row-id bounds of a damaged table; where the tree cannot tell them, every possible id.
std::pair<qint64, qint64> rowIdBounds(OwnConnection& fresh, const QString& table)
{
    const QVariant low = fresh.value(QStringLiteral("SELECT min(rowid) FROM damaged.%1;").arg(table));
    const QVariant high = fresh.value(QStringLiteral("SELECT max(rowid) FROM damaged.%1;").arg(table));
    return {low.isValid() && !low.isNull() ? low.toLongLong() : std::numeric_limits<qint64>::min(),
            high.isValid() && !high.isNull() ? high.toLongLong() : std::numeric_limits<qint64>::max()};
}

void copyTable(OwnConnection& fresh, const QString& table)
{
    QStringList names;
    {
        QSqlQuery columns(fresh.database());
        if (!columns.exec(QStringLiteral("PRAGMA main.table_info(%1);").arg(table)))
            return;
        while (columns.next())
            names << columns.value(1).toString();
    }
    const QString columns = names.join(QStringLiteral(", "));
    // A table the damaged file does not have (or not with these columns) has nothing to give.
    if (!fresh.exec(QStringLiteral("SELECT %1 FROM damaged.%2 LIMIT 0;").arg(columns, table))) {
        qWarning() << "Catalogue salvage: nothing read from table" << table << "-" << fresh.error();
        return;
    }
    const auto [low, high] = rowIdBounds(fresh, table);
    int failures = 0;
    if (!copyRows(fresh, table, columns, low, high, failures))
        qWarning() << "Catalogue salvage: gave up on the rest of table" << table;
    if (failures > 0)
        qWarning() << "Catalogue salvage: parts of table" << table << "could not be read";
}

int count(OwnConnection& fresh, const QString& sql)
{
    return fresh.value(sql).toInt();
}

} // namespace

CatalogueSalvage::CatalogueSalvage(QString path) : m_path(std::move(path))
{}

bool CatalogueSalvage::isSound()
{
    const QFileInfo file(m_path);
    // Nothing to judge: an absent or empty file is made anew, a folder in its place is refused as
    // unopenable elsewhere.
    if (!file.isFile() || file.size() == 0)
        return true;
    // Read-only: closing a connection that could write would fold the journal into the file.
    OwnConnection connection(m_path, QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!connection.isOpen()) {
        m_damage = connection.error();
        return !reportsDamage(m_damage);
    }
    QSqlQuery check(connection.database());
    if (!check.exec(QStringLiteral("PRAGMA quick_check;"))) {
        m_damage = check.lastError().text();
        // A busy or unreadable file is no damage of its pages.
        return !reportsDamage(m_damage);
    }
    QStringList problems;
    while (check.next() && problems.size() < 3)
        problems << check.value(0).toString();
    if (problems == QStringList{QStringLiteral("ok")})
        return true;
    m_damage = problems.join(QStringLiteral("; "));
    return false;
}

CatalogueSalvage::Outcome CatalogueSalvage::checkAndSalvage()
{
    if (isSound())
        return {};
    qCritical() << "The catalogue is damaged:" << m_path << "-" << m_damage;
    Outcome outcome = salvage();
    outcome.damage = m_damage;
    return outcome;
}

CatalogueSalvage::Outcome CatalogueSalvage::salvage()
{
    Outcome outcome;
    const QString keptAs = freeKeepName(m_path);
    if (!setAside(m_path, keptAs)) {
        outcome.error = QStringLiteral("Could not set the damaged catalogue aside as %1").arg(keptAs);
        qCritical() << outcome.error;
        return outcome;
    }
    outcome.salvaged = true;
    outcome.keptAs = keptAs;
    qCritical() << "The damaged catalogue is kept as" << keptAs;

    // URIs let the damaged file be attached read-only, so nothing is ever written into it.
    OwnConnection fresh(m_path, QStringLiteral("QSQLITE_OPEN_URI"));
    const DatabaseInitStatements statements;
    // writable_schema lets SQLite read the pages a file cut short still holds instead of refusing the
    // whole file; the damaged file is attached read-only, so nothing can be written into it.
    bool created = fresh.isOpen() && fresh.exec(QStringLiteral("PRAGMA journal_mode=MEMORY;")) &&
                   fresh.exec(QStringLiteral("PRAGMA synchronous=OFF;")) &&
                   fresh.exec(QStringLiteral("PRAGMA writable_schema=ON;"));
    for (const QString& statement : statements.initMainSQL() + statements.initMainIndexSQL()) {
        if (created)
            created = fresh.exec(statement);
    }
    if (!created) {
        // Initialisation makes the schema at the next step; the kept file stays for an import.
        outcome.error = fresh.error();
        qCritical() << "Could not make a fresh catalogue:" << outcome.error;
        return outcome;
    }
    const QString keptUri =
        QUrl::fromLocalFile(keptAs).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro");
    if (fresh.exec(QStringLiteral("ATTACH DATABASE '%1' AS damaged;").arg(escape(keptUri)))) {
        QStringList tables;
        {
            QSqlQuery query(fresh.database());
            if (query.exec(QStringLiteral(
                    "SELECT name FROM main.sqlite_master WHERE type='table' ORDER BY rowid;"))) {
                while (query.next())
                    tables << query.value(0).toString();
            }
        }
        for (const QString& table : std::as_const(tables))
            copyTable(fresh, table);
        fresh.exec(QStringLiteral("DETACH DATABASE damaged;"));
    } else {
        qCritical() << "Could not read the damaged catalogue:" << fresh.error();
    }
    fresh.exec(QStringLiteral("PRAGMA writable_schema=OFF;"));
    outcome.projects = count(fresh, QStringLiteral("SELECT count(*) FROM projects;"));
    outcome.filings =
        count(fresh, QStringLiteral("SELECT (SELECT count(*) FROM collections_projects_map) + "
                                    "(SELECT count(*) FROM project_tag_map) + "
                                    "(SELECT count(*) FROM projects WHERE genre_id IS NOT NULL);"));
    qCritical().nospace() << "Catalogue salvage saved " << outcome.projects << " projects and "
                          << outcome.filings << " filings";
    return outcome;
}

QString CatalogueSalvage::title()
{
    return QCoreApplication::translate("CatalogueSalvage", "The catalogue was damaged");
}

QString CatalogueSalvage::describe(const Outcome& outcome)
{
    if (!outcome.error.isEmpty() && outcome.keptAs.isEmpty())
        return QCoreApplication::translate("CatalogueSalvage",
                                           "Orvelle found its catalogue damaged (%1) and could not set it "
                                           "aside: %2.")
            .arg(outcome.damage, outcome.error);
    return QCoreApplication::translate(
               "CatalogueSalvage",
               "Orvelle found its catalogue damaged (%1), as a failing disk or a sync tool can leave it. "
               "The damaged file is kept as %2. %3 projects and %4 filings still read and were saved "
               "into a new catalogue, and Orvelle now searches your folders for the rest of your "
               "projects. Ratings, notes and filings that could not be read are not in the new "
               "catalogue: to bring them back, use Manage > Import backup... with a backup made before "
               "the damage.")
        .arg(outcome.damage, outcome.keptAs, QString::number(outcome.projects),
             QString::number(outcome.filings));
}

bool CatalogueSalvage::reportsDamage(const QString& errorText)
{
    // SQLite's own texts for SQLITE_CORRUPT and SQLITE_NOTADB.
    return errorText.contains(QLatin1String("database disk image is malformed"), Qt::CaseInsensitive) ||
           errorText.contains(QLatin1String("file is not a database"), Qt::CaseInsensitive);
}

} // namespace Vorn
