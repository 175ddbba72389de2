/*
 * Carries task callbacks to the GUI thread. postInvocation queues a closure on the application
 * object, and the post helpers fill that closure with a copy of the callback, the task and the
 * arguments, bound to an invoker. Each invoker runs its callback through runGuarded. That step
 * counts the callback as done exactly once per posted call, or postInvocation counts it when
 * nothing can be queued. Either way, the worker waiting on the task's count is released.
 */
#include "taskinvokers.h"

#include <optional>

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include "core/exception.h"
#include "core/log.h"
#include "core/logcaught.h"
#include "database/databaselogging.h"
#include "database/task.h"

namespace Vorn {

namespace {

// GUI thread: nothing a callback throws leaves the invoker, and the callback counts as done.
template <typename Call> void runGuarded(const char* headline, Task& task, Call call)
{
    // A task the queue dropped unrun was already logged by the drop. Logging on this thread is
    // therefore silenced for this call, and the silence ends when runGuarded returns.
    std::optional<Logging::SilenceOnThisThread> silence;
    if (task.droppedUnrun())
        silence.emplace();
    try {
        call();
    } catch (...) {
        // Every exception stops here, so none reaches the event loop that called the invocation.
        logCaughtException(lcDatabase(), headline);
    }
    // Placed after the try block, so a callback that throws still counts. Without this, the worker
    // would wait for this callback until the queue shut down.
    markCallbackDone(task);
}

} // namespace

void postInvocation(const std::shared_ptr<Task>& task, std::function<void()> invocation)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QCoreApplication::closingDown()) {
        qCWarning(lcDatabase) << "Task callback dropped: the application is closing down.";
        markCallbackDone(*task);
        return;
    }
    // The closure runs in the application object's thread, and its copy of the task keeps the task
    // alive until then.
    QMetaObject::invokeMethod(application, std::move(invocation), Qt::QueuedConnection);
}

void postCallback(const std::shared_ptr<Task>& task,
                  const std::function<void(std::shared_ptr<Task>)>& callback)
{
    postInvocation(task, [callback, task] { invokeCallback(callback, task); });
}

void postErrorCallback(const std::shared_ptr<Task>& task,
                       const std::function<void(std::shared_ptr<Task>, const Exception&)>& callback,
                       const std::shared_ptr<const Exception>& exception)
{
    postInvocation(task, [callback, task, exception] { invokeErrorCallback(callback, task, exception); });
}

void postSqlErrorCallback(const std::shared_ptr<Task>& task,
                          const std::function<void(std::shared_ptr<Task>, const DbException&)>& callback,
                          const DbException& exception)
{
    // The DbException is copied into the closure, since the caller's reference may be gone by the
    // time the closure runs.
    postInvocation(task, [callback, task, exception] { invokeSqlErrorCallback(callback, task, exception); });
}

void invokeCallback(const std::function<void(std::shared_ptr<Task>)>& callback,
                    const std::shared_ptr<Task>& task)
{
    // Capturing by reference is enough, because runGuarded calls the lambda before this function
    // returns.
    runGuarded("Task callback error!", *task, [&] { callback(task); });
}

void invokeErrorCallback(const std::function<void(std::shared_ptr<Task>, const Exception&)>& callback,
                         const std::shared_ptr<Task>& task, const std::shared_ptr<const Exception>& exception)
{
    runGuarded("Task error callback error!", *task, [&] { callback(task, *exception); });
}

void invokeSqlErrorCallback(const std::function<void(std::shared_ptr<Task>, const DbException&)>& callback,
                            const std::shared_ptr<Task>& task, const DbException& exception)
{
    runGuarded("Sql error callback error!", *task, [&] { callback(task, exception); });
}

void invokeQueryCallback(const std::function<void(std::shared_ptr<Task>, int, QSqlQuery*)>& callback,
                         const std::shared_ptr<Task>& task, int rowCount, QSqlQuery* query)
{
    runGuarded("Query callback error!", *task, [&] { callback(task, rowCount, query); });
}

void invokeFirstRowCallback(const std::function<void(std::shared_ptr<Task>, QueryRows*)>& callback,
                            const std::shared_ptr<Task>& task, QueryRows* rows)
{
    runGuarded("Query callback error!", *task, [&] { callback(task, rows); });
}

void invokeOnInsertCallback(const std::function<void(std::shared_ptr<Task>, long long)>& callback,
                            const std::shared_ptr<Task>& task, long long insertId)
{
    runGuarded("On insert callback error!", *task, [&] { callback(task, insertId); });
}

} // namespace Vorn
