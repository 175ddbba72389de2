#pragma once

#include <condition_variable>
#include <mutex>

namespace OrvelleTest {

// Holds a callback inside itself until the test opens the gate, so the test can act while a
// callback is in flight. Any thread.
class CallbackGate
{
public:
    // The callback's thread: marks the callback as entered and blocks until open().
    void waitOpen();
    bool entered() const;
    void open();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

} // namespace OrvelleTest
