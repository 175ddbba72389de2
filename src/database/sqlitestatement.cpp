/*
 * Wraps an `sqlite3_stmt` prepared on the handle the QSQLITE driver exposes: `prepare` checks the
 * handle's type, compiles the SQL and gives the statement to the object, whose destructor
 * finalises it. `bind` resets, clears and binds by position; `next` steps through the rows and
 * resets the statement when they run out; `value` converts a column of the current row. Calls go
 * `prepare`, then `bind`, then `next` until it returns false, reading `value` after each true.
 */
#include "sqlitestatement.h"

#include <cstring>

#include <QSqlDatabase>
#include <QSqlDriver>

#include <sqlite3.h>

namespace Vorn {

namespace {

// Binds one value as QSQLITE does: a null value or null text as NULL, text as UTF-16 kept by the
// caller, whole numbers as integers, reals as reals. Other types are not bound here.
bool bindOne(sqlite3_stmt* statement, int index, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(statement, index) == SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString* text = static_cast<const QString*>(value.constData());
        if (text->isNull())
            return sqlite3_bind_null(statement, index) == SQLITE_OK;
        // With SQLITE_STATIC SQLite does not copy the text, so the QString in the caller's list
        // must live unchanged until the statement is reset or bound again; the length is in bytes,
        // two per QChar.
        return sqlite3_bind_text16(statement, index, text->utf16(), int(text->size() * sizeof(QChar)),
                                   SQLITE_STATIC) == SQLITE_OK;
    }
    case QMetaType::Int:
    case QMetaType::Bool:
        // A bool binds as the integer 0 or 1.
        return sqlite3_bind_int(statement, index, value.toInt()) == SQLITE_OK;
    case QMetaType::UInt:
    // Unsigned ints go through 64 bits, so values above 2^31 - 1 keep their value.
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, index, value.toLongLong()) == SQLITE_OK;
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble()) == SQLITE_OK;
    default:
        // For example a QByteArray or a date makes `bind` return false at that position.
        return false;
    }
}

} // namespace

sqlite3* SqliteStatement::connectionOf(const QSqlDatabase& database)
{
    if (!database.isOpen() || !database.driver())
        return nullptr;
    const QVariant handle = database.driver()->handle();
    // The QSQLITE driver's handle names the type "sqlite3*"; another driver's handle names another
    // and gives null.
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

std::unique_ptr<SqliteStatement> SqliteStatement::prepare(const QSqlDatabase& database, const QString& sql)
{
    sqlite3* connection = connectionOf(database);
    if (!connection)
        return nullptr;
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    // Only the first statement in `sql` is compiled; the rest is ignored, as the tail pointer is
    // not asked for.
    if (sqlite3_prepare_v2(connection, text.constData(), int(text.size()), &statement, nullptr) !=
            SQLITE_OK ||
        !statement) {
        // SQLite compiles empty or blank SQL to a null statement with SQLITE_OK, which the null
        // check refuses; finalising null does nothing, so one call serves both failures.
        sqlite3_finalize(statement);
        return nullptr;
    }
    return std::unique_ptr<SqliteStatement>(new SqliteStatement(connection, statement));
}

SqliteStatement::SqliteStatement(sqlite3* connection, sqlite3_stmt* statement)
    : m_connection(connection), m_statement(statement)
{}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

bool SqliteStatement::readsOnly() const
{
    return sqlite3_stmt_readonly(m_statement) != 0;
}

bool SqliteStatement::bind(const QVariantList& values)
{
    // A statement still part-way through its rows cannot be bound, so it is reset first.
    sqlite3_reset(m_statement);
    // Text is bound where the caller keeps it: nothing stays bound to the previous values.
    sqlite3_clear_bindings(m_statement);
    m_failed = false;
    // A count that differs returns before anything is bound, leaving every placeholder NULL.
    if (sqlite3_bind_parameter_count(m_statement) != values.size())
        return false;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (!bindOne(m_statement, int(i) + 1, values.at(i)))
            return false;
    }
    return true;
}

bool SqliteStatement::next()
{
    if (m_failed)
        return false;
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    // Any result other than SQLITE_DONE counts as an error; later calls return false until `bind`
    // clears it.
    m_failed = result != SQLITE_DONE;
    if (!m_failed) {
        // At the end the statement is reset and its bindings released, so the caller's text may go
        // and the statement may run again after a new `bind`.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    return false;
}

QString SqliteStatement::errorText() const
{
    return QString::fromUtf8(sqlite3_errmsg(m_connection));
}

QVariant SqliteStatement::value(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_NULL:
        // NULL comes back as a null QString rather than an invalid QVariant.
        return QVariant(QMetaType::fromType<QString>());
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(m_statement, column)),
                          sqlite3_column_bytes(m_statement, column));
    default:
        // Text is read as UTF-16; the byte count is taken after the text so it measures that form,
        // and halving it gives the number of QChars.
        return QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(m_statement, column)),
                       sqlite3_column_bytes16(m_statement, column) / int(sizeof(QChar)));
    }
}

} // namespace Vorn
