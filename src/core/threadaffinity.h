#pragma once

#include <atomic>
#include <thread>

namespace Vorn {

// The one thread an object's functions run on: the thread that made it, or, made with Bind::LATER,
// none until bindToCurrentThread() names one (a thread the object starts for itself). Checked with
// ORVELLE_ASSERT_THREAD in debug builds; release builds keep nothing and every thread is the right
// one.
class ThreadAffinity
{
public:
    enum class Bind
    {
        NOW,
        LATER,
    };

    explicit ThreadAffinity(Bind bind = Bind::NOW);
    ThreadAffinity(const ThreadAffinity&) = delete;
    ThreadAffinity& operator=(const ThreadAffinity&) = delete;

    // Any thread: the calling thread is the object's from now on.
    void bindToCurrentThread();
    // Any thread. False on every thread while none is bound.
    bool isCurrent() const;

private:
#ifndef QT_NO_DEBUG
    std::atomic<std::thread::id> m_thread;
#endif
};

} // namespace Vorn
