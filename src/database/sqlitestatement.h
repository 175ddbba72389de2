#pragma once

#include <memory>

#include <QString>
#include <QVariant>
#include <QVariantList>

class QSqlDatabase;
struct sqlite3;
struct sqlite3_stmt;

namespace Vorn {

// A statement prepared on the SQLite connection beneath a QSQLITE database, for statements run
// once per package: QtSql names and copies every value it binds and reads each row into a cache,
// which costs more than a look-up by an index. Values bind and read as QSQLITE binds and reads
// them. Used on the connection's own thread only, and finalised before the connection closes.
class SqliteStatement
{
public:
    // Null where the database is no open SQLite connection or the statement does not prepare.
    static std::unique_ptr<SqliteStatement> prepare(const QSqlDatabase& database, const QString& sql);
    // The SQLite connection beneath an open QSQLITE database; null for any other.
    static sqlite3* connectionOf(const QSqlDatabase& database);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Whether the statement only reads.
    bool readsOnly() const;
    // Binds `values` to the placeholders in order, after a reset. False where their number differs
    // or a value is of a type left to QtSql (what it makes of it is not repeated here).
    bool bind(const QVariantList& values);
    // The next row: true on one, false at the end or on an error (see `failed`).
    bool next();
    bool failed() const { return m_failed; }
    QString errorText() const;
    // Column `column` of the current row.
    QVariant value(int column) const;

private:
    SqliteStatement(sqlite3* connection, sqlite3_stmt* statement);

    sqlite3* m_connection;
    sqlite3_stmt* m_statement;
    bool m_failed = false;
};

} // namespace Vorn
