#include "core/workerpool.h"

#include <utility>

namespace Vorn {

namespace {

// The pool the current thread belongs to, if any.
thread_local const WorkerPool* currentPool = nullptr;

} // namespace

WorkerPool::WorkerPool(int threadLimit) : m_maxThreads(threadLimit > 0 ? threadLimit : 1)
{}

WorkerPool::~WorkerPool()
{
    {
        std::scoped_lock lock(m_mutex);
        m_ending = true;
    }
    m_jobQueued.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void WorkerPool::start(std::function<void()> job)
{
    bool wake = false;
    {
        std::scoped_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_idleThreads < static_cast<int>(m_jobs.size()) &&
            static_cast<int>(m_threads.size()) < m_maxThreads)
            m_threads.emplace_back(&WorkerPool::work, this);
        else
            wake = m_idleThreads > 0;
    }
    // Woken after the lock is given back, so that the woken thread does not wait for it at once.
    if (wake)
        m_jobQueued.notify_one();
}

void WorkerPool::waitForDone()
{
    std::unique_lock lock(m_mutex);
    m_drained.wait(lock, [this] { return m_jobs.empty() && m_runningJobs == 0; });
}

bool WorkerPool::isPoolThread() const
{
    return currentPool == this;
}

// Pool thread. The job is destroyed before the lock is taken again: its captures may end work that
// someone waits for.
void WorkerPool::work()
{
    currentPool = this;
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idleThreads;
        m_jobQueued.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
        --m_idleThreads;
        if (m_jobs.empty())
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_runningJobs;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        --m_runningJobs;
        if (m_jobs.empty() && m_runningJobs == 0)
            m_drained.notify_all();
    }
}

} // namespace Vorn
