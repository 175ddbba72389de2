#pragma once

#include <functional>

namespace OrvelleTest {

// Pumps the GUI thread's events, where task callbacks run, until a condition holds or a generous
// bound passes. For tests that queue database work.
class TaskPump
{
public:
    static constexpr int defaultTimeoutMs = 15000;

    // Until the task queue has no worker, no stop under way and nothing runnable queued; every
    // callback of the finished tasks has run by then.
    static bool waitForIdle(int timeoutMs = defaultTimeoutMs);

    // Until the condition holds, e.g. a flag set by a task's callback.
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = defaultTimeoutMs);
};

} // namespace OrvelleTest
