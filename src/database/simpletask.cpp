#include "simpletask.h"

#include <exception>
#include <utility>

#include <QDebug>

#include "core/exception.h"
#include "database/taskinvokers.h"

namespace Vorn {

SimpleTask::SimpleTask(std::function<void()> job) : work(std::move(job))
{}

// Worker thread.
quint16 SimpleTask::exec()
{
    if (skipForStop())
        return 0;
    std::shared_ptr<const Exception> failure;
    try {
        if (work)
            work();
    } catch (const Exception& exception) {
        failure = std::make_shared<Exception>(exception.message());
    } catch (const std::exception& exception) {
        qCritical() << "std::exception caught in SimpleTask::exec()!";
        qCritical() << exception.what();
        failure = std::make_shared<Exception>(QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        qCritical() << "Unknown exception caught in SimpleTask::exec()!";
        failure = std::make_shared<Exception>(QStringLiteral("Unknown error!"));
    }
    const std::shared_ptr<Task> self = shared_from_this();
    if (failure) {
        if (!errorCallback)
            return 0;
        postErrorCallback(self, errorCallback, failure);
        return 1;
    }
    if (!callback)
        return 0;
    postCallback(self, callback);
    return 1;
}

} // namespace Vorn
