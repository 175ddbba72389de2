/*
 * Debug builds keep a thread id atomically and compare it with the caller's. Release builds
 * (QT_NO_DEBUG) keep nothing and report every thread as current.
 */
#include "core/threadaffinity.h"

namespace Vorn {

#ifndef QT_NO_DEBUG

ThreadAffinity::ThreadAffinity(Bind bind)
    : m_thread(bind == Bind::NOW ? std::this_thread::get_id() : std::thread::id())
{}

void ThreadAffinity::bindToCurrentThread()
{
    m_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool ThreadAffinity::isCurrent() const
{
    return m_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

#else

ThreadAffinity::ThreadAffinity(Bind)
{}

void ThreadAffinity::bindToCurrentThread()
{}

bool ThreadAffinity::isCurrent() const
{
    return true;
}

#endif

} // namespace Vorn
