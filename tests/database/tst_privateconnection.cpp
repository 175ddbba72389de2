/*
 * Tests PrivateConnection, opened with a purpose, a file path and optional connect options, on
 * files made in a temporary folder. Two connections of one purpose open at the same time must each
 * read their own file and each add one name to QSqlDatabase's list, and both names go when they
 * leave scope. A read-only open of a missing file fails, keeps an error and creates no file. A
 * failed statement keeps its error, and value gives an invalid QVariant for an error or an empty
 * result.
 */
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include "database/privateconnection.h"
#include "support/testenvironment.h"

using Vorn::PrivateConnection;

namespace {

// Every connection here shares one purpose, so the test shows that a shared purpose does not mean
// a shared connection name.
const QString purpose = QStringLiteral("private_connection_test");

// A database file holding one table with one row naming it.
bool makeFile(const QString& path, const QString& label)
{
    PrivateConnection connection(purpose, path);
    // Short-circuits: false as soon as the open or either statement fails. The connection is
    // destroyed when the function returns.
    return connection.isOpen() && connection.exec(QStringLiteral("CREATE TABLE t (label TEXT);")) &&
           connection.exec(QStringLiteral("INSERT INTO t VALUES ('%1');").arg(label));
}

} // namespace

class TestPrivateConnection : public QObject
{
    Q_OBJECT

private slots:
    void connectionsOfOnePurposeAtOnceEachReadTheirOwnFile();
    void readOnlyOpenOfMissingFileFailsWithoutMakingIt();
    void failedStatementKeepsItsErrorAndGivesNoValue();

private:
    // Removed, with its files, when the test object is destroyed.
    QTemporaryDir m_folder;
};

void TestPrivateConnection::connectionsOfOnePurposeAtOnceEachReadTheirOwnFile()
{
    const QString first = m_folder.filePath(QStringLiteral("first.db"));
    const QString second = m_folder.filePath(QStringLiteral("second.db"));
    QVERIFY(makeFile(first, QStringLiteral("first")));
    QVERIFY(makeFile(second, QStringLiteral("second")));
    // Taken before the block so the check after it can show both connections' names were removed.
    const QStringList namesBefore = QSqlDatabase::connectionNames();
    {
        // A shared name would replace the first connection with the second one's file.
        PrivateConnection one(purpose, first, QStringLiteral("QSQLITE_OPEN_READONLY"));
        PrivateConnection other(purpose, second, QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(one.isOpen());
        QVERIFY(other.isOpen());
        QCOMPARE(one.value(QStringLiteral("SELECT label FROM t;")).toString(), QStringLiteral("first"));
        QCOMPARE(other.value(QStringLiteral("SELECT label FROM t;")).toString(), QStringLiteral("second"));
        QVERIFY(one.passesIntegrityCheck());
        // Each open connection adds one name of its own.
        QCOMPARE(QSqlDatabase::connectionNames().size(), namesBefore.size() + 2);
    }
    QCOMPARE(QSqlDatabase::connectionNames(), namesBefore);
}

void TestPrivateConnection::readOnlyOpenOfMissingFileFailsWithoutMakingIt()
{
    const QString missing = m_folder.filePath(QStringLiteral("missing.db"));
    PrivateConnection connection(purpose, missing, QStringLiteral("QSQLITE_OPEN_READONLY"));
    QVERIFY(!connection.isOpen());
    QVERIFY(!connection.error().isEmpty());
    // The read-only option keeps SQLite from creating the file.
    QVERIFY(!QFileInfo::exists(missing));
}

void TestPrivateConnection::failedStatementKeepsItsErrorAndGivesNoValue()
{
    const QString path = m_folder.filePath(QStringLiteral("statements.db"));
    QVERIFY(makeFile(path, QStringLiteral("x")));
    PrivateConnection connection(purpose, path);
    QVERIFY(connection.error().isEmpty());
    QVERIFY(!connection.exec(QStringLiteral("SELECT label FROM nowhere;")));
    QVERIFY(connection.error().contains(QLatin1String("nowhere")));
    QVERIFY(!connection.value(QStringLiteral("SELECT label FROM nowhere;")).isValid());
    // An empty result is no value either.
    QVERIFY(!connection.value(QStringLiteral("SELECT label FROM t WHERE 0;")).isValid());
}

ORVELLE_TEST_MAIN(TestPrivateConnection)
#include "tst_privateconnection.moc"
