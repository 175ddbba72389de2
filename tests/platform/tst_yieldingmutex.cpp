#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <QTest>

#include "platform/yieldingmutex.h"
#include "support/testenvironment.h"

using Vorn::YieldingMutex;

namespace {

constexpr int waitMs = 15000;

// A thread taking the mutex over and over, as the file-event reader does while it sets watches.
class BusyThread
{
public:
    explicit BusyThread(YieldingMutex& mutex)
        : m_thread([this, &mutex] {
              while (!m_stop) {
                  const std::unique_lock lock = mutex.lockWhenNoneWaiting();
                  ++m_rounds;
              }
          })
    {}
    ~BusyThread()
    {
        m_stop = true;
        m_thread.join();
    }
    int rounds() const { return m_rounds; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_rounds{0};
    std::thread m_thread;
};

} // namespace

class TestYieldingMutex : public QObject
{
    Q_OBJECT

private slots:
    void threadWaitingGoesBeforeTheBusyThread();
    void busyThreadAndWaitersAllKeepMoving();
};

// With a plain mutex the busy thread, woken at the same moment, may well take it first.
void TestYieldingMutex::threadWaitingGoesBeforeTheBusyThread()
{
    YieldingMutex mutex;
    std::mutex orderMutex;
    std::vector<char> order;
    auto note = [&](char who) {
        const std::scoped_lock lock(orderMutex);
        order.push_back(who);
    };

    mutex.lock();
    std::thread waiter([&] {
        const std::scoped_lock lock(mutex);
        note('w');
    });
    QTRY_COMPARE_WITH_TIMEOUT(mutex.waiting(), 1, waitMs);
    std::thread busy([&] {
        const std::unique_lock lock = mutex.lockWhenNoneWaiting();
        note('b');
    });
    mutex.unlock();
    waiter.join();
    busy.join();
    QCOMPARE(order, (std::vector<char>{'w', 'b'}));
}

// Neither side is kept out: no wake-up is lost between the waiters and the busy thread.
void TestYieldingMutex::busyThreadAndWaitersAllKeepMoving()
{
    YieldingMutex mutex;
    BusyThread busy(mutex);
    std::vector<std::thread> waiters;
    std::atomic<int> taken{0};
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            for (int round = 0; round < 500; ++round) {
                const std::scoped_lock lock(mutex);
                ++taken;
            }
        });
    }
    for (std::thread& waiter : waiters)
        waiter.join();
    QCOMPARE(taken.load(), 2000);
    const int before = busy.rounds();
    QTRY_VERIFY_WITH_TIMEOUT(busy.rounds() > before + 100, waitMs);
    QCOMPARE(mutex.waiting(), 0);
}

ORVELLE_TEST_MAIN(TestYieldingMutex)
#include "tst_yieldingmutex.moc"
