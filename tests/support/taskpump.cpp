#include "taskpump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include "database/taskmanager.h"

namespace OrvelleTest {

bool TaskPump::waitForIdle(int timeoutMs)
{
    return waitUntil([] { return Vorn::TaskManager::instance().isIdle(); }, timeoutMs);
}

bool TaskPump::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    // Calls posted just before the condition came true run now.
    QCoreApplication::processEvents();
    return true;
}

} // namespace OrvelleTest
