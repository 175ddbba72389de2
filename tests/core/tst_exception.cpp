/*
 * Checks the exception types: the exact text describe gives for each type, the message built from
 * a file, the plain std::ostream form, and that an exception thrown inside a QtConcurrent task
 * reaches the waiting thread with its dynamic type intact.
 */
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include <QFile>
#include <QTest>
#include <QtConcurrent>

#include "core/exception.h"
#include "support/testenvironment.h"

using Vorn::DbException;
using Vorn::Exception;
using Vorn::IOException;

class TestException : public QObject
{
    Q_OBJECT

private slots:
    void printerLayoutIsExact_data();
    void printerLayoutIsExact();
    void fileFormJoinsMessageAndFileWithoutGap();
    void standardStreamPrintersWriteUnquotedLines();
    void exceptionThroughFutureKeepsItsType_data();
    void exceptionThroughFutureKeepsItsType();
};

void TestException::printerLayoutIsExact_data()
{
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("expected");

    // describe appends " \n" to a Vorn exception's message but returns a standard exception's
    // what() text as it is, so an empty what() gives an empty string.
    QTest::newRow("exception") << Vorn::describe(Exception(QStringLiteral("Something broke")))
                               << QStringLiteral("Something broke \n");
    QTest::newRow("io exception uses the exception printer")
        << Vorn::describe(IOException(QStringLiteral("Cannot read"))) << QStringLiteral("Cannot read \n");
    // The describe form puts two blanks after each label and quotes each field, so the empty
    // fields print as "".
    QTest::newRow("db exception from a message only")
        << Vorn::describe(DbException(QStringLiteral("Query had an error")))
        << QStringLiteral("Database Error:  Query had an error \n"
                          "\tDatabase:  \"\" \n"
                          "\tDB error:  \"\" \n"
                          "\tQuery:  \"\" \n"
                          "\tQuery error:  \"\" \n");
    QTest::newRow("standard exception")
        << Vorn::describe(std::runtime_error("Unknown error!")) << QStringLiteral("Unknown error!");
    QTest::newRow("standard exception without text") << Vorn::describe(std::runtime_error("")) << QString();
}

void TestException::printerLayoutIsExact()
{
    QFETCH(QString, printed);
    QFETCH(QString, expected);
    QCOMPARE(printed, expected);
}

void TestException::fileFormJoinsMessageAndFileWithoutGap()
{
    const QFile file(QStringLiteral("/a/b"));
    const IOException exception(file, QStringLiteral("File not found"));
    // The file part, "File: " and the name, is appended straight after the message with no
    // separator.
    QCOMPARE(exception.message(), QStringLiteral("File not foundFile: /a/b"));
}

void TestException::standardStreamPrintersWriteUnquotedLines()
{
    std::ostringstream plain;
    plain << Exception(QStringLiteral("Something broke"));
    // The stream printer differs from describe: one blank after each label, no quotes around
    // fields and no blank before the newline.
    QCOMPARE(plain.str(), std::string("Something broke\n"));

    std::ostringstream database;
    database << DbException(QStringLiteral("Query had an error"));
    QCOMPARE(database.str(), std::string("Database Error: Query had an error\n\tDatabase: \n\tDB error: \n"
                                         "\tQuery: \n\tQuery error: \n"));
}

void TestException::exceptionThroughFutureKeepsItsType_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expectedType");

    // The expected names come from typeid as well, so the comparison holds whatever name mangling
    // the compiler uses.
    QTest::newRow("exception") << 0 << QString::fromLatin1(typeid(Exception).name());
    QTest::newRow("db exception") << 1 << QString::fromLatin1(typeid(DbException).name());
    QTest::newRow("io exception") << 2 << QString::fromLatin1(typeid(IOException).name());
}

void TestException::exceptionThroughFutureKeepsItsType()
{
    QFETCH(int, kind);
    QFETCH(QString, expectedType);

    // QtConcurrent rethrows the task's exception from waitForFinished; the catch below checks by
    // typeid that the derived type arrived, not only the base.
    QFuture<void> future = QtConcurrent::run([kind] {
        if (kind == 1)
            throw DbException(QStringLiteral("in a thread"));
        if (kind == 2)
            throw IOException(QStringLiteral("in a thread"));
        throw Exception(QStringLiteral("in a thread"));
    });
    try {
        future.waitForFinished();
        // Reached only if waitForFinished returned without throwing.
        QFAIL("The exception did not reach the waiting thread");
    } catch (const Exception& exception) {
        QCOMPARE(QString::fromLatin1(typeid(exception).name()), expectedType);
        QCOMPARE(exception.message(), QStringLiteral("in a thread"));
    }
}

ORVELLE_TEST_MAIN(TestException)
#include "tst_exception.moc"
