#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QTest>

#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "support/testenvironment.h"

using Vorn::SimpleTask;
using Vorn::Task;
using Vorn::TaskManager;

namespace {

// Ends the process when a step hangs, so the failure shows at once instead of at the suite's time-out.
class Watchdog
{
public:
    explicit Watchdog(const char* step) : m_step(step), m_thread([this] { watch(); }) {}

    ~Watchdog()
    {
        {
            std::scoped_lock lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; })) {
            std::fprintf(stderr, "FAIL: hung: %s\n", m_step);
            std::_Exit(1);
        }
    }

    const char* m_step;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

// The application object may go away without aboutToQuit (no event loop ran, an early return):
// the queue must still be shut down before it is gone.
class TestTaskManagerAppExit : public QObject
{
    Q_OBJECT

private slots:
    void applicationGoingWithoutAboutToQuitShutsQueueDownInsteadOfHanging();
};

void TestTaskManagerAppExit::applicationGoingWithoutAboutToQuitShutsQueueDownInsteadOfHanging()
{
    int argc = 1;
    char name[] = "tst_taskmanagerappexit";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QCoreApplication>(argc, argv);

    std::atomic<bool> worked{false};
    SimpleTask task([&worked] { worked = true; });
    // Never runs: no event loop turns. The worker waits for it.
    task.callback = [](std::shared_ptr<Task>) {};
    TaskManager::addTask(task);
    // No QTRY_: it would turn the event loop.
    for (int i = 0; i < 10000 && !worked; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QVERIFY(worked);
    // The stop job now joins a worker that waits for that callback.
    TaskManager::instance().stop();

    {
        const Watchdog watchdog("destroying the application object");
        application.reset();
    }
    QVERIFY(TaskManager::instance().isShuttingDown());
    QVERIFY(!TaskManager::instance().isRunning());
}

int main(int argc, char* argv[])
{
    OrvelleTest::TestEnvironment environment;
    TestTaskManagerAppExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_taskmanagerappexit.moc"
