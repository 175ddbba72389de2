#include "monitor/moveresolution.h"

#include <optional>

#include <QDebug>
#include <QFileInfo>
#include <QList>
#include <QSqlQuery>
#include <QVariant>

#include "core/exception.h"
#include "database/querytask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/eventclassification.h"
#include "monitor/projectmonitor.h"
#include "projects/orvelleplist.h"
#include "projects/packagepath.h"

namespace Vorn {

namespace {

QueryTask mainDbTask(const QString& sql)
{
    return QueryTask(sql, TaskManager::instance().mainDb, true);
}

QString fileNameOf(const QString& packagePath)
{
    return packagePath.mid(packagePath.lastIndexOf(QLatin1Char('/')) + 1);
}

void logMove(const ProjectDetails& oldDetails, const ProjectDetails& newDetails)
{
    qDebug() << "\t From:" << oldDetails.name << " at " << oldDetails.filepath + oldDetails.filename;
    qDebug() << "\t To:  " << newDetails.name << " at " << newDetails.filepath + newDetails.filename;
}

} // namespace

void MoveResolution::queueLookups(ProjectMonitor* monitor)
{
    folderPass(monitor);
    packagePass(monitor);
}

// Expects nothing held; takes the monitor's mutex for the whole pass.
void MoveResolution::folderPass(ProjectMonitor* monitor)
{
    std::scoped_lock lock(monitor->mutex);
    const QPointer<ProjectMonitor> guarded(monitor);
    QList<qint64> resolved;
    for (auto& [fileID, history] : monitor->changedPaths) {
        if (history.isProject)
            continue;
        const std::optional<ChangedPath::Entry> latest = history.getLatestPath();
        if (!latest) {
            qWarning() << "ProjectMonitor: Could not find the latest path for changed directory! Checking "
                          "next paths";
            qDebug() << "\tPossible locations: " << history;
            resolved.append(fileID);
            continue;
        }
        // Until the folder is seen where it is now, the other half of its move may still come.
        if (!latest->exists)
            continue;
        for (const ChangedPath::Entry& prior : history.getPriorPaths()) {
            // Exact, case-sensitive prefix: "/M/Rock" must not catch "/M/Rockabilly" or "/M/rock". The
            // range lets the filepath index find the rows; instr keeps the match exact.
            QueryTask lookup = mainDbTask(
                QStringLiteral(
                    "SELECT project_id, filename, filepath, name, SUFID FROM projects WHERE filepath "
                    ">= '%1' AND filepath < '%1' || char(1114111) AND instr(filepath, '%1') = 1")
                    .arg(escape(prior.path + QLatin1Char('/'))));
            lookup.queryCallback = [guarded, prior, latest = *latest](std::shared_ptr<Task> task, int,
                                                                      QSqlQuery* query) {
                relocateProjectsUnderFolder(guarded, task, query, prior, latest);
            };
            lookup.sqlErrorCallback = [](std::shared_ptr<Task>, const DbException& exception) {
                qCritical() << "Could not select projects matching prior paths for filepath resolution!";
                qCritical() << exception;
            };
            TaskManager::addTask(lookup);
        }
        // Its look-ups are queued: keeping it would only queue them again after every batch.
        resolved.append(fileID);
    }
    for (const qint64 fileID : std::as_const(resolved))
        monitor->changedPaths.erase(fileID);
}

// Expects nothing held; takes the monitor's mutex for the whole pass.
void MoveResolution::packagePass(ProjectMonitor* monitor)
{
    std::scoped_lock lock(monitor->mutex);
    const QPointer<ProjectMonitor> guarded(monitor);
    QList<qint64> resolved;
    for (auto& [fileID, history] : monitor->changedPaths) {
        if (!history.isProject)
            continue;
        const std::optional<ChangedPath::Entry> latest = history.getLatestPath();
        if (!latest) {
            qDebug() << "ProjectMonitor: No latest path found for moved/renamed project! Skipping...";
            qDebug() << history;
            resolved.append(fileID);
            continue;
        }
        const QString latestPackage = EventClassification::packagePathOf(latest->path);
        if (latestPackage.isEmpty()) {
            // Renamed so that it lost its extension: no package is left to follow.
            qWarning() << "ProjectMonitor: Moved/renamed project is no project package any more:"
                       << latest->path << history;
            resolved.append(fileID);
            continue;
        }
        const QList<ChangedPath::Entry> priors = history.getPriorPaths();
        if (priors.isEmpty()) {
            if (latest->exists) {
                // Moved in from outside every root folder: there is no old place to look up.
                qDebug() << "ProjectMonitor: Project moved in from outside the monitored folders: "
                         << latestPackage;
                monitor->directoryChanged(latestPackage, true);
                resolved.append(fileID);
            }
            continue;
        }
        // Its look-ups ran already and nothing new was seen: the history waits for a check to
        // resolve it or for its clock to end it.
        const quint64 newest = history.getNewestEventID();
        if (history.lookedUpThrough == newest)
            continue;
        history.lookedUpThrough = newest;
        for (const ChangedPath::Entry& prior : priors) {
            if (EventClassification::packagePathOf(prior.path).isEmpty()) {
                qDebug() << "ProjectMonitor: Skipping prior location outside any project:" << prior.path;
                continue;
            }
            const ProjectDetails priorDetails = prior.getProjectDetails();
            QueryTask lookup = mainDbTask(
                QStringLiteral(
                    "SELECT project_id, filepath, filename, name, SUFID FROM projects WHERE name='%1' "
                    "AND filename='%2' AND filepath='%3'")
                    .arg(escape(priorDetails.name), escape(priorDetails.filename),
                         escape(priorDetails.filepath)));
            lookup.queryCallback = [guarded, priorDetails, latest = *latest](std::shared_ptr<Task> task,
                                                                             int rowCount, QSqlQuery* query) {
                relocateMovedProject(guarded, task, rowCount, query, priorDetails, latest);
            };
            lookup.sqlErrorCallback = [](std::shared_ptr<Task>, const DbException& exception) {
                qCritical() << "ProjectMonitor: Could not select projects to check for moved/renamed paths!";
                qCritical() << exception;
            };
            TaskManager::addTask(lookup);
        }
    }
    for (const qint64 fileID : std::as_const(resolved))
        monitor->changedPaths.erase(fileID);
}

// GUI thread.
void MoveResolution::relocateProjectsUnderFolder(const QPointer<ProjectMonitor>& monitor,
                                                 const std::shared_ptr<Task>& task, QSqlQuery* query,
                                                 const ChangedPath::Entry& prior,
                                                 const ChangedPath::Entry& latest)
{
    const QString priorFolder = prior.path + QLatin1Char('/');
    const QString latestFolder = latest.path + QLatin1Char('/');
    while (query->next()) {
        bool converted = false;
        const qint64 projectId = query->value(0).toUInt(&converted);
        if (!converted) {
            qCritical()
                << "ProjectMonitor: Project filepath changed but could not convert projectID to Uint! "
                   "Skipping...";
            continue;
        }
        const QString fileName = query->value(1).toString();
        const QString folder = query->value(2).toString();
        const ProjectDetails oldDetails(folder + fileName);

        QString newFolder = folder;
        if (folder.startsWith(priorFolder))
            newFolder = latestFolder + folder.mid(priorFolder.size());
        QString newFileName = oldDetails.filename;
        if (monitor)
            applyPackageRenames(*monitor, oldDetails.filename, newFolder, newFileName);
        const ProjectDetails newDetails(newFolder + newFileName);
        updateMovedProjectRecord(monitor, task, {projectId, query->value(4).toString()}, oldDetails,
                                 newDetails);
    }
}

// GUI thread. A package renamed in the same batch as its folder takes its latest name, and its
// latest folder when that one exists elsewhere.
void MoveResolution::applyPackageRenames(ProjectMonitor& monitor, const QString& oldFileName,
                                         QString& newFolder, QString& newFileName)
{
    std::scoped_lock lock(monitor.mutex);
    for (auto& [fileID, history] : monitor.changedPaths) {
        if (!history.isProject)
            continue;
        for (const ChangedPath::Entry& prior : history.getPriorPaths()) {
            const QString priorPackage = EventClassification::packagePathOf(prior.path);
            if (priorPackage.isEmpty() || fileNameOf(priorPackage) != oldFileName)
                continue;
            const QString latestPackage = EventClassification::packagePathOf(history.getLatestPath()->path);
            if (!latestPackage.isEmpty()) {
                newFileName = fileNameOf(latestPackage);
                const QString latestFolder = latestPackage.chopped(newFileName.size());
                if (latestFolder != newFolder && QFileInfo::exists(latestFolder))
                    newFolder = latestFolder;
            }
            break;
        }
    }
}

// GUI thread.
void MoveResolution::relocateMovedProject(const QPointer<ProjectMonitor>& monitor,
                                          const std::shared_ptr<Task>& task, int rowCount, QSqlQuery* query,
                                          const ProjectDetails& prior, const ChangedPath::Entry& latest)
{
    if (rowCount >= 2) {
        qWarning() << "ProjectMonitor: Detected duplicate project during move/rename update!";
        qDebug() << prior;
    }
    while (query->next()) {
        bool converted = false;
        const qint64 projectId = query->value(0).toUInt(&converted);
        if (!converted) {
            qCritical()
                << "ProjectMonitor: Could not convert projectID to UInt while resolving moved/renamed "
                   "project!";
            return;
        }
        const ProjectDetails oldDetails(query->value(1).toString() + query->value(2).toString());
        updateMovedProjectRecord(monitor, task, {projectId, query->value(4).toString()}, oldDetails,
                                 latest.getProjectDetails());
    }
}

// GUI thread.
void MoveResolution::updateMovedProjectRecord(const QPointer<ProjectMonitor>& monitor,
                                              const std::shared_ptr<Task>& task, const Record& record,
                                              const ProjectDetails& oldDetails,
                                              const ProjectDetails& newDetails)
{
    const qint64 projectId = record.id;
    if (!oldDetails.valid) {
        qWarning() << "ProjectMonitor: Old project details path is invalid!";
        return;
    }
    if (!newDetails.valid) {
        qWarning() << "ProjectMonitor: New project details are invalid!";
        return;
    }
    if (isRecordedPackage(record, oldDetails, newDetails)) {
        qDebug() << "Project was found at prior location: " << oldDetails << " Moving on...";
        removeHistories(monitor, oldDetails, newDetails);
        return;
    }
    if (isSymbolicLink(newDetails.filepath + newDetails.filename)) {
        qDebug() << "ProjectMonitor: A link is no new place for a project:"
                 << newDetails.filepath + newDetails.filename;
        return;
    }
    if (!newDetails.sufid.valid) {
        qDebug() << "Searching for moved/renamed project. Not found at:";
        qDebug() << "\tPrevious: " << oldDetails.name << " at " << oldDetails.filepath + oldDetails.filename;
        qDebug() << "\tPotential:" << newDetails.name << " at " << newDetails.filepath + newDetails.filename;
        return;
    }

    qDebug() << "ProjectMonitor: Found moved/renamed project at: " << newDetails.filepath
             << newDetails.filename;
    removeHistories(monitor, oldDetails, newDetails);
    QueryTask update = mainDbTask(
        QStringLiteral("UPDATE projects SET filename='%1', filepath='%2', name='%3', SUFID='%4' WHERE "
                       "project_id=%5")
            .arg(escape(newDetails.filename), escape(newDetails.filepath), escape(newDetails.name),
                 newDetails.sufid.toString(), QString::number(projectId)));
    update.callback = [monitor, projectId, oldDetails, newDetails](std::shared_ptr<Task>) {
        qDebug() << "Project was moved/renamed!";
        logMove(oldDetails, newDetails);
        // Written once the new place has committed, and not on the GUI thread.
        TaskManager::afterCommit([newDetails, projectId](bool committed) {
            if (committed)
                updateOrvellePlist(newDetails, projectId);
        });
        if (monitor)
            emit monitor->projectsDbModified();
    };
    update.sqlErrorCallback = [oldDetails, newDetails](std::shared_ptr<Task>, const DbException& exception) {
        qCritical() << "ProjectMonitor: Could not move/rename project!";
        logMove(oldDetails, newDetails);
        qCritical() << exception;
    };
    task->addNextTask(update);
}

// GUI thread. Whether the package at the recorded place is still the record's own: the record's
// file identity there and not at the new place, or a marker there that names the record. Another
// package that has taken the name (two names swapped, a copy put back where the original was)
// does not keep the record from following its own package.
bool MoveResolution::isRecordedPackage(const Record& record, const ProjectDetails& oldDetails,
                                       const ProjectDetails& newDetails)
{
    if (!oldDetails.sufid.valid)
        return false;
    if (newDetails.sufid.valid && newDetails.sufid != oldDetails.sufid &&
        newDetails.sufid.toString() == record.sufid)
        return false;
    if (oldDetails.sufid.toString() == record.sufid)
        return true;
    try {
        const std::optional<std::pair<qint64, std::string>> marker = loadOrvellePlistDetails(oldDetails);
        return marker && marker->first == record.id;
    } catch (...) {
        // An unreadable marker names no record.
        return false;
    }
}

// GUI thread.
void MoveResolution::removeHistories(const QPointer<ProjectMonitor>& monitor,
                                     const ProjectDetails& oldDetails, const ProjectDetails& newDetails)
{
    if (!monitor)
        return;
    std::scoped_lock lock(monitor->mutex);
    monitor->changedPaths.erase(static_cast<qint64>(oldDetails.sufid.inode));
    monitor->changedPaths.erase(static_cast<qint64>(newDetails.sufid.inode));
}

} // namespace Vorn
