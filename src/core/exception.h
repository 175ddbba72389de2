#pragma once

#include <ostream>

#include <QDebug>
#include <QException>
#include <QString>

class QFile;
class QSqlDatabase;
class QSqlQuery;

namespace Vorn {

// Base of every failure the program throws. It travels through QFuture, so raise() and clone()
// keep the dynamic type of the subclasses.
class Exception : public QException
{
public:
    explicit Exception(QString message);
    ~Exception() override;

    void raise() const override;
    Exception* clone() const override;

    virtual QString message() const;

private:
    QString m_message;
};

class DbException : public Exception
{
public:
    explicit DbException(QString message);
    DbException(const QSqlDatabase& database, const QSqlQuery* query, QString message);
    DbException(const QSqlDatabase& database, QString message);
    DbException(const QSqlQuery* query, QString message);
    ~DbException() override;

    void raise() const override;
    DbException* clone() const override;

    QString getDatabaseName() const;
    QString getDatabaseErrorMessage() const;
    QString getQueryErrorMessage() const;
    QString getExecutedQuery() const;

private:
    QString m_databaseName;
    QString m_databaseErrorMessage;
    QString m_queryErrorMessage;
    QString m_executedQuery;
};

class IOException : public Exception
{
public:
    explicit IOException(QString message);
    // The message is followed directly by "File: " and the file's name.
    IOException(const QFile& file, QString message);
    ~IOException() override;

    void raise() const override;
    IOException* clone() const override;
};

QDebug operator<<(QDebug debug, const Exception& exception);
QDebug operator<<(QDebug debug, const DbException& exception);
std::ostream& operator<<(std::ostream& stream, const Exception& exception);
std::ostream& operator<<(std::ostream& stream, const DbException& exception);

// The printer's text of an exception, as it is written to the log and into alert details.
QString describe(const Exception& exception);
QString describe(const DbException& exception);
QString describe(const std::exception& exception);

} // namespace Vorn
