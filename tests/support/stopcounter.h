#pragma once

#include <atomic>

#include <QMetaObject>

namespace OrvelleTest {

// Counts the task queue's wasStopped on the thread that emits it (a pool thread), so a test can wait
// for it without a QSignalSpy, whose list has no lock against that thread.
class StopCounter
{
public:
    StopCounter();
    ~StopCounter();

    StopCounter(const StopCounter&) = delete;
    StopCounter& operator=(const StopCounter&) = delete;

    int count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
    QMetaObject::Connection m_connection;
};

} // namespace OrvelleTest
