/*
 * One mutex and condition variable serve both sides: waitOpen() announces the callback and waits,
 * and open() lets every waiter go; the gate never closes again.
 */
#include "callbackgate.h"

namespace OrvelleTest {

void CallbackGate::waitOpen()
{
    std::unique_lock lock(m_mutex);
    m_entered = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
}

bool CallbackGate::entered() const
{
    std::scoped_lock lock(m_mutex);
    return m_entered;
}

void CallbackGate::open()
{
    std::scoped_lock lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

} // namespace OrvelleTest
