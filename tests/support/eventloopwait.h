#pragma once

#include <QEventLoop>

namespace OrvelleTest {

// Runs the GUI thread's event loop as the application does, waking at once for every posted call,
// until quit() or a time-out. For waits whose duration is measured: polling with sleeps would add
// its own delay to every task callback. GUI thread only; hold it by shared pointer in callbacks.
class EventLoopWait
{
public:
    // True when quit() came before the time-out, also when it came before exec().
    bool exec(int timeoutMs);
    void quit();
    bool isQuit() const { return m_quit; }

private:
    QEventLoop m_loop;
    bool m_quit = false;
};

} // namespace OrvelleTest
