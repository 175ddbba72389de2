/*
 * Checks a filter id and a project id, picks the link table for the filter type, and queues
 * FilterStatements::file or unfile on the main database through TaskManager. The call returns
 * before the statement runs. The task's callbacks later log the outcome and, if this object still
 * exists, emit associated, disassociated or failed with the same type and ids. Both methods follow
 * the same steps and differ only in the statement, the signal and the failure alert.
 */
#include "projectfiling.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "database/filterstatements.h"
#include "database/querytask.h"
#include "database/taskmanager.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

namespace {

// The tables a project is filed into from the menus: collections, genres and tags; null for any
// other type.
const FilterTable* filingTable(FilterType type)
{
    // A null result from filterTableOf stays null, and saved searches and status tables are
    // refused as well.
    const FilterTable* table = filterTableOf(type);
    return table && table->id != FilterTableId::SAVED_SEARCHES && !table->isStatus() ? table : nullptr;
}

QString filingAlertTitle(FilterType type)
{
    // Collections and genres have their own title; every other type, tags included, gets the tag
    // wording.
    switch (type) {
    case FilterType::COLLECTIONS:
        return QCoreApplication::translate("MainWindow", "Could not add project to collection");
    case FilterType::GENRES:
        return QCoreApplication::translate("MainWindow", "Could not add project to genre");
    default:
        return QCoreApplication::translate("MainWindow", "Could not add tag to project");
    }
}

} // namespace

ProjectFiling::ProjectFiling(QObject* parent) : QObject(parent)
{}

bool ProjectFiling::associate(FilterType type, long long filterID, long long projectID)
{
    // An id of 0 or below is refused before the table look-up, so nothing is queued and no signal
    // follows.
    if (filterID < 1 || projectID < 1) {
        qCWarning(lcUi).nospace() << "Attempted to associate a project with invalid IDs! " << type
                                  << "-ID:" << filterID << " projectID:" << projectID;
        return false;
    }
    const FilterTable* table = filingTable(type);
    if (!table) {
        qCWarning(lcUi).nospace() << "Attempted to associate project_id:" << projectID
                                  << " with unsupported filter: " << type;
        return false;
    }
    // The callbacks may run after this object is destroyed; the QPointer then reads null and only
    // the logging happens.
    QPointer<ProjectFiling> self(this);
    QueryTask task(FilterStatements::file(*table, filterID, projectID), TaskManager::instance().mainDb, true);
    // The lambdas copy the type and ids, since the caller's arguments are gone by the time the
    // task ends.
    task.callback = [self, type, filterID, projectID](std::shared_ptr<Task>) {
        qCDebug(lcUi).nospace() << "Associated project_id:" << projectID << " with " << type
                                << "-ID:" << filterID;
        if (self)
            emit self->associated(type, filterID, projectID);
    };
    task.sqlErrorCallback = [self, type, filterID, projectID](std::shared_ptr<Task>,
                                                              const DbException& exception) {
        qCCritical(lcUi).nospace() << "Could not associate project with new filter! project_id:" << projectID
                                   << " filterID:" << filterID << " " << type;
        qCCritical(lcUi) << exception;
        // The alert is shown whether or not this object still exists; only the signal depends on
        // it.
        showCriticalError(filingAlertTitle(type), exception);
        if (self)
            emit self->failed(type, filterID, projectID);
    };
    TaskManager::addTask(task, true);
    // True means queued, not stored: the outcome comes only through the signals.
    return true;
}

bool ProjectFiling::disassociate(FilterType type, long long filterID, long long projectID)
{
    if (filterID < 1 || projectID < 1) {
        qCWarning(lcUi).nospace() << "Attempted to disassociate a project with invalid IDs! filterID:"
                                  << filterID << " projectID:" << projectID;
        return false;
    }
    const FilterTable* table = filingTable(type);
    if (!table) {
        qCWarning(lcUi).nospace() << "Attempted to disassociate project_id:" << projectID
                                  << " with unsupported filter: " << type;
        return false;
    }
    QPointer<ProjectFiling> self(this);
    QueryTask task(FilterStatements::unfile(*table, filterID, projectID), TaskManager::instance().mainDb,
                   true);
    task.callback = [self, type, filterID, projectID](std::shared_ptr<Task>) {
        qCDebug(lcUi).nospace() << "Disassociated project_id:" << projectID << " with " << type
                                << "-ID:" << filterID;
        if (self)
            emit self->disassociated(type, filterID, projectID);
    };
    task.sqlErrorCallback = [self, type, filterID, projectID](std::shared_ptr<Task>,
                                                              const DbException& exception) {
        qCCritical(lcUi).nospace() << "Could not disassociate project with new filter! project_id:"
                                   << projectID << " filterID:" << filterID << " " << type;
        qCCritical(lcUi) << exception;
        // No alert here, unlike associate; failed is the only sign to the caller.
        if (self)
            emit self->failed(type, filterID, projectID);
    };
    TaskManager::addTask(task, true);
    return true;
}

} // namespace Vorn
