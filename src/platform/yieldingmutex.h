#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/checkedmutex.h"

namespace Vorn {

// A recursive mutex shared with one thread that takes it again and again in a busy loop. Plain
// mutexes let that thread take the mutex back each time before a waiting thread has woken, so a
// waiter can be kept out for as long as the loop runs. Here the busy thread takes it with
// `lockWhenNoneWaiting()` and lets every thread already waiting in `lock()` go first.
class YieldingMutex
{
public:
    YieldingMutex() = default;
    YieldingMutex(const YieldingMutex&) = delete;
    YieldingMutex& operator=(const YieldingMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // For the busy thread, not already holding the mutex: holds it once no other thread waits.
    std::unique_lock<YieldingMutex> lockWhenNoneWaiting();
    // Any thread; see CheckedMutex.
    bool isHeldByCurrentThread() const { return m_mutex.isHeldByCurrentThread(); }
    // Threads now waiting in lock(); for tests and diagnostics.
    int waiting() const { return m_waiting.load(); }

private:
    CheckedMutex<std::recursive_mutex> m_mutex;
    std::atomic<int> m_waiting{0};
    std::condition_variable_any m_noneWaiting;
};

} // namespace Vorn
