#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QVariantList>

#include "database/queryrows.h"

namespace Vorn {

class DbException;
class Task;

// Look-ups made one per package, gathered into few tasks. Each run is a statement of the main
// database with values of its own for its "?" placeholders (prepared once and kept by the queue)
// and handlers of its own. A run reads its rows forward only, so no rows are cached. Runs go in
// the order added, in the task already waiting at the back of the queue, or in a new one there. A
// run's follow-ups (tasks its handler adds to the task it receives) run before the next run, as a
// task's follow-ups run before the rest of the queue. The handlers are called on the worker, as
// QueryTask's with callbacksOnWorker are: they touch no GUI-thread state and take no lock that a
// thread waiting for the queue may hold.
class QueryBatch
{
public:
    struct Run
    {
        QString sql;
        QVariantList boundValues;
        // The rows, standing on the first; valid only while the handler runs.
        std::function<void(std::shared_ptr<Task>, QueryRows*)> firstRowCallback;
        std::function<void(std::shared_ptr<Task>)> noResultsCallback;
        // The statement failed, or the queue dropped the run unrun (then on the GUI thread).
        std::function<void(std::shared_ptr<Task>, const DbException&)> sqlErrorCallback;
    };

    // Any thread.
    static void add(Run run);

    // Runs gathered in one task at most: the worker commits its write batch between tasks.
    static constexpr int runsPerTask = 32;
};

} // namespace Vorn
