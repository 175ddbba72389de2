#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QScopeGuard>
#include <QTest>

#include "monitor/readaheadlimit.h"
#include "support/testenvironment.h"

using Vorn::ReadAheadLimit;

// Waiting readers are woken for a run of free slots, not for each slot given back; none may be
// left waiting while there is room.
class TestReadAheadLimit : public QObject
{
    Q_OBJECT

private slots:
    void waiterGetsASlotFreedAloneUnderAFullLimit_data();
    void waiterGetsASlotFreedAloneUnderAFullLimit();
    void everyAcquireOfManyThreadsGetsThroughAndGivesItsSlotBack();
};

void TestReadAheadLimit::waiterGetsASlotFreedAloneUnderAFullLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("small limit, woken for each slot") << 3;
    QTest::newRow("large limit, woken for a run of slots") << 2048;
}

// One slot freed under a full limit, while the others stay taken (their look-ups held by a paused
// queue), is less than a run: the waiter still takes it.
void TestReadAheadLimit::waiterGetsASlotFreedAloneUnderAFullLimit()
{
    QFETCH(int, limit);
    ReadAheadLimit readAhead(limit);
    std::vector<std::shared_ptr<void>> held;
    for (int i = 0; i < limit; ++i)
        held.push_back(readAhead.acquire());
    std::atomic<bool> through{false};
    std::shared_ptr<void> waiterSlot;
    std::thread waiter([&] {
        waiterSlot = readAhead.acquire();
        through = true;
    });
    // A failure must not leave the waiter blocked behind.
    const auto release = qScopeGuard([&] {
        held.clear();
        waiter.join();
    });
    QTest::qWait(50);
    QVERIFY(!through);
    held.pop_back();
    QTRY_VERIFY_WITH_TIMEOUT(through.load(), 15000);
    QCOMPARE(readAhead.taken(), limit);
}

// Readers hand their slots to a worker that gives them back in runs of varying length, as look-ups
// end; a lost wake-up would leave a reader waiting for good.
void TestReadAheadLimit::everyAcquireOfManyThreadsGetsThroughAndGivesItsSlotBack()
{
    constexpr int limit = 256;
    constexpr int threads = 4;
    constexpr int perThread = 5000;
    ReadAheadLimit readAhead(limit);
    std::mutex queueMutex;
    std::deque<std::shared_ptr<void>> lookUps;
    std::atomic<int> acquired{0};
    std::atomic<int> mostTaken{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < perThread && !stop; ++i) {
                std::shared_ptr<void> slot = readAhead.acquire();
                int seen = mostTaken.load();
                const int now = readAhead.taken();
                while (now > seen && !mostTaken.compare_exchange_weak(seen, now)) {
                }
                std::scoped_lock lock(queueMutex);
                lookUps.push_back(std::move(slot));
                ++acquired;
            }
        });
    }
    std::thread worker([&] {
        for (int run = 0; !stop; ++run) {
            std::vector<std::shared_ptr<void>> done;
            {
                std::scoped_lock lock(queueMutex);
                for (int i = 0; i < 1 + run % 97 && !lookUps.empty(); ++i) {
                    done.push_back(std::move(lookUps.front()));
                    lookUps.pop_front();
                }
            }
            if (done.empty())
                std::this_thread::yield();
        }
    });
    const auto end = qScopeGuard([&] {
        stop = true;
        readAhead.lift();
        for (std::thread& reader : readers)
            reader.join();
        worker.join();
    });
    QTRY_COMPARE_WITH_TIMEOUT(acquired.load(), threads * perThread, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(readAhead.taken(), 0, 15000);
    QVERIFY(mostTaken.load() <= limit);
}

ORVELLE_TEST_MAIN(TestReadAheadLimit)
#include "tst_readaheadlimit.moc"
