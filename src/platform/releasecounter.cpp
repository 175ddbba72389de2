/*
 * Keeps a mutex-guarded count; a remove that brings it to zero wakes every waiter, and waitForZero
 * returns at once when it is already zero.
 */
#include "releasecounter.h"

#include <chrono>

namespace Vorn {

void ReleaseCounter::add()
{
    std::scoped_lock lock(m_mutex);
    ++m_count;
}

void ReleaseCounter::remove()
{
    std::scoped_lock lock(m_mutex);
    if (--m_count == 0)
        m_zero.notify_all();
}

int ReleaseCounter::count() const
{
    std::scoped_lock lock(m_mutex);
    return m_count;
}

bool ReleaseCounter::waitForZero(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_zero.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_count == 0; });
}

} // namespace Vorn
