#include "platform/yieldingmutex.h"

namespace Vorn {

void YieldingMutex::lock()
{
    m_waiting.fetch_add(1);
    m_mutex.lock();
    // Dropped while holding the mutex, so the busy thread cannot miss the change between its check
    // and its wait.
    if (m_waiting.fetch_sub(1) == 1)
        m_noneWaiting.notify_all();
}

bool YieldingMutex::try_lock()
{
    return m_mutex.try_lock();
}

void YieldingMutex::unlock()
{
    m_mutex.unlock();
}

std::unique_lock<YieldingMutex> YieldingMutex::lockWhenNoneWaiting()
{
    std::unique_lock held(m_mutex);
    m_noneWaiting.wait(held, [this] { return m_waiting.load() == 0; });
    held.release();
    return std::unique_lock<YieldingMutex>(*this, std::adopt_lock);
}

} // namespace Vorn
