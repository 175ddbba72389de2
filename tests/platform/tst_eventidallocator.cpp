/*
 * Tests EventIdAllocator, which hands out growing ids and keeps a reservation of them in a file so
 * that a later run on the same path starts above every id handed out before. Each test builds an
 * allocator on a path inside a temporary directory. Some tests then delete, garble or empty the
 * file between runs, point it at a folder that does not exist, or make FileReplace fail its write
 * step. Each checks that ids still only grow and that exactly the expected warnings are logged.
 */
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "platform/eventidallocator.h"
#include "platform/filereplace.h"
#include "support/testenvironment.h"

using Vorn::EventIdAllocator;

namespace {

// Trimmed, so a trailing newline does not count; a file that cannot be opened reads as empty,
// which toULongLong turns into 0.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// A failed open records the failure and returns from this helper only, not from the calling test.
void overwrite(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class TestEventIdAllocator : public QObject
{
    Q_OBJECT

private slots:
    void idsOfTheNextRunAreAboveEveryEarlierOne_data();
    void idsOfTheNextRunAreAboveEveryEarlierOne();
    void fileIsWrittenOncePerBlockAndAheadOfTheIds();
    void unwritableFileIsLoggedOnceAndIdsStillGrow();
    void failedWriteKeepsTheLastReservation();
};

void TestEventIdAllocator::idsOfTheNextRunAreAboveEveryEarlierOne_data()
{
    QTest::addColumn<QByteArray>("fileBetweenRuns"); // "keep", "delete" or a content to write
    QTest::newRow("file kept") << QByteArray("keep");
    QTest::newRow("file lost") << QByteArray("delete");
    QTest::newRow("file garbled") << QByteArray("not a number");
    QTest::newRow("file emptied") << QByteArray("");
    // The next run must count on from a stored value this large, not start lower; the check for
    // rows starting with '9' below requires it.
    QTest::newRow("file far ahead of the clock") << QByteArray("9000000000000000000");
    // Counting on from there would wrap to 0 and pass the "since now" value.
    QTest::newRow("file at the top of the id range") << QByteArray("18446744073709551615");
}

void TestEventIdAllocator::idsOfTheNextRunAreAboveEveryEarlierOne()
{
    QFETCH(QByteArray, fileBetweenRuns);
    QTemporaryDir dir;
    const QString path = dir.filePath("ids");
    quint64 last = 0;
    {
        // Ten ids with the argument 4 cross more than one reservation; the allocator is destroyed
        // at the end of this block, before the file is touched.
        EventIdAllocator run(path, 4);
        for (int i = 0; i < 10; ++i) {
            const quint64 id = run.next();
            QVERIFY(id > last);
            last = id;
        }
        QCOMPARE(run.current(), last);
    }
    // "keep" and "delete" are markers; every other row, the empty one included, becomes the file's
    // content.
    if (fileBetweenRuns == "delete")
        QVERIFY(QFile::remove(path));
    else if (fileBetweenRuns != "keep")
        overwrite(path, fileBetweenRuns);
    // ignoreMessage also fails the test if the warning never comes, so the garbled and empty files
    // must be reported.
    if (fileBetweenRuns == "not a number" || fileBetweenRuns.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("holds no number"));
    // Only the top-of-range row starts with "1844".
    if (fileBetweenRuns.startsWith("1844"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("holds an id out of range"));

    EventIdAllocator next(path, 4);
    // Even when the file was lost or unreadable, the new run must not start below the last id of
    // the earlier run.
    QVERIFY(next.sessionStart() >= last);
    QVERIFY(next.current() >= last);
    const quint64 first = next.next();
    QVERIFY(first > last);
    QVERIFY(first > next.sessionStart());
    if (fileBetweenRuns.startsWith('9'))
        QVERIFY(first > 9000000000000000000ULL);
}

void TestEventIdAllocator::fileIsWrittenOncePerBlockAndAheadOfTheIds()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ids");
    EventIdAllocator allocator(path, 4);
    QSet<QByteArray> storedValues;
    // Twelve ids with the argument 4 must leave exactly three stored values, each read after its
    // id and at or above it.
    for (int i = 0; i < 12; ++i) {
        const quint64 id = allocator.next();
        QVERIFY(id != 0);
        const QByteArray stored = readAll(path);
        QVERIFY2(stored.toULongLong() >= id, stored.constData());
        storedValues.insert(stored);
    }
    QCOMPARE(storedValues.size(), 3);
}

void TestEventIdAllocator::unwritableFileIsLoggedOnceAndIdsStillGrow()
{
    QTemporaryDir dir;
    EventIdAllocator allocator(dir.filePath("no/such/folder/ids"), 2);
    // The first matching warning is taken by ignoreMessage; failOnWarning fails the test on any
    // later one, so seven ids over several reservations may log the failure only once.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not write the event id file"));
    QTest::failOnWarning(QRegularExpression("event id file"));
    quint64 last = 0;
    for (int i = 0; i < 7; ++i) {
        const quint64 id = allocator.next();
        QVERIFY(id > last);
        last = id;
    }
}

// A reservation cut short on a full disk was reported as written, and left the file empty or with
// part of a number: it must keep the last whole one, which is above every id handed out before.
void TestEventIdAllocator::failedWriteKeepsTheLastReservation()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ids");
    EventIdAllocator allocator(path, 4);
    const quint64 first = allocator.next();
    const QByteArray reserved = readAll(path);
    QVERIFY(reserved.toULongLong() >= first);
    // Every FileReplace write now fails; the guard clears this even when a check fails.
    Vorn::FileReplace::failStepForTesting(Vorn::FileReplace::Step::WRITE);
    const auto clear = qScopeGuard([] { Vorn::FileReplace::failStepForTesting(std::nullopt); });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not write the event id file"));
    for (int i = 0; i < 8; ++i)
        QVERIFY(allocator.next() > first);
    // The failed reservations left the file exactly as the first one wrote it.
    QCOMPARE(readAll(path), reserved);
}

ORVELLE_TEST_MAIN(TestEventIdAllocator)
#include "tst_eventidallocator.moc"
