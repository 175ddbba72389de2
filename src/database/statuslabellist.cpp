/*
 * Loads one status kind's labels by queuing a RowsTask. The callbacks hold only a QPointer, and
 * the generation number taken at each load lets only the newest load store and announce its
 * labels.
 */
#include "statuslabellist.h"

#include <memory>

#include <QDebug>
#include <QPointer>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "database/databaselogging.h"
#include "database/rowstask.h"
#include "database/taskmanager.h"

namespace Vorn {

StatusLabelList::StatusLabelList(QObject* parent) : QObject(parent)
{}

void StatusLabelList::load(StatusLabel status)
{
    // Raised at each load, so the rows of a load overtaken by a later call compare unequal and are
    // dropped.
    const quint64 generation = ++m_loadGeneration;
    emit loadStarted();
    RowsTask task(statusLabelsSelect(status), TaskManager::instance().mainDb);
    QPointer<StatusLabelList> self(this);
    task.rowsCallback = [self, generation](std::shared_ptr<Task>, const RowsTask::Rows& rows) {
        if (!self || generation != self->m_loadGeneration)
            return;
        QList<Label> labels;
        // QList::value gives an invalid variant past the end, so a short row yields an empty name
        // or id 0.
        for (const QVariantList& row : rows)
            labels.append({row.value(0).toString(), row.value(1).toLongLong()});
        self->m_labels = labels;
        emit self->loaded(labels);
    };
    // No generation is checked here: the failure of an older load is still shown, and still emits
    // loadFailed while the object lives.
    task.errorCallback = [self](std::shared_ptr<Task>, const Exception& exception) {
        qCCritical(lcDatabase) << "Could not load status labels for settings...";
        qCCritical(lcDatabase) << exception;
        showCriticalError(tr("Could not load status labels."), exception);
        if (self)
            emit self->loadFailed();
    };
    TaskManager::addTask(task);
}

} // namespace Vorn
