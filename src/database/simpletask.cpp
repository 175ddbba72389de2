#include "simpletask.h"

#include <utility>

#include "database/taskinvokers.h"

namespace Vorn {

SimpleTask::SimpleTask(std::function<void()> job) : work(std::move(job))
{}

// Worker thread.
quint16 SimpleTask::exec()
{
    if (skipForStop())
        return 0;
    try {
        if (work)
            work();
    } catch (...) {
        // A failure of the work is handed on as a plain one, whatever its kind.
        return postFailure(caughtFailure("std::exception caught in SimpleTask::exec()!",
                                         "Unknown exception caught in SimpleTask::exec()!", false));
    }
    if (!callback)
        return 0;
    postCallback(shared_from_this(), callback);
    return 1;
}

} // namespace Vorn
