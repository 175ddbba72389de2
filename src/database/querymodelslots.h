#pragma once

#include <mutex>
#include <vector>

#include <QList>

class QSqlQueryModel;

namespace Vorn {

// Model pointers that SqlQueryModelTasks fill on the worker thread, held by shared pointer by the
// tasks and by whoever installs the models. A widget that dies while its tasks wait is then never
// written: the tasks write here, and only a callback that still finds the widget hands the models
// over. Each slot is written under the mutex the tasks were given.
class QueryModelSlots
{
public:
    explicit QueryModelSlots(int count);
    ~QueryModelSlots();

    QueryModelSlots(const QueryModelSlots&) = delete;
    QueryModelSlots& operator=(const QueryModelSlots&) = delete;

    // The address a model task swaps its new model into.
    QSqlQueryModel** slot(int index);

    // Takes the model of a slot out (null when none arrived); the caller owns it. Hold the tasks'
    // mutex.
    QSqlQueryModel* take(int index);

    // Models hold statements of the worker's connection, so they are deleted on the worker thread,
    // after whatever is queued now, or where the queue drops the task at its shutdown; once the
    // queue has shut down they are deleted at once. Any thread.
    static void disposeOnWorker(const QList<QSqlQueryModel*>& models);

private:
    std::vector<QSqlQueryModel*> m_models;
};

} // namespace Vorn
