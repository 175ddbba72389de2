/*
 * Wraps a QEventLoop with a single-shot timer, so a wait ends on quit() or at the time-out,
 * whichever comes first.
 */
#include "eventloopwait.h"

#include <QTimer>

namespace OrvelleTest {

bool EventLoopWait::exec(int timeoutMs)
{
    if (m_quit)
        return true;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    m_loop.exec();
    return m_quit;
}

void EventLoopWait::quit()
{
    m_quit = true;
    m_loop.quit();
}

} // namespace OrvelleTest
