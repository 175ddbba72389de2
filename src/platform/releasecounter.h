#pragma once

#include <condition_variable>
#include <mutex>

namespace Vorn {

// Counts the streams of a service whose context is not yet released, so shutdown can wait for them.
class ReleaseCounter
{
public:
    // Any thread.
    void add();
    void remove();
    int count() const;
    // Any thread; true when the count reached 0 within `timeoutMs`.
    bool waitForZero(int timeoutMs);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_zero;
    int m_count = 0;
};

} // namespace Vorn
