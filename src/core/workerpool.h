#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Vorn {

// Up to a fixed number of threads of our own that run jobs in the order they were started. A job
// and its captures reach the thread that runs it through a std::mutex, so the thread sanitizer sees
// the hand-off (through QThreadPool it happens inside Qt, where the sanitizer cannot follow).
// Threads are started as jobs need them and live until the pool goes.
class WorkerPool
{
public:
    explicit WorkerPool(int threadLimit);
    // Runs what is still queued, then ends the threads.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Any thread. A job must not throw.
    void start(std::function<void()> job);
    // Any thread but a pool thread: returns once no job is queued or running.
    void waitForDone();
    // Any thread: whether it is one of this pool's.
    bool isPoolThread() const;

private:
    void work();

    const int m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_jobQueued;
    std::condition_variable m_drained;
    // Guarded by `m_mutex`, like the counters below.
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    int m_idleThreads = 0;
    int m_runningJobs = 0;
    bool m_ending = false;
};

} // namespace Vorn
