/*
 * Tests ChangedPath, the history of the paths one file id took, keyed by event id. Each test fills
 * a history through addEntry(path, eventId, fileId) and then checks what the readers give: the
 * latest path, the prior paths, the newest path still on disk, and the oldest and newest event
 * ids. Whether a path exists decides several results, so the fixture makes one folder on disk and
 * leaves one name absent. The reuse test makes real folders in a temporary directory and reads
 * their inode, so that addEntry compares against objects that are really there.
 */
#include <limits>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "monitor/changedpath.h"
#include "projects/systemuniquefileid.h"
#include "support/testenvironment.h"

using Vorn::ChangedPath;

class TestChangedPath : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readersSortByEventIdAndSkipTheNewestExistingEntry_data();
    void readersSortByEventIdAndSkipTheNewestExistingEntry();
    void entryWithAnotherFileIdIsRefused();
    void historyUnderFileIdZeroTakesIsProjectFromEachEntry();
    void historyOfAReusedFileIdStartsAnewForAnotherObject_data();
    void historyOfAReusedFileIdStartsAnewForAnotherObject();

private:
    QTemporaryDir m_dir;
    QString m_existing;
    QString m_gone;
};

// Only "here" is created; "gone" never is, so the data rows can state existence through the name
// alone.
void TestChangedPath::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_existing = m_dir.filePath(QStringLiteral("here"));
    m_gone = m_dir.filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(m_existing));
}

// Entries are (name, event id), added in the given order; "here" exists, every other name not.
void TestChangedPath::readersSortByEventIdAndSkipTheNewestExistingEntry_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<quint64>>("ids");
    QTest::addColumn<quint64>("latestId");
    QTest::addColumn<QList<quint64>>("priorIds");
    QTest::addColumn<quint64>("latestFoundId");

    // In the row "newest gone, older exists", entries 5 (gone), 10 (here) and 30 (gone) give
    // latest 30 and latest found 10. The priors are 30 and 5, newest first. So the skipped entry
    // is the newest one that exists, even when it is not the latest.
    QTest::newRow("moved from gone to here") << QStringList{"gone", "here"} << QList<quint64>{10, 20}
                                             << quint64(20) << QList<quint64>{10} << quint64(20);
    QTest::newRow("added out of order") << QStringList{"here", "gone"} << QList<quint64>{20, 10}
                                        << quint64(20) << QList<quint64>{10} << quint64(20);
    // The newest entry is gone but an older one exists: the older one is left out, the rest kept.
    QTest::newRow("newest gone, older exists")
        << QStringList{"gone", "here", "gone"} << QList<quint64>{5, 10, 30} << quint64(30)
        << QList<quint64>{30, 5} << quint64(10);
    // With no path on disk nothing is skipped, and a latestFoundId of 0 means the reader must
    // return no value.
    QTest::newRow("nothing exists") << QStringList{"gone", "gone"} << QList<quint64>{7, 9} << quint64(9)
                                    << QList<quint64>{9, 7} << quint64(0);
}

void TestChangedPath::readersSortByEventIdAndSkipTheNewestExistingEntry()
{
    QFETCH(QStringList, names);
    QFETCH(QList<quint64>, ids);
    QFETCH(quint64, latestId);
    QFETCH(QList<quint64>, priorIds);
    QFETCH(quint64, latestFoundId);

    // Every entry shares file id 42, so no entry is refused for a mismatched id.
    ChangedPath history;
    for (int i = 0; i < names.size(); ++i)
        history.addEntry(m_dir.filePath(names.at(i)), ids.at(i), 42);

    QCOMPARE(history.getLatestPath()->eventID, latestId);
    QList<quint64> prior;
    for (const ChangedPath::Entry& entry : history.getPriorPaths())
        prior.append(entry.eventID);
    QCOMPARE(prior, priorIds);
    QCOMPARE(history.getLatestPathFound().has_value(), latestFoundId != 0);
    if (latestFoundId != 0)
        QCOMPARE(history.getLatestPathFound()->eventID, latestFoundId);
    // The oldest id is the smallest one whatever the insertion order; in "added out of order" it
    // is 10, although 20 was added first.
    QCOMPARE(history.getOldestEventID(), *std::min_element(ids.cbegin(), ids.cend()));
    QCOMPARE(history.getNewestEventID(), latestId);
    // The readers above sort the entries, so the flag must be clear once they have run.
    QVERIFY(!history.needsSort);
}

void TestChangedPath::entryWithAnotherFileIdIsRefused()
{
    ChangedPath history;
    // An empty history starts with the oldest id at its maximum and the newest at 0, so any first
    // entry replaces both.
    QCOMPARE(history.getOldestEventID(), std::numeric_limits<quint64>::max());
    QCOMPARE(history.getNewestEventID(), quint64(0));
    QVERIFY(!history.getLatestPath());

    history.addEntry(m_existing, 1, 42);
    // Both warnings must be expected before the call; an ignored message that never arrives fails
    // the test.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Incorrect mismatched fileID for new entry"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Expected:42 Got:43. Entry will not be added."));
    history.addEntry(m_gone, 2, 43);
    // The refused entry leaves the first entry alone and keeps the history's file id at 42.
    QCOMPARE(history.entries.size(), 1);
    QCOMPARE(history.fileID, qint64(42));
}

void TestChangedPath::historyUnderFileIdZeroTakesIsProjectFromEachEntry()
{
    ChangedPath history;
    // Under file id 0, each entry resets isProject from its own path: a name ending in ".logicx"
    // is a project, and the folder that follows clears it.
    history.addEntry(QStringLiteral("/M/Song.logicx"), 1, 0);
    QVERIFY(history.isProject);
    history.addEntry(QStringLiteral("/M/Folder"), 2, 0);
    QVERIFY(!history.isProject);
    QCOMPARE(history.entries.size(), 2);

    ChangedPath folder;
    folder.addEntry(QStringLiteral("/M/Folder"), 1, 7);
    QVERIFY(!folder.isProject);
    // The extension inside a folder's name makes no package.
    ChangedPath backups;
    backups.addEntry(QStringLiteral("/M/Old.logicx backups"), 1, 8);
    QVERIFY(!backups.isProject);
}

void TestChangedPath::historyOfAReusedFileIdStartsAnewForAnotherObject_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // Born at another time than the history's object (set on the history, as the file system gave
    // the number on).
    QTest::addColumn<bool>("otherBirth");
    QTest::addColumn<bool>("anew");
    QTest::newRow("package renamed") << "A.logicx"
                                     << "B.logicx" << false << false;
    QTest::newRow("package renamed, both places gone") << "gone A.logicx"
                                                       << "gone B.logicx" << false << false;
    QTest::newRow("another package in the number") << "gone A.logicx"
                                                   << "B.logicx" << true << true;
    QTest::newRow("a folder in a package's number") << "gone A.logicx"
                                                    << "gone Sub" << false << true;
    QTest::newRow("a package in a folder's number") << "gone Sub"
                                                    << "gone A.logicx" << false << true;
}

// A folder made in the inode of a package renamed and removed joined the package's history: the
// folder's move was then dropped as a package that lost its extension, and the packages moved into
// the folder kept their old place for good. A package made in the number could be taken for the
// removed one moved.
void TestChangedPath::historyOfAReusedFileIdStartsAnewForAnotherObject()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, otherBirth);
    QFETCH(bool, anew);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString firstPath = folder.filePath(first);
    const QString secondPath = folder.filePath(second);
    // Renamed rows create the first path and rename it later. Other rows create only a second path
    // that is not "gone", or nothing at all.
    const bool renamed = !first.startsWith(QLatin1String("gone"));
    if (renamed || !second.startsWith(QLatin1String("gone")))
        QVERIFY(QDir().mkpath(renamed ? firstPath : secondPath));
    const auto inodeOf = [](const QString& path) {
        return static_cast<qint64>(
            Vorn::SystemUniqueFileID::ifPresent(QFile::encodeName(path).constData()).inode);
    };
    // A renamed row takes the first path's inode. Otherwise the row takes the second path's inode,
    // or 77 when that reads as 0.
    const qint64 fileId = renamed ? inodeOf(firstPath) : (inodeOf(secondPath) ? inodeOf(secondPath) : 77);

    ChangedPath history;
    // The first entry of a fresh history never counts as starting anew.
    QVERIFY(!history.addEntry(firstPath, 1, fileId));
    const quint64 firstBirth = history.birth;
    if (renamed)
        QVERIFY(QDir().rename(firstPath, secondPath));
    // Setting birth to 1 makes the history's object appear born at another time than whatever now
    // holds the number.
    if (otherBirth)
        history.birth = 1;
    // A true result means the history was restarted for another object, so only the second entry
    // remains.
    QCOMPARE(history.addEntry(secondPath, 2, fileId), anew);

    QCOMPARE(history.entries.size(), anew ? 1 : 2);
    QCOMPARE(history.getLatestPath()->path, secondPath);
    // isProject follows the second path: a package name keeps it set, and a folder clears it.
    QCOMPARE(history.isProject, second.endsWith(QLatin1String(".logicx")));
    // A plain rename must keep the birth recorded with the first entry.
    if (renamed)
        QCOMPARE(history.birth, firstBirth);
}

ORVELLE_TEST_MAIN(TestChangedPath)
#include "tst_changedpath.moc"
