/*
 * Implements the program's exception types and their printers. Exception holds a message.
 * DbException adds the database name, the database and query error texts and the query, copied as
 * text when it is built. IOException folds the file name into its message. raise() and clone()
 * rethrow and copy the concrete type, and describe() renders an exception through its QDebug
 * printer into the text used for logs and alert details.
 */
#include "exception.h"

#include <utility>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace Vorn {

Exception::Exception(QString message) : m_message(std::move(message))
{}

Exception::~Exception() = default;

void Exception::raise() const
{
    // Throwing *this copies the object as an Exception, so each subclass repeats this override to
    // keep its own fields from being sliced off.
    throw *this;
}

Exception* Exception::clone() const
{
    // Returns a heap copy that the caller must delete.
    return new Exception(*this);
}

QString Exception::message() const
{
    return m_message;
}

DbException::DbException(QString message) : Exception(std::move(message))
{}

// A null query leaves both query fields empty, so only the database's name and last error are
// kept.
DbException::DbException(const QSqlDatabase& database, const QSqlQuery* query, QString message)
    : Exception(std::move(message)), m_databaseName(database.databaseName()),
      m_databaseErrorMessage(database.lastError().text()),
      m_queryErrorMessage(query ? query->lastError().text() : QString()),
      m_executedQuery(query ? query->lastQuery() : QString())
{}

// Both query fields stay empty.
DbException::DbException(const QSqlDatabase& database, QString message)
    : Exception(std::move(message)), m_databaseName(database.databaseName()),
      m_databaseErrorMessage(database.lastError().text())
{}

// The database name and error stay empty. With a null query, only the message is set.
DbException::DbException(const QSqlQuery* query, QString message)
    : Exception(std::move(message)), m_queryErrorMessage(query ? query->lastError().text() : QString()),
      m_executedQuery(query ? query->executedQuery() : QString())
{}

DbException::~DbException() = default;

void DbException::raise() const
{
    throw *this;
}

DbException* DbException::clone() const
{
    return new DbException(*this);
}

QString DbException::getDatabaseName() const
{
    return m_databaseName;
}

QString DbException::getDatabaseErrorMessage() const
{
    return m_databaseErrorMessage;
}

QString DbException::getQueryErrorMessage() const
{
    return m_queryErrorMessage;
}

QString DbException::getExecutedQuery() const
{
    return m_executedQuery;
}

IOException::IOException(QString message) : Exception(std::move(message))
{}

// For the message "Read failed. " and the file "a.db" the text is "Read failed. File: a.db".
IOException::IOException(const QFile& file, QString message)
    : Exception(message + QStringLiteral("File: ") + file.fileName())
{}

IOException::~IOException() = default;

void IOException::raise() const
{
    throw *this;
}

IOException* IOException::clone() const
{
    return new IOException(*this);
}

QDebug operator<<(QDebug debug, const Exception& exception)
{
    debug.noquote() << exception.message();
    // quote() restores QDebug's default quoting for any later output on the same stream.
    debug.quote() << Qt::endl;
    return debug;
}

QDebug operator<<(QDebug debug, const DbException& exception)
{
    // Prints five lines: the message, then the database name, the database error, the query and
    // the query error, each tab-indented. The values are quoted, so an empty one prints as "".
    debug.noquote() << "Database Error: " << exception.message() << Qt::endl;
    debug.noquote() << "\tDatabase: ";
    debug.quote() << exception.getDatabaseName() << Qt::endl;
    debug.noquote() << "\tDB error: ";
    debug.quote() << exception.getDatabaseErrorMessage() << Qt::endl;
    debug.noquote() << "\tQuery: ";
    debug.quote() << exception.getExecutedQuery() << Qt::endl;
    debug.noquote() << "\tQuery error: ";
    debug.quote() << exception.getQueryErrorMessage() << Qt::endl;
    return debug;
}

std::ostream& operator<<(std::ostream& stream, const Exception& exception)
{
    // Unlike the QDebug form, values here are unquoted, and std::endl also flushes the stream.
    return stream << exception.message().toStdString() << std::endl;
}

std::ostream& operator<<(std::ostream& stream, const DbException& exception)
{
    stream << "Database Error: " << exception.message().toStdString() << std::endl;
    stream << "\tDatabase: " << exception.getDatabaseName().toStdString() << std::endl;
    stream << "\tDB error: " << exception.getDatabaseErrorMessage().toStdString() << std::endl;
    stream << "\tQuery: " << exception.getExecutedQuery().toStdString() << std::endl;
    stream << "\tQuery error: " << exception.getQueryErrorMessage().toStdString() << std::endl;
    return stream;
}

QString describe(const Exception& exception)
{
    QString text;
    // QDebug writes into text when this temporary is destroyed at the end of the statement, so
    // text is complete by the return.
    QDebug(&text) << exception;
    return text;
}

// Printers are chosen by static type. A DbException that is passed as an Exception prints only its
// message, so this overload is needed for the fields to appear.
QString describe(const DbException& exception)
{
    QString text;
    QDebug(&text) << exception;
    return text;
}

// The what() text alone: no separator is added, so an empty text gives empty details.
QString describe(const std::exception& exception)
{
    return QString::fromUtf8(exception.what());
}

} // namespace Vorn
