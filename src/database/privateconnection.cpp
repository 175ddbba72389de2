/*
 * Opens a QtSql SQLite connection under a name unique to each object, runs statements and
 * single-value look-ups on it, and keeps the text of the latest failure for error(). The
 * destructor closes the connection first and only then drops its name from QtSql's registry.
 */
#include "privateconnection.h"

#include <atomic>

#include <QSqlError>
#include <QSqlQuery>

namespace Vorn {

PrivateConnection::PrivateConnection(const QString& purpose, const QString& path, const QString& options)
{
    // Shared by every object on every thread. The atomic increment gives each name its own suffix,
    // so two objects with the purpose "catalogue_salvage" become "catalogue_salvage_1" and
    // "catalogue_salvage_2".
    static std::atomic<int> counter{0};
    m_name = QStringLiteral("%1_%2").arg(purpose, QString::number(++counter));
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    database.setDatabaseName(path);
    if (!options.isEmpty())
        database.setConnectOptions(options);
    // A failed open still leaves a constructed object: isOpen() reports false and error() holds
    // the driver's reason.
    m_open = database.open();
    if (!m_open)
        m_error = database.lastError().text();
}

PrivateConnection::~PrivateConnection()
{
    {
        // The last handle must be gone before the name is removed.
        QSqlDatabase database = QSqlDatabase::database(m_name, false);
        database.close();
    }
    // This runs only after the scope above has destroyed its handle, because removing a name while
    // a QSqlDatabase copy of it is alive makes Qt warn that the connection is still in use.
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase PrivateConnection::database() const
{
    // Passing false looks up the registered connection without opening it again.
    return QSqlDatabase::database(m_name, false);
}

bool PrivateConnection::exec(const QString& sql)
{
    QSqlQuery query(database());
    if (query.exec(sql))
        return true;
    m_error = query.lastError().text();
    return false;
}

QVariant PrivateConnection::value(const QString& sql)
{
    QSqlQuery query(database());
    if (!query.exec(sql)) {
        m_error = query.lastError().text();
        return {};
    }
    // A statement that succeeds but yields no row returns the same invalid QVariant as a failure.
    return query.next() ? query.value(0) : QVariant();
}

bool PrivateConnection::passesIntegrityCheck() const
{
    QSqlQuery query(database());
    // Only the first row is read. SQLite's check returns the single row "ok" when it finds no
    // problem, and rows describing problems otherwise.
    return query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next() &&
           query.value(0).toString() == QLatin1String("ok");
}

} // namespace Vorn
