#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include "database/taskmanager.h"
#include "database/guihandoff.h"
#include "support/testenvironment.h"

using Vorn::GuiHandOff;
using Vorn::TaskManager;

class TestGuiHandOff : public QObject
{
    Q_OBJECT

private slots:
    void workFromSeveralThreadsRunsOnceEachOnTheGuiThreadInOrder();
    void workHandedOverWhileABatchRunsIsNotLeftWaiting();
    void aLongRunOfWorkLetsTheGuiThreadsOtherEventsThrough();
};

// Checks that end in a row share one posted event: a step lost, run twice, run off the GUI thread
// or ahead of a step handed over before it would end a check wrongly or never.
void TestGuiHandOff::workFromSeveralThreadsRunsOnceEachOnTheGuiThreadInOrder()
{
    constexpr int threads = 4;
    constexpr int stepsPerThread = 2000;
    std::vector<std::pair<int, int>> ran;
    std::atomic<int> offGuiThread{0};
    std::atomic<int> refused{0};
    QThread* const guiThread = QCoreApplication::instance()->thread();

    std::vector<std::thread> senders;
    for (int sender = 0; sender < threads; ++sender) {
        senders.emplace_back([&, sender] {
            for (int step = 0; step < stepsPerThread; ++step) {
                const bool posted = GuiHandOff::post([&, sender, step] {
                    if (QThread::currentThread() != guiThread)
                        ++offGuiThread;
                    ran.emplace_back(sender, step);
                });
                if (!posted)
                    ++refused;
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    QCOMPARE(refused.load(), 0);
    // Nothing has run yet: this thread has not returned to its event loop.
    QVERIFY(ran.empty());
    QVERIFY(!TaskManager::instance().isIdle());

    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(ran.size()), threads * stepsPerThread, 60000);
    QCOMPARE(offGuiThread.load(), 0);
    std::vector<int> next(threads, 0);
    for (const auto& [sender, step] : ran) {
        QCOMPARE(step, next[sender]);
        ++next[sender];
    }
    QTRY_VERIFY_WITH_TIMEOUT(TaskManager::instance().isIdle(), 60000);
}

// A step that hands over more work, as a finished check that starts its recheck, and a thread that
// hands work over while the batch runs: each needs an event of its own, or it waits forever.
void TestGuiHandOff::workHandedOverWhileABatchRunsIsNotLeftWaiting()
{
    int handedOverFromStep = 0;
    std::atomic<bool> batchRunning{false};
    std::atomic<bool> handedOverMeanwhile{false};
    int handedOverFromThread = 0;
    std::thread sender;

    QVERIFY(GuiHandOff::post([&] {
        batchRunning = true;
        GuiHandOff::post([&] { ++handedOverFromStep; });
        // Hands over from another thread while this batch is still running.
        sender = std::thread([&] {
            GuiHandOff::post([&] { ++handedOverFromThread; });
            handedOverMeanwhile = true;
        });
        while (!handedOverMeanwhile)
            std::this_thread::yield();
    }));
    QTRY_VERIFY_WITH_TIMEOUT(batchRunning.load(), 60000);
    sender.join();
    QTRY_COMPARE_WITH_TIMEOUT(handedOverFromStep, 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(handedOverFromThread, 1, 60000);

    // And the batch after them still goes.
    int later = 0;
    QVERIFY(GuiHandOff::post([&] { ++later; }));
    QTRY_COMPARE_WITH_TIMEOUT(later, 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(TaskManager::instance().isIdle(), 60000);
}

// A search's thousands of check ends in one event would keep the window from repainting meanwhile.
void TestGuiHandOff::aLongRunOfWorkLetsTheGuiThreadsOtherEventsThrough()
{
    constexpr int steps = 5000;
    int ran = 0;
    int ranBeforeOtherEvent = -1;
    std::thread sender([&] {
        for (int step = 0; step < steps; ++step) {
            GuiHandOff::post([&, step] {
                // Another event, posted while the run is under way.
                if (step == 0) {
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [&] { ranBeforeOtherEvent = ran; },
                        Qt::QueuedConnection);
                }
                ++ran;
            });
        }
    });
    sender.join();
    QTRY_COMPARE_WITH_TIMEOUT(ran, steps, 60000);
    QVERIFY(ranBeforeOtherEvent >= 1);
    QVERIFY(ranBeforeOtherEvent < steps);
}

ORVELLE_TEST_MAIN(TestGuiHandOff)
#include "tst_guihandoff.moc"
