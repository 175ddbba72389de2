#include "core/workerpool.h"

#include <utility>

namespace Vorn {

namespace {

// The pool the current thread belongs to, if any.
thread_local const WorkerPool* currentPool = nullptr;

} // namespace

WorkerPool::WorkerPool(int threadLimit) : maxThreads(threadLimit > 0 ? threadLimit : 1)
{}

WorkerPool::~WorkerPool()
{
    {
        std::scoped_lock lock(mutex);
        ending = true;
    }
    jobQueued.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void WorkerPool::start(std::function<void()> job)
{
    bool wake = false;
    {
        std::scoped_lock lock(mutex);
        jobs.push_back(std::move(job));
        if (idleThreads < static_cast<int>(jobs.size()) && static_cast<int>(threads.size()) < maxThreads)
            threads.emplace_back(&WorkerPool::work, this);
        else
            wake = idleThreads > 0;
    }
    // Woken after the lock is given back, so that the woken thread does not wait for it at once.
    if (wake)
        jobQueued.notify_one();
}

void WorkerPool::waitForDone()
{
    std::unique_lock lock(mutex);
    drained.wait(lock, [this] { return jobs.empty() && runningJobs == 0; });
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
    std::unique_lock lock(mutex);
    for (;;) {
        ++idleThreads;
        jobQueued.wait(lock, [this] { return ending || !jobs.empty(); });
        --idleThreads;
        if (jobs.empty())
            return;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        ++runningJobs;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        --runningJobs;
        if (jobs.empty() && runningJobs == 0)
            drained.notify_all();
    }
}

} // namespace Vorn
