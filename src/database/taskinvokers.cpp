#include "taskinvokers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include "core/exception.h"
#include "database/logcaught.h"
#include "database/task.h"

namespace Vorn {

void postInvocation(const std::shared_ptr<Task>& task, std::function<void()> invocation)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QCoreApplication::closingDown()) {
        qWarning() << "Task callback dropped: the application is closing down.";
        markCallbackDone(*task);
        return;
    }
    QMetaObject::invokeMethod(application, std::move(invocation), Qt::QueuedConnection);
}

void invokeCallback(const std::function<void(std::shared_ptr<Task>)>& callback,
                    const std::shared_ptr<Task>& task)
{
    try {
        callback(task);
    } catch (...) {
        logCaughtException("Task callback error!");
    }
    markCallbackDone(*task);
}

void invokeErrorCallback(const std::function<void(std::shared_ptr<Task>, const Exception&)>& callback,
                         const std::shared_ptr<Task>& task, const std::shared_ptr<const Exception>& exception)
{
    try {
        callback(task, *exception);
    } catch (...) {
        logCaughtException("Task error callback error!");
    }
    markCallbackDone(*task);
}

void invokeSqlErrorCallback(const std::function<void(std::shared_ptr<Task>, const DbException&)>& callback,
                            const std::shared_ptr<Task>& task, const DbException& exception)
{
    try {
        callback(task, exception);
    } catch (...) {
        logCaughtException("Sql error callback error!");
    }
    markCallbackDone(*task);
}

void invokeQueryCallback(const std::function<void(std::shared_ptr<Task>, int, QSqlQuery*)>& callback,
                         const std::shared_ptr<Task>& task, int rowCount, QSqlQuery* query)
{
    try {
        callback(task, rowCount, query);
    } catch (...) {
        logCaughtException("Query callback error!");
    }
    markCallbackDone(*task);
}

void invokeOnInsertCallback(const std::function<void(std::shared_ptr<Task>, long long)>& callback,
                            const std::shared_ptr<Task>& task, long long insertId)
{
    try {
        callback(task, insertId);
    } catch (...) {
        logCaughtException("On insert callback error!");
    }
    markCallbackDone(*task);
}

} // namespace Vorn
