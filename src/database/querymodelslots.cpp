/*
 * Keeps a fixed number of query-model slots that tasks swap new models into. The destructor passes
 * every model still held to disposeOnWorker, so they are deleted on the worker thread. take()
 * nulls its slot, so a model handed to a caller is never disposed of here as well.
 */
#include "querymodelslots.h"

#include <memory>

#include <QSqlQueryModel>

#include "database/simpletask.h"
#include "database/taskmanager.h"

namespace Vorn {

QueryModelSlots::QueryModelSlots(int count) : m_models(static_cast<size_t>(count), nullptr)
{}

QueryModelSlots::~QueryModelSlots()
{
    QList<QSqlQueryModel*> left;
    for (QSqlQueryModel* model : m_models) {
        if (model)
            left.append(model);
    }
    disposeOnWorker(left);
}

QSqlQueryModel** QueryModelSlots::slot(int index)
{
    // at() throws std::out_of_range for an index outside 0..count-1 rather than returning an
    // address past the vector.
    return &m_models.at(static_cast<size_t>(index));
}

QSqlQueryModel* QueryModelSlots::take(int index)
{
    QSqlQueryModel* model = m_models.at(static_cast<size_t>(index));
    m_models.at(static_cast<size_t>(index)) = nullptr;
    return model;
}

void QueryModelSlots::disposeOnWorker(const QList<QSqlQueryModel*>& models)
{
    if (models.isEmpty())
        return;
    // Once the queue is shutting down, the models are deleted here on the calling thread instead
    // of being queued.
    if (TaskManager::instance().isShuttingDown()) {
        qDeleteAll(models);
        return;
    }
    // Shared: a task the queue drops unrun (at shutdown) still frees them when it goes.
    std::shared_ptr<QList<QSqlQueryModel*>> owned(new QList<QSqlQueryModel*>(models),
                                                  [](QList<QSqlQueryModel*>* list) {
                                                      qDeleteAll(*list);
                                                      delete list;
                                                  });
    TaskManager::addTask(SimpleTask([owned]() mutable { owned.reset(); }));
}

} // namespace Vorn
