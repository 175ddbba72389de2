#pragma once

#include <atomic>
#include <thread>

namespace Vorn {

// A mutex that knows, in debug builds, whether the calling thread holds it, so that a function
// that expects it held says so in a check (ORVELLE_ASSERT_HELD). Locked like the mutex it wraps
// (std::scoped_lock, std::unique_lock; std::condition_variable_any to wait), and recursive when that
// is. Release builds keep no record and answer yes.
template <typename Mutex> class CheckedMutex
{
public:
    CheckedMutex() = default;
    CheckedMutex(const CheckedMutex&) = delete;
    CheckedMutex& operator=(const CheckedMutex&) = delete;

    void lock()
    {
        m_mutex.lock();
        noteLocked();
    }

    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
        noteLocked();
        return true;
    }

    void unlock()
    {
        noteUnlocking();
        m_mutex.unlock();
    }

    // Any thread. Only the holder writes its own id, so a thread that reads its own id holds it.
    bool isHeldByCurrentThread() const
    {
#ifndef QT_NO_DEBUG
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
#else
        return true;
#endif
    }

private:
    void noteLocked()
    {
#ifndef QT_NO_DEBUG
        if (m_depth++ == 0)
            m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    }

    void noteUnlocking()
    {
#ifndef QT_NO_DEBUG
        if (--m_depth == 0)
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
#endif
    }

    Mutex m_mutex;
#ifndef QT_NO_DEBUG
    std::atomic<std::thread::id> m_owner{};
    // Written by the holder alone, under the mutex: how often it locked it.
    int m_depth = 0;
#endif
};

} // namespace Vorn
