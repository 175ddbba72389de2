/*
 * Tests the SQL text helpers against an in-memory SQLite database of their own. It is opened under
 * a separate connection name, so it stays apart from the program's connections. escape() must
 * double single quotes and nothing else, and unescape() must reverse it. Escaped text must come
 * back from SQLite as it was typed. escapeLikeLiteral() together with likeEscapeClause must make a
 * LIKE prefix match its characters literally. initTestCase() fills a paths table whose rows differ
 * from one another only in such characters.
 */
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "database/sqltext.h"
#include "support/testenvironment.h"

class TestSqlText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void escapeDoublesOnlyQuotesAndUnescapeUndoesIt_data();
    void escapeDoublesOnlyQuotesAndUnescapeUndoesIt();
    void unescapeScansPairsWithoutOverlap();
    void escapedTextRoundTripsThroughSqlite_data();
    void escapedTextRoundTripsThroughSqlite();
    void likeLiteralMatchesOnlyItself_data();
    void likeLiteralMatchesOnlyItself();

private:
    QSqlDatabase m_db;
};

void TestSqlText::initTestCase()
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sqltext_test"));
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(m_db.open());
    QSqlQuery query(m_db);
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE paths (path TEXT)")));
    // Near misses on purpose: 100ab_done and 100%xdone match the prefix /music/100%_ only if % and
    // _ act as wildcards. The backslash and quote paths come in single and doubled forms.
    const QStringList paths = {
        QStringLiteral("/music/100%_done/"), QStringLiteral("/music/100ab_done/"),
        QStringLiteral("/music/100%xdone/"), QStringLiteral("/music/a\\b/"),
        QStringLiteral("/music/a\\\\b/"),    QStringLiteral("/music/it's/"),
        QStringLiteral("/music/it''s/"),     QStringLiteral("/music/%2 take/"),
    };
    for (const QString& path : paths) {
        // The rows themselves go in through escape(), so a broken escape() already fails here.
        QVERIFY(query.exec(QStringLiteral("INSERT INTO paths VALUES('%1')").arg(Vorn::escape(path))));
    }
}

void TestSqlText::cleanupTestCase()
{
    m_db.close();
    // The handle is dropped before removeDatabase(), since Qt warns when a connection is removed
    // while a QSqlDatabase still refers to it.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("sqltext_test"));
}

void TestSqlText::escapeDoublesOnlyQuotesAndUnescapeUndoesIt_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("no quote") << "100% of a_b\\c"
                              << "100% of a_b\\c";
    QTest::newRow("one quote") << "it's"
                               << "it''s";
    // Each quote doubles on its own, so two adjacent quotes become four.
    QTest::newRow("two in a row") << "a''b"
                                  << "a''''b";
    QTest::newRow("edges") << "'x'"
                           << "''x''";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSqlText::escapeDoublesOnlyQuotesAndUnescapeUndoesIt()
{
    QFETCH(QString, plain);
    QFETCH(QString, escaped);
    QCOMPARE(Vorn::escape(plain), escaped);
    QCOMPARE(Vorn::unescape(escaped), plain);
}

void TestSqlText::unescapeScansPairsWithoutOverlap()
{
    // Scanned left to right in pairs: the first two quotes make one, and the third has no partner
    // and is kept.
    QCOMPARE(Vorn::unescape(QStringLiteral("'''")), QStringLiteral("''"));
    // A lone quote is not an escape and stays as it is.
    QCOMPARE(Vorn::unescape(QStringLiteral("a'b")), QStringLiteral("a'b"));
}

void TestSqlText::escapedTextRoundTripsThroughSqlite_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quote") << "Don't";
    QTest::newRow("two quotes") << "a''b";
    // The %2 and %1 in the value must reach SQLite as typed, not be filled in by the arg() that
    // builds the statement.
    QTest::newRow("placeholder") << "take %2 '%1'";
}

// What SQLite hands back is the plain text: it must not be unescaped again.
void TestSqlText::escapedTextRoundTripsThroughSqlite()
{
    QFETCH(QString, text);
    QSqlQuery query(m_db);
    QVERIFY(query.exec(QStringLiteral("SELECT '%1'").arg(Vorn::escape(text))));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), text);
}

void TestSqlText::likeLiteralMatchesOnlyItself_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("matches");

    QTest::newRow("percent and underscore")
        << "/music/100%_" << QStringList{QStringLiteral("/music/100%_done/")};
    QTest::newRow("backslash") << "/music/a\\b" << QStringList{QStringLiteral("/music/a\\b/")};
    QTest::newRow("quote") << "/music/it's" << QStringList{QStringLiteral("/music/it's/")};
    QTest::newRow("two quotes") << "/music/it''s" << QStringList{QStringLiteral("/music/it''s/")};
    // Here % must neither act as a LIKE wildcard nor be taken as an arg() placeholder.
    QTest::newRow("placeholder") << "/music/%2" << QStringList{QStringLiteral("/music/%2 take/")};
}

void TestSqlText::likeLiteralMatchesOnlyItself()
{
    QFETCH(QString, prefix);
    QFETCH(QStringList, matches);

    QSqlQuery query(m_db);
    // The only wildcard is the % after the escaped prefix; likeEscapeClause is appended so SQLite
    // honours the escapes that escapeLikeLiteral() put in.
    const QString sql =
        QStringLiteral("SELECT path FROM paths WHERE path LIKE '%1%'").arg(Vorn::escapeLikeLiteral(prefix)) +
        Vorn::likeEscapeClause;
    // The statement is printed on failure, so a bad escape can be seen in it.
    QVERIFY2(query.exec(sql), qPrintable(sql));
    QStringList found;
    while (query.next())
        found.append(query.value(0).toString());
    QCOMPARE(found, matches);
}

ORVELLE_TEST_MAIN(TestSqlText)
#include "tst_sqltext.moc"
