// Following a place through the renames and removals the stream reported, and turning unresolved
// places into what a search looks at once the stream is quiet.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "monitor/movelog.h"
#include "monitor/unresolvedplaces.h"
#include "support/packagefactory.h"
#include "support/testenvironment.h"

using Vorn::MoveLog;
using Vorn::UnresolvedPlaces;

namespace {

// "from>to@id" moves, "from>@id" removals.
MoveLog logOf(const QStringList& entries)
{
    MoveLog moves;
    for (const QString& entry : entries) {
        const QString change = entry.section(QLatin1Char('@'), 0, 0);
        const quint64 id = entry.section(QLatin1Char('@'), 1).toULongLong();
        const QString from = change.section(QLatin1Char('>'), 0, 0);
        const QString to = change.section(QLatin1Char('>'), 1);
        if (to.isEmpty())
            moves.addRemoval(from, id, 0);
        else
            moves.addMove(from, to, id, 0);
    }
    return moves;
}

} // namespace

class TestMoveLog : public QObject
{
    Q_OBJECT

private slots:
    void followLeadsWhereTheMovesSeenSinceLead_data();
    void followLeadsWhereTheMovesSeenSinceLead();
    void expiredMovesNoLongerLead();
    void searchTargetsAreWhatIsLeftOfEachPlace_data();
    void searchTargetsAreWhatIsLeftOfEachPlace();
    void tooManyPlacesSearchTheRoots();
    void placesToDecideWaitForEveryOtherPlace();
    void placeTakenAgainAfterARemovalIsSearched();
};

void TestMoveLog::followLeadsWhereTheMovesSeenSinceLead_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint64>("seenAt");
    QTest::addColumn<QString>("expected"); // empty: removed

    QTest::newRow("package renamed") << QStringList{"/M/A/x.logicx>/M/A/y.logicx@10"} << "/M/A/x.logicx"
                                     << quint64(5) << "/M/A/y.logicx";
    QTest::newRow("folder renamed") << QStringList{"/M/A>/M/B@10"} << "/M/A/x.logicx" << quint64(5)
                                    << "/M/B/x.logicx";
    QTest::newRow("album, artist, album again")
        << QStringList{"/M/A/s>/M/A/t@10", "/M/A>/M/B@11", "/M/B/t>/M/B/u@12"} << "/M/A/s/x.logicx"
        << quint64(5) << "/M/B/u/x.logicx";
    QTest::newRow("moves before it was seen there")
        << QStringList{"/M/A/x.logicx>/M/A/y.logicx@10"} << "/M/A/x.logicx" << quint64(10) << "/M/A/x.logicx";
    QTest::newRow("a sibling named alike stays")
        << QStringList{"/M/A>/M/B@10"} << "/M/AB/x.logicx" << quint64(5) << "/M/AB/x.logicx";
    QTest::newRow("folder removed") << QStringList{"/M/A>@10"} << "/M/A/x.logicx" << quint64(5) << "";
    QTest::newRow("moved, then its new folder removed")
        << QStringList{"/M/A/x.logicx>/M/B/x.logicx@10", "/M/B>@11"} << "/M/A/x.logicx" << quint64(5) << "";
    QTest::newRow("removed before it was seen there")
        << QStringList{"/M/A>@10"} << "/M/A/x.logicx" << quint64(11) << "/M/A/x.logicx";
}

// A check aimed at a package's old place, or a record under a folder renamed twice, must reach
// where the package is now, and nothing where it was removed.
void TestMoveLog::followLeadsWhereTheMovesSeenSinceLead()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, path);
    QFETCH(quint64, seenAt);
    QFETCH(QString, expected);
    const std::optional<QString> followed = logOf(entries).follow(path, seenAt);
    QCOMPARE(followed.value_or(QString()), expected);
}

void TestMoveLog::expiredMovesNoLongerLead()
{
    MoveLog moves;
    moves.addMove(QStringLiteral("/M/A"), QStringLiteral("/M/B"), 10, 1000);
    moves.addMove(QStringLiteral("/M/B"), QStringLiteral("/M/C"), 11, 5000);
    moves.expire(6000, 2000);
    QCOMPARE(moves.follow(QStringLiteral("/M/B/x.logicx"), 0).value_or(QString()),
             QStringLiteral("/M/C/x.logicx"));
    QCOMPARE(moves.follow(QStringLiteral("/M/A/x.logicx"), 0).value_or(QString()),
             QStringLiteral("/M/A/x.logicx"));
}

void TestMoveLog::searchTargetsAreWhatIsLeftOfEachPlace_data()
{
    QTest::addColumn<QStringList>("places"); // relative to the temporary folder
    QTest::addColumn<QStringList>("targets");

    // On disk: Root/Artist/Album/Song.logicx and Root/Artist 2/; Outside/ lies beside Root.
    QTest::newRow("a package where it is")
        << QStringList{"Root/Artist/Album/Song.logicx"} << QStringList{"Root/Artist/Album/Song.logicx"};
    QTest::newRow("a package gone from its folder")
        << QStringList{"Root/Artist/Album/Gone.logicx"} << QStringList{"Root/Artist/Album"};
    QTest::newRow("a folder gone with its package")
        << QStringList{"Root/Artist/Gone/Song.logicx"} << QStringList{"Root/Artist"};
    QTest::newRow("nothing left but the root") << QStringList{"Root/Gone/Gone.logicx"} << QStringList{"Root"};
    QTest::newRow("outside every root") << QStringList{"Outside/Song.logicx"} << QStringList{};
    QTest::newRow("places inside a searched folder")
        << QStringList{"Root/Artist/Album/Song.logicx", "Root/Artist/Gone", "Root/Artist/Album/Gone.logicx"}
        << QStringList{"Root/Artist"};
    QTest::newRow("a folder named like the searched one")
        << QStringList{"Root/Artist/Gone", "Root/Artist 2/Gone.logicx"}
        << QStringList{"Root/Artist", "Root/Artist 2"};
}

// A place left unresolved is searched where something of it is left, never outside the monitored
// folders and never twice.
void TestMoveLog::searchTargetsAreWhatIsLeftOfEachPlace()
{
    QFETCH(QStringList, places);
    QFETCH(QStringList, targets);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(!OrvelleTest::PackageFactory(dir.filePath(QStringLiteral("Root/Artist/Album")),
                                         QStringLiteral("Song"))
                 .build()
                 .isEmpty());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Root/Artist 2"))));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Outside"))));
    QStringList absolute;
    for (const QString& place : places)
        absolute.append(dir.filePath(place));
    QStringList expected;
    for (const QString& target : targets)
        expected.append(dir.filePath(target));
    QStringList found =
        UnresolvedPlaces::searchTargets(absolute, {dir.filePath(QStringLiteral("Root")) + QLatin1Char('/')});
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
}

// Places are kept by the thousand during a long burst; past that, searching every root is cheaper
// than keeping them.
void TestMoveLog::tooManyPlacesSearchTheRoots()
{
    UnresolvedPlaces places;
    for (std::size_t i = 0; i <= UnresolvedPlaces::capacity; ++i)
        places.add(QStringLiteral("/M/A/%1.logicx").arg(i), 1);
    QVERIFY(places.hasOverflowed());
    const QStringList roots = {QStringLiteral("/M/"), QStringLiteral("/N/")};
    bool deciding = false;
    QCOMPARE(places.take(MoveLog(), roots, deciding),
             QStringList({QStringLiteral("/M"), QStringLiteral("/N")}));
    QVERIFY(!deciding);
    QVERIFY(places.isEmpty());
}

// A copy searched before its original, freshly moved, took the original's record by its marker:
// the places to decide are searched only once every other place has been.
void TestMoveLog::placesToDecideWaitForEveryOtherPlace()
{
    UnresolvedPlaces places;
    const QString copy = QStringLiteral("/M/A copy/New/S.logicx");
    const QString original = QStringLiteral("/M/A/New/S.logicx");
    places.add(copy, 5, true);
    places.add(original, 3);
    MoveLog moves;
    moves.addMove(QStringLiteral("/M/A/New"), QStringLiteral("/M/A/NewX"), 4, 0);
    moves.addMove(QStringLiteral("/M/A copy/New"), QStringLiteral("/M/A copy/NewX"), 6, 0);
    const QStringList roots = {QStringLiteral("/M/")};
    bool deciding = false;
    QCOMPARE(places.take(moves, roots, deciding), QStringList({QStringLiteral("/M/A/NewX/S.logicx")}));
    QVERIFY(!deciding);
    QVERIFY(!places.isEmpty());
    QCOMPARE(places.take(moves, roots, deciding), QStringList({QStringLiteral("/M/A copy/NewX/S.logicx")}));
    QVERIFY(deciding);
    QVERIFY(places.isEmpty());

    // The last search before the places would be dropped decides them all at once.
    places.add(copy, 5, true);
    places.add(original, 3);
    deciding = true;
    QCOMPARE(places.take(moves, roots, deciding).size(), 2);
    QVERIFY(deciding);
    QVERIFY(places.isEmpty());
}

// A place noted, then removed, then noted again once another package was renamed onto it was
// dropped as removed: the replaced package's record stayed beside the new one's.
void TestMoveLog::placeTakenAgainAfterARemovalIsSearched()
{
    UnresolvedPlaces places;
    const QString reused = QStringLiteral("/M/B/S.logicx");
    MoveLog moves;
    moves.addRemoval(reused, 7, 0);
    places.add(reused, 3);
    places.add(reused, 8);
    bool deciding = false;
    QCOMPARE(places.take(moves, {QStringLiteral("/M/")}, deciding), QStringList({reused}));
}

ORVELLE_TEST_MAIN(TestMoveLog)

#include "tst_movelog.moc"
