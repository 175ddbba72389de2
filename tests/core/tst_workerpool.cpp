/*
 * Checks WorkerPool's concurrency limit, waiting, ordering, shutdown and nested starts. Gate is
 * the main tool: jobs that enter it block until released, while it counts entries and the most
 * jobs inside at once. A test can therefore hold the pool full and see whether more jobs get in.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <QSemaphore>
#include <QTest>

#include "core/workerpool.h"
#include "support/testenvironment.h"

using Vorn::WorkerPool;

namespace {

// A long bound for waits that should succeed quickly, so a slow machine does not fail them.
constexpr int waitMs = 15000;

// Holds jobs until released, and counts how many it held at once.
class Gate
{
public:
    void enter()
    {
        // Raises m_most to the new count. compare_exchange_weak reloads seen on failure, so the
        // loop ends once this thread succeeds or another has stored a value at least as high.
        const int now = ++m_inside;
        int seen = m_most.load();
        while (now > seen && !m_most.compare_exchange_weak(seen, now)) {
        }
        // Signals entry before blocking, so the test can see the job inside while it is held.
        m_entered.release();
        m_open.acquire();
        --m_inside;
    }
    // Takes count entry signals within the timeout. They are consumed, so later calls wait for new
    // entries.
    bool waitForEntries(int count, int timeoutMs = waitMs) { return m_entered.tryAcquire(count, timeoutMs); }
    void open(int count) { m_open.release(count); }
    int most() const { return m_most; }

private:
    std::atomic<int> m_inside{0};
    std::atomic<int> m_most{0};
    QSemaphore m_entered;
    QSemaphore m_open;
};

} // namespace

class TestWorkerPool : public QObject
{
    Q_OBJECT

private slots:
    void neverRunsMoreJobsAtOnceThanItsThreads_data();
    void neverRunsMoreJobsAtOnceThanItsThreads();
    void waitForDoneReturnsOnlyAfterRunningJobsEnd();
    void oneThreadRunsJobsInTheOrderStarted();
    void destructionRunsJobsStillQueued();
    void jobStartedFromAJobRuns();
};

void TestWorkerPool::neverRunsMoreJobsAtOnceThanItsThreads_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("jobs");

    QTest::newRow("one thread") << 1 << 4;
    QTest::newRow("four threads, more jobs") << 4 << 9;
    QTest::newRow("more threads than jobs") << 8 << 3;
}

void TestWorkerPool::neverRunsMoreJobsAtOnceThanItsThreads()
{
    QFETCH(int, threads);
    QFETCH(int, jobs);

    Gate gate;
    WorkerPool pool(threads);
    for (int i = 0; i < jobs; ++i)
        pool.start([&gate] { gate.enter(); });
    // For example, with four threads and nine jobs, four must get in and the fifth must not get in
    // until the gate opens.
    const int atOnce = std::min(threads, jobs);
    QVERIFY(gate.waitForEntries(atOnce));
    // No further job gets in while the first ones are held (a moment for a wrong one to show).
    if (atOnce < jobs)
        QVERIFY(!gate.waitForEntries(1, 100));
    // Opening for every job covers both the jobs already held and those still queued.
    gate.open(jobs);
    pool.waitForDone();
    QCOMPARE(gate.most(), atOnce);
}

void TestWorkerPool::waitForDoneReturnsOnlyAfterRunningJobsEnd()
{
    WorkerPool pool(2);
    std::atomic<int> ended{0};
    Gate gate;
    for (int i = 0; i < 3; ++i)
        pool.start([&gate, &ended] {
            gate.enter();
            ++ended;
        });
    // Two jobs are held, and the third is still queued behind them.
    QVERIFY(gate.waitForEntries(2));
    gate.open(3);
    pool.waitForDone();
    // All three ended, so waitForDone also waited for the queued job.
    QCOMPARE(ended.load(), 3);
}

void TestWorkerPool::oneThreadRunsJobsInTheOrderStarted()
{
    WorkerPool pool(1);
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 20; ++i)
        pool.start([i, &mutex, &order] {
            std::scoped_lock lock(mutex);
            order.push_back(i);
        });
    pool.waitForDone();
    std::scoped_lock lock(mutex);
    QCOMPARE(static_cast<int>(order.size()), 20);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(order[static_cast<size_t>(i)], i);
}

void TestWorkerPool::destructionRunsJobsStillQueued()
{
    std::atomic<int> ran{0};
    Gate gate;
    {
        WorkerPool pool(1);
        // The held first job keeps the five counter jobs queued until the gate opens, just before
        // the pool is destroyed.
        pool.start([&gate] { gate.enter(); });
        for (int i = 0; i < 5; ++i)
            pool.start([&ran] { ++ran; });
        QVERIFY(gate.waitForEntries(1));
        gate.open(1);
    }
    // All five ran, so destroying the pool ran the queued jobs instead of dropping them.
    QCOMPARE(ran.load(), 5);
}

void TestWorkerPool::jobStartedFromAJobRuns()
{
    WorkerPool pool(1);
    // Shared ownership keeps the flag alive for the inner job, whichever side finishes first.
    auto inner = std::make_shared<std::atomic<bool>>(false);
    pool.start([&pool, inner] { pool.start([inner] { *inner = true; }); });
    // Polls, while processing events, until the inner job has set the flag.
    QTRY_VERIFY_WITH_TIMEOUT(*inner, waitMs);
    pool.waitForDone();
}

ORVELLE_TEST_MAIN(TestWorkerPool)
#include "tst_workerpool.moc"
