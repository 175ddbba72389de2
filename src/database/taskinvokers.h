#pragma once

#include <functional>
#include <memory>

class QSqlQuery;

namespace Vorn {

class Task;
class QueryRows;
class Exception;
class DbException;

// Task callbacks run on the GUI thread. A kind posts one through postInvocation() with one of the
// invokers below bound to a copy of the callback, the task (kept alive until the call has run) and
// the arguments. Each invoker calls the callback, logs what it throws under its headline, and counts
// the callback as done, whatever happened.

// Any thread: queues the invocation on the application object. Without an application object, or
// while it closes down, the invocation is dropped with a warning and counted as done at once, so
// the worker never waits for it.
void postInvocation(const std::shared_ptr<Task>& task, std::function<void()> invocation);

// Any thread: post a callback through invokeCallback, invokeErrorCallback or invokeSqlErrorCallback.
void postCallback(const std::shared_ptr<Task>& task,
                  const std::function<void(std::shared_ptr<Task>)>& callback);
void postErrorCallback(const std::shared_ptr<Task>& task,
                       const std::function<void(std::shared_ptr<Task>, const Exception&)>& callback,
                       const std::shared_ptr<const Exception>& exception);
void postSqlErrorCallback(const std::shared_ptr<Task>& task,
                          const std::function<void(std::shared_ptr<Task>, const DbException&)>& callback,
                          const DbException& exception);

void invokeCallback(const std::function<void(std::shared_ptr<Task>)>& callback,
                    const std::shared_ptr<Task>& task);

// The exception is held by pointer so that a subclass reaches the callback with its own type.
void invokeErrorCallback(const std::function<void(std::shared_ptr<Task>, const Exception&)>& callback,
                         const std::shared_ptr<Task>& task,
                         const std::shared_ptr<const Exception>& exception);

void invokeSqlErrorCallback(const std::function<void(std::shared_ptr<Task>, const DbException&)>& callback,
                            const std::shared_ptr<Task>& task, const DbException& exception);

void invokeQueryCallback(const std::function<void(std::shared_ptr<Task>, int, QSqlQuery*)>& callback,
                         const std::shared_ptr<Task>& task, int rowCount, QSqlQuery* query);

void invokeFirstRowCallback(const std::function<void(std::shared_ptr<Task>, QueryRows*)>& callback,
                            const std::shared_ptr<Task>& task, QueryRows* rows);

void invokeOnInsertCallback(const std::function<void(std::shared_ptr<Task>, long long)>& callback,
                            const std::shared_ptr<Task>& task, long long insertId);

} // namespace Vorn
