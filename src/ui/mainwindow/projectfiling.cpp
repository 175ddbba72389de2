#include "projectfiling.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "database/querytask.h"
#include "database/taskmanager.h"

namespace {

QString number(long long value)
{
    return QString::number(value);
}

QString filingAlertTitle(FilterType type)
{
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

// The map rows are inserted only when absent.
QString ProjectFiling::associateStatement(FilterType type, long long filterID, long long projectID)
{
    switch (type) {
    case FilterType::COLLECTIONS:
        return QStringLiteral(
                   "INSERT INTO collections_projects_map SELECT %1, %2 WHERE NOT EXISTS (SELECT 1 FROM "
                   "collections_projects_map WHERE collection_id=%1 AND project_id=%2)")
            .arg(number(filterID), number(projectID));
    case FilterType::GENRES:
        return QStringLiteral("UPDATE projects SET genre_id=%1 WHERE project_id=%2")
            .arg(number(filterID), number(projectID));
    case FilterType::TAGS:
        return QStringLiteral("INSERT INTO project_tag_map SELECT %1, %2 WHERE NOT EXISTS (SELECT 1 FROM "
                              "project_tag_map WHERE project_id=%1 AND tag_id=%2)")
            .arg(number(projectID), number(filterID));
    default:
        return QString();
    }
}

QString ProjectFiling::disassociateStatement(FilterType type, long long filterID, long long projectID)
{
    switch (type) {
    case FilterType::COLLECTIONS:
        return QStringLiteral("DELETE FROM collections_projects_map WHERE collection_id=%1 AND project_id=%2")
            .arg(number(filterID), number(projectID));
    case FilterType::GENRES:
        return QStringLiteral("UPDATE projects SET genre_id=NULL WHERE project_id=%1").arg(number(projectID));
    case FilterType::TAGS:
        return QStringLiteral("DELETE FROM project_tag_map WHERE project_id=%1 AND tag_id=%2")
            .arg(number(projectID), number(filterID));
    default:
        return QString();
    }
}

bool ProjectFiling::associate(FilterType type, long long filterID, long long projectID)
{
    if (filterID < 1 || projectID < 1) {
        qWarning().nospace() << "Attempted to associate a project with invalid IDs! " << type
                             << "-ID:" << filterID << " projectID:" << projectID;
        return false;
    }
    const QString statement = associateStatement(type, filterID, projectID);
    if (statement.isEmpty()) {
        qWarning().nospace() << "Attempted to associate project_id:" << projectID
                             << " with unsupported filter: " << type;
        return false;
    }
    QPointer<ProjectFiling> self(this);
    Vorn::QueryTask task(statement, Vorn::TaskManager::instance().mainDb, true);
    task.callback = [self, type, filterID, projectID](std::shared_ptr<Vorn::Task>) {
        qDebug().nospace() << "Associated project_id:" << projectID << " with " << type << "-ID:" << filterID;
        if (self)
            emit self->associated(type, filterID, projectID);
    };
    task.sqlErrorCallback = [self, type, filterID, projectID](std::shared_ptr<Vorn::Task>,
                                                              const Vorn::DbException& exception) {
        qCritical().nospace() << "Could not associate project with new filter! project_id:" << projectID
                              << " filterID:" << filterID << " " << type;
        qCritical() << exception;
        showCriticalError(filingAlertTitle(type), exception);
        if (self)
            emit self->failed(type, filterID, projectID);
    };
    Vorn::TaskManager::addTask(task, true);
    return true;
}

bool ProjectFiling::disassociate(FilterType type, long long filterID, long long projectID)
{
    if (filterID < 1 || projectID < 1) {
        qWarning().nospace() << "Attempted to disassociate a project with invalid IDs! filterID:" << filterID
                             << " projectID:" << projectID;
        return false;
    }
    const QString statement = disassociateStatement(type, filterID, projectID);
    if (statement.isEmpty()) {
        qWarning().nospace() << "Attempted to disassociate project_id:" << projectID
                             << " with unsupported filter: " << type;
        return false;
    }
    QPointer<ProjectFiling> self(this);
    Vorn::QueryTask task(statement, Vorn::TaskManager::instance().mainDb, true);
    task.callback = [self, type, filterID, projectID](std::shared_ptr<Vorn::Task>) {
        qDebug().nospace() << "Disassociated project_id:" << projectID << " with " << type
                           << "-ID:" << filterID;
        if (self)
            emit self->disassociated(type, filterID, projectID);
    };
    task.sqlErrorCallback = [self, type, filterID, projectID](std::shared_ptr<Vorn::Task>,
                                                              const Vorn::DbException& exception) {
        qCritical().nospace() << "Could not disassociate project with new filter! project_id:" << projectID
                              << " filterID:" << filterID << " " << type;
        qCritical() << exception;
        if (self)
            emit self->failed(type, filterID, projectID);
    };
    Vorn::TaskManager::addTask(task, true);
    return true;
}
