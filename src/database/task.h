#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QList>
#include <QtGlobal>

namespace Vorn {

class Exception;

// Guards every task's nextTasks and callbacksDone.
extern std::mutex nextTasksMutex;

// Base of everything the task queue runs. Tasks are owned through std::shared_ptr of their concrete
// kind; TaskManager::addTask and addNextTask queue copies, so a task built on the stack may be
// queued and then dropped.
class Task : public std::enable_shared_from_this<Task>
{
public:
    Task() = default;
    Task(const Task& other);
    Task& operator=(const Task&) = delete;
    virtual ~Task();

    // Posted instead of callback when the task's own work fails.
    std::function<void(std::shared_ptr<Task>, const Exception&)> errorCallback;
    // Posted after the task's work succeeded.
    std::function<void(std::shared_ptr<Task>)> callback;
    // Follow-up tasks, run depth first after this task's callbacks and before the rest of the queue.
    QList<std::shared_ptr<Task>> nextTasks;
    // How many of this task's posted callbacks have finished running.
    quint16 callbacksDone = 0;

    // Runs the task on the worker thread; returns how many callbacks it posted.
    virtual quint16 exec() = 0;
    // Worker thread, after exec(): how many tasks' worth of statements it ran, counted against the
    // worker's write batch.
    virtual int weight() const { return 1; }

    // Appends a copy of the task, of its own kind, to the follow-ups. Any thread; usually called by
    // a callback on the task it received.
    template <typename T> void addNextTask(const T& task)
    {
        auto copy = std::make_shared<T>(task);
        std::scoped_lock lock(nextTasksMutex);
        nextTasks.append(std::move(copy));
    }

    // Worker thread: runs the follow-ups in list order, each with its own follow-ups first.
    void runNextTasks();

    // Worker thread, once every callback the task posted has run: frees what the callbacks used
    // (a query kept for a row callback is deleted here, on the thread that owns the connection).
    virtual void releaseAfterCallbacks();

    // Worker thread: true (and cleared) when the last exec() did nothing because a stop was pending,
    // so the worker keeps the task for the next start instead of dropping it.
    bool takeSkipped();

    // Any thread but the worker: the queue dropped this task unrun. Posts the task's failure
    // callback with `reason`, so whoever waits for its outcome ends, then does the same for each
    // follow-up, which will never run either.
    void failUnrun(const Exception& reason);
    // True once failUnrun() ran: its failure callbacks log nothing, as the queue logged the drop.
    bool droppedUnrun() const { return m_dropped; }

protected:
    // Posts the failure callback this kind has, if any. The base posts errorCallback.
    virtual void postUnrunFailure(const Exception& reason);

    // Worker thread, only inside a catch block of exec(): the exception being handled, as the
    // failure errorCallback receives. One of ours keeps its message, and a DbException its type
    // unless `keepDbType` is false; a standard exception is logged under `standardHeadline` and
    // keeps its text; anything else is logged under `unknownHeadline` and reads "Unknown error!".
    static std::shared_ptr<const Exception>
    caughtFailure(const char* standardHeadline, const char* unknownHeadline, bool keepDbType = true);
    // Worker thread: posts errorCallback with `failure` when there is one; returns how many
    // callbacks were posted, as exec() does.
    quint16 postFailure(const std::shared_ptr<const Exception>& failure);

    // Worker thread, first step of every exec(): true when a stop is pending; the task then runs
    // nothing and posts nothing.
    bool skipForStop();

private:
    bool m_skipped = false;
    bool m_dropped = false;
};

// Worker thread: runs the task, then waits for its callbacks and runs its follow-ups. Callbacks are
// counted per run: one task object runs more than once when it is a follow-up shared by several
// queued copies, or a copy of a task that has already run.
void runTaskThenNextSubTasks(const std::shared_ptr<Task>& task);

// Worker thread: waits until the task's posted callbacks have run (or the queue shuts down), then
// runs its follow-ups.
void waitForCallbacksThenRunNextSubTasks(const std::shared_ptr<Task>& task, const quint16& callbackCount);

// Any thread: counts one callback of the task as done and wakes the worker waiting for it.
void markCallbackDone(Task& task);

// Wakes a worker waiting for callbacks, so it can see that the queue shuts down.
void wakeCallbackWaiters();

} // namespace Vorn
