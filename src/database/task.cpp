#include "task.h"

#include <chrono>
#include <condition_variable>
#include <exception>

#include <QDebug>

#include "core/exception.h"
#include "core/logcaught.h"
#include "database/databaselogging.h"
#include "database/taskinvokers.h"
#include "database/taskmanager.h"

namespace Vorn {

std::mutex nextTasksMutex;

namespace {

// Signalled under nextTasksMutex whenever a callback is counted as done.
std::condition_variable callbacksDoneCondition;

// Bounds one wait so that a shutdown is seen even if its wake-up is missed.
constexpr std::chrono::milliseconds callbackWaitSlice{20};

bool waitForCallbacks(Task& task, quint16 count)
{
    std::unique_lock lock(nextTasksMutex);
    while (task.callbacksDone < count) {
        if (TaskManager::instance().isShuttingDown())
            return false;
        callbacksDoneCondition.wait_for(lock, callbackWaitSlice);
    }
    return true;
}

} // namespace

// The callbacks are copied outside the lock: they may hold tasks whose copying takes it too.
Task::Task(const Task& other)
    : std::enable_shared_from_this<Task>(other), errorCallback(other.errorCallback), callback(other.callback)
{
    std::scoped_lock lock(nextTasksMutex);
    nextTasks = other.nextTasks;
    callbacksDone = other.callbacksDone;
}

Task::~Task() = default;

void Task::releaseAfterCallbacks()
{}

std::shared_ptr<const Exception> Task::caughtFailure(const char* standardHeadline,
                                                     const char* unknownHeadline, bool keepDbType)
{
    try {
        throw;
    } catch (const DbException& exception) {
        if (keepDbType)
            return std::make_shared<DbException>(exception);
        return std::make_shared<Exception>(exception.message());
    } catch (const Exception& exception) {
        return std::make_shared<Exception>(exception.message());
    } catch (const std::exception& exception) {
        qCCritical(lcDatabase) << standardHeadline;
        qCCritical(lcDatabase) << exception.what();
        return std::make_shared<Exception>(QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        qCCritical(lcDatabase) << unknownHeadline;
        return std::make_shared<Exception>(QStringLiteral("Unknown error!"));
    }
}

quint16 Task::postFailure(const std::shared_ptr<const Exception>& failure)
{
    if (!errorCallback)
        return 0;
    postErrorCallback(shared_from_this(), errorCallback, failure);
    return 1;
}

bool Task::takeSkipped()
{
    const bool wasSkipped = m_skipped;
    m_skipped = false;
    return wasSkipped;
}

bool Task::skipForStop()
{
    m_skipped = TaskManager::instance().isStopRequested();
    return m_skipped;
}

void Task::failUnrun(const Exception& reason)
{
    m_dropped = true;
    postUnrunFailure(reason);
    QList<std::shared_ptr<Task>> followUps;
    {
        std::scoped_lock lock(nextTasksMutex);
        followUps.swap(nextTasks);
    }
    for (const std::shared_ptr<Task>& followUp : followUps)
        followUp->failUnrun(reason);
}

void Task::postUnrunFailure(const Exception& reason)
{
    if (errorCallback)
        postErrorCallback(shared_from_this(), errorCallback, std::make_shared<const Exception>(reason));
}

void Task::runNextTasks()
{
    while (true) {
        std::shared_ptr<Task> next;
        {
            std::scoped_lock lock(nextTasksMutex);
            if (nextTasks.isEmpty())
                return;
            next = nextTasks.takeFirst();
        }
        if (TaskManager::instance().isStopRequested()) {
            // Keep this follow-up and the rest of the list for the next start, in order.
            TaskManager::instance().deferUntilRestart(std::move(next));
            continue;
        }
        try {
            runTaskThenNextSubTasks(next);
        } catch (...) {
            logCaughtException(lcDatabase(), "Running next task failed.");
        }
    }
}

void runTaskThenNextSubTasks(const std::shared_ptr<Task>& task)
{
    {
        // Every callback of an earlier run has been waited for.
        std::scoped_lock lock(nextTasksMutex);
        task->callbacksDone = 0;
    }
    const quint16 count = task->exec();
    waitForCallbacksThenRunNextSubTasks(task, count);
}

void waitForCallbacksThenRunNextSubTasks(const std::shared_ptr<Task>& task, const quint16& callbackCount)
{
    if (task->takeSkipped()) {
        // A stop came between taking the task and running it: it ran nothing, so it is kept with
        // its follow-ups.
        TaskManager::instance().deferUntilRestart(task);
        return;
    }
    if (!waitForCallbacks(*task, callbackCount))
        return;
    task->releaseAfterCallbacks();
    task->runNextTasks();
}

void wakeCallbackWaiters()
{
    std::scoped_lock lock(nextTasksMutex);
    callbacksDoneCondition.notify_all();
}

void markCallbackDone(Task& task)
{
    std::scoped_lock lock(nextTasksMutex);
    ++task.callbacksDone;
    callbacksDoneCondition.notify_all();
}

} // namespace Vorn
