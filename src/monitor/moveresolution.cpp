#include "monitor/moveresolution.h"

#include <algorithm>
#include <optional>

#include <QDebug>
#include <QFileInfo>
#include <QList>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "core/exception.h"
#include "core/threadcheck.h"
#include "database/guihandoff.h"
#include "database/querytask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/eventclassification.h"
#include "monitor/monitorlogging.h"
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
    qCDebug(lcMonitor) << "\t From:" << oldDetails.name << " at "
                       << oldDetails.filepath + oldDetails.filename;
    qCDebug(lcMonitor) << "\t To:  " << newDetails.name << " at "
                       << newDetails.filepath + newDetails.filename;
}

} // namespace

void MoveResolution::queueLookups(ProjectMonitor* monitor)
{
    ORVELLE_ASSERT_HELD(monitor->mutex);
    folderPass(monitor);
    packagePass(monitor);
}

// Expects the monitor's mutex held, as queueLookups does; takes it again (it is recursive) for the
// whole pass.
void MoveResolution::folderPass(ProjectMonitor* monitor)
{
    ORVELLE_ASSERT_HELD(monitor->mutex);
    std::scoped_lock lock(monitor->mutex);
    const QPointer<ProjectMonitor> guarded(monitor);
    QList<qint64> resolved;
    for (auto& [fileId, history] : monitor->changedPaths) {
        if (history.isProject)
            continue;
        const std::optional<ChangedPath::Entry> latest = history.getLatestPath();
        if (!latest) {
            qCWarning(lcMonitor) << "Could not find the latest path for changed directory! Checking "
                                    "next paths";
            qCDebug(lcMonitor) << "\tPossible locations: " << history;
            resolved.append(fileId);
            continue;
        }
        // Until the folder is seen where it is now, the other half of its move may still come;
        // should it have moved on instead, it is left unresolved for the quiet-time search.
        if (!latest->exists) {
            monitor->noteUnresolved(latest->path, latest->eventID);
            continue;
        }
        for (const ChangedPath::Entry& prior : history.getPriorPaths()) {
            // Exact, case-sensitive prefix: "/M/Rock" must not catch "/M/Rockabilly" or "/M/rock". The
            // range lets the filepath index find the rows; instr keeps the match exact.
            QueryTask lookup = mainDbTask(
                QStringLiteral("SELECT project_id, filename, filepath, name, SUFID, birth_time FROM projects "
                               "WHERE filepath "
                               ">= '%1' AND filepath < '%1' || char(1114111) AND instr(filepath, '%1') = 1")
                    .arg(escape(prior.path + QLatin1Char('/'))));
            lookup.queryCallback = [guarded, prior, latest = *latest, inFlight = monitor->resolutionToken()](
                                       std::shared_ptr<Task>, int, QSqlQuery* query) {
                relocateProjectsUnderFolder(guarded, query, prior, latest, inFlight);
            };
            lookup.sqlErrorCallback = [](std::shared_ptr<Task>, const DbException& exception) {
                qCCritical(lcMonitor)
                    << "Could not select projects matching prior paths for filepath resolution!";
                qCCritical(lcMonitor) << exception;
            };
            TaskManager::addTask(lookup);
        }
        // A history keyed by a reused inode can mix two folders, leaving the records of the folder
        // that moved where they were: the folder is also left unresolved, and the quiet-time search
        // finds each package in it by its own identity.
        monitor->noteUnresolved(latest->path, latest->eventID);
        // Its look-ups are queued: keeping it would only queue them again after every batch.
        resolved.append(fileId);
    }
    for (const qint64 fileId : std::as_const(resolved))
        monitor->changedPaths.erase(fileId);
}

// Expects the monitor's mutex held, as queueLookups does; takes it again (it is recursive) for the
// whole pass.
void MoveResolution::packagePass(ProjectMonitor* monitor)
{
    ORVELLE_ASSERT_HELD(monitor->mutex);
    std::scoped_lock lock(monitor->mutex);
    const QPointer<ProjectMonitor> guarded(monitor);
    QList<qint64> resolved;
    for (auto& [fileId, history] : monitor->changedPaths) {
        if (!history.isProject)
            continue;
        const std::optional<ChangedPath::Entry> latest = history.getLatestPath();
        if (!latest) {
            qCDebug(lcMonitor) << "No latest path found for moved/renamed project! Skipping...";
            qCDebug(lcMonitor) << history;
            resolved.append(fileId);
            continue;
        }
        const QString latestPackage = EventClassification::packagePathOf(latest->path);
        if (latestPackage.isEmpty()) {
            // Renamed so that it lost its extension: no package is left to follow.
            qCWarning(lcMonitor) << "Moved/renamed project is no project package any more:" << latest->path
                                 << history;
            resolved.append(fileId);
            continue;
        }
        const QList<ChangedPath::Entry> priors = history.getPriorPaths();
        if (priors.isEmpty()) {
            if (latest->exists) {
                // Moved in from outside every root folder: there is no old place to look up.
                qCDebug(lcMonitor) << "Project moved in from outside the monitored folders: "
                                   << latestPackage;
                monitor->checkChanged(latestPackage, true, latest->eventID);
                resolved.append(fileId);
            } else {
                monitor->noteUnresolved(latestPackage, latest->eventID);
            }
            continue;
        }
        // Its look-ups ran already and nothing new was seen: the history waits for a check to
        // resolve it or for its clock to end it.
        const quint64 newest = history.getNewestEventID();
        if (history.lookedUpThrough == newest)
            continue;
        history.lookedUpThrough = newest;
        // A package without a record (a copy renamed at once), or one that moved on: whatever the
        // look-ups leave, the check of its latest place in the quiet-time search settles, at the cost
        // of a read when they resolved it.
        monitor->noteUnresolved(latestPackage, latest->eventID);
        for (const ChangedPath::Entry& prior : priors) {
            if (EventClassification::packagePathOf(prior.path).isEmpty()) {
                qCDebug(lcMonitor) << "Skipping prior location outside any project:" << prior.path;
                continue;
            }
            const ProjectDetails priorDetails = prior.getProjectDetails();
            QueryTask lookup = mainDbTask(
                QStringLiteral(
                    "SELECT project_id, filepath, filename, name, SUFID, birth_time FROM projects WHERE "
                    "name='%1' "
                    "AND filename='%2' AND filepath='%3'")
                    .arg(escape(priorDetails.name), escape(priorDetails.filename),
                         escape(priorDetails.filepath)));
            lookup.queryCallback = [guarded, priorDetails, latest = *latest,
                                    inFlight = monitor->resolutionToken()](std::shared_ptr<Task>,
                                                                           int rowCount, QSqlQuery* query) {
                relocateMovedProject(guarded, rowCount, query, priorDetails, latest, inFlight);
            };
            lookup.sqlErrorCallback = [](std::shared_ptr<Task>, const DbException& exception) {
                qCCritical(lcMonitor) << "Could not select projects to check for moved/renamed paths!";
                qCCritical(lcMonitor) << exception;
            };
            TaskManager::addTask(lookup);
        }
    }
    for (const qint64 fileId : std::as_const(resolved))
        monitor->changedPaths.erase(fileId);
}

// GUI thread.
void MoveResolution::relocateProjectsUnderFolder(const QPointer<ProjectMonitor>& monitor, QSqlQuery* query,
                                                 const ChangedPath::Entry& prior,
                                                 const ChangedPath::Entry& latest,
                                                 const std::shared_ptr<void>& inFlight)
{
    ORVELLE_ASSERT_GUI_THREAD();
    const QList<FoundRecord> found = readFoundRecords(query, 1, 2);
    if (found.isEmpty())
        return;
    const QString priorFolder = prior.path + QLatin1Char('/');
    const QString latestFolder = latest.path + QLatin1Char('/');
    relocateOffGuiThread(
        monitor,
        [found, priorFolder, latestFolder](ProjectMonitor& owner) {
            QList<Relocation> relocations;
            for (const FoundRecord& record : found)
                relocations.append(relocationUnderFolder(owner, record, priorFolder, latestFolder));
            return relocations;
        },
        latest.eventID, inFlight);
}

// GUI thread. The rows of a look-up, from its first column on: the id, then the file name and the
// folder at the given columns, the SUFID and the birth time in the columns 4 and 5.
QList<MoveResolution::FoundRecord> MoveResolution::readFoundRecords(QSqlQuery* query, int fileNameColumn,
                                                                    int folderColumn)
{
    ORVELLE_ASSERT_GUI_THREAD();
    QList<FoundRecord> found;
    while (query->next()) {
        bool converted = false;
        const qint64 projectId = query->value(0).toLongLong(&converted);
        if (!converted) {
            qCCritical(lcMonitor) << "Could not convert projectID while resolving moved/renamed projects! "
                                     "Skipping...";
            continue;
        }
        found.append({Record{projectId, query->value(4).toString(), query->value(5).toULongLong()},
                      query->value(folderColumn).toString(), query->value(fileNameColumn).toString()});
    }
    return found;
}

void MoveResolution::relocateOffGuiThread(const QPointer<ProjectMonitor>& monitor,
                                          std::function<QList<Relocation>(ProjectMonitor&)> look,
                                          quint64 seenAt, const std::shared_ptr<void>& inFlight)
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (!monitor)
        return;
    // The status reader goes before the rest of the monitor: it may use the monitor it belongs to.
    // The look-up's token goes with the look, so no quiet-time search starts before the move is done.
    ProjectMonitor* const owner = monitor.data();
    owner->m_statusReader.start(
        [monitor, owner, look = std::move(look), seenAt, inFlight, expected = TaskManager::expectWork()] {
            const QList<Relocation> relocations = look(*owner);
            GuiHandOff::post([monitor, relocations, seenAt, inFlight] {
                if (!monitor)
                    return;
                for (const Relocation& relocation : relocations)
                    updateMovedProjectRecord(monitor, relocation, seenAt);
            });
        });
}

// Status reader. Where a record below the folder that moved from `priorFolder` to `latestFolder`
// goes.
MoveResolution::Relocation MoveResolution::relocationUnderFolder(ProjectMonitor& monitor,
                                                                 const FoundRecord& found,
                                                                 const QString& priorFolder,
                                                                 const QString& latestFolder)
{
    ORVELLE_CHECK_THREAD(monitor.m_statusReader.isPoolThread(), "on the monitor's status reader");
    Relocation relocation{found.record, ProjectDetails(found.folder + found.fileName), {}, false};
    QString newFolder = found.folder;
    if (found.folder.startsWith(priorFolder))
        newFolder = latestFolder + found.folder.mid(priorFolder.size());
    QString newFileName = relocation.oldDetails.filename;
    applyPackageRenames(monitor, relocation.oldDetails.filename, newFolder, newFileName);
    relocation.newDetails = ProjectDetails(newFolder + newFileName);
    // A folder below, or the package itself, renamed in a batch of its own: the moves seen lately
    // lead to it, when the package found there is the record's own.
    if (relocation.newDetails.valid && !relocation.newDetails.sufid.valid)
        followToRecordedPackage(monitor, found.record, found.folder + found.fileName, 0,
                                relocation.newDetails);
    relocation.newPlaceIsLink =
        isSymbolicLink(relocation.newDetails.filepath + relocation.newDetails.filename);
    return relocation;
}

// Status reader. A package renamed in the same batch as its folder takes its latest name, and its
// latest folder when that one exists elsewhere.
void MoveResolution::applyPackageRenames(ProjectMonitor& monitor, const QString& oldFileName,
                                         QString& newFolder, QString& newFileName)
{
    ORVELLE_CHECK_THREAD(monitor.m_statusReader.isPoolThread(), "on the monitor's status reader");
    // The latest places of the packages once named so; their folders are looked at without the
    // lock, which a batch holds throughout.
    QStringList latestPackages;
    {
        std::scoped_lock lock(monitor.mutex);
        for (auto& [fileId, history] : monitor.changedPaths) {
            if (!history.isProject)
                continue;
            for (const ChangedPath::Entry& prior : history.getPriorPaths()) {
                const QString priorPackage = EventClassification::packagePathOf(prior.path);
                if (priorPackage.isEmpty() || fileNameOf(priorPackage) != oldFileName)
                    continue;
                latestPackages.append(EventClassification::packagePathOf(history.getLatestPath()->path));
                break;
            }
        }
    }
    for (const QString& latestPackage : std::as_const(latestPackages)) {
        if (latestPackage.isEmpty())
            continue;
        newFileName = fileNameOf(latestPackage);
        const QString latestFolder = latestPackage.chopped(newFileName.size());
        if (latestFolder != newFolder && QFileInfo::exists(latestFolder))
            newFolder = latestFolder;
    }
}

// GUI thread.
void MoveResolution::relocateMovedProject(const QPointer<ProjectMonitor>& monitor, int rowCount,
                                          QSqlQuery* query, const ProjectDetails& prior,
                                          const ChangedPath::Entry& latest,
                                          const std::shared_ptr<void>& inFlight)
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (rowCount >= 2) {
        qCWarning(lcMonitor) << "Detected duplicate project during move/rename update!";
        qCDebug(lcMonitor) << prior;
    }
    const QList<FoundRecord> found = readFoundRecords(query, 2, 1);
    if (found.isEmpty())
        return;
    relocateOffGuiThread(
        monitor,
        [found, latest](ProjectMonitor& owner) {
            QList<Relocation> relocations;
            for (const FoundRecord& record : found)
                relocations.append(relocationOfPackage(owner, record, latest));
            return relocations;
        },
        latest.eventID, inFlight);
}

// Status reader.
MoveResolution::Relocation MoveResolution::relocationOfPackage(ProjectMonitor& monitor,
                                                               const FoundRecord& found,
                                                               const ChangedPath::Entry& latest)
{
    ORVELLE_CHECK_THREAD(monitor.m_statusReader.isPoolThread(), "on the monitor's status reader");
    Relocation relocation{found.record, ProjectDetails(found.folder + found.fileName),
                          ProjectDetails(latest.path), false};
    // Moved on again, or a folder above it was, in a later batch.
    if (!relocation.newDetails.sufid.valid)
        followToRecordedPackage(monitor, found.record, latest.path, latest.eventID, relocation.newDetails);
    relocation.newPlaceIsLink =
        isSymbolicLink(relocation.newDetails.filepath + relocation.newDetails.filename);
    return relocation;
}

// Status reader. Follows `place` (as it was after the event `seenAt`) through the moves seen
// lately; takes where it leads when the package there is the record's own (its file identity),
// which also keeps a move of something else once at that place from leading the record astray.
void MoveResolution::followToRecordedPackage(ProjectMonitor& monitor, const Record& record,
                                             const QString& place, quint64 seenAt, ProjectDetails& newDetails)
{
    ORVELLE_CHECK_THREAD(monitor.m_statusReader.isPoolThread(), "on the monitor's status reader");
    const std::optional<QString> followed = monitor.followMoves(place, seenAt);
    if (!followed || *followed == place)
        return;
    ProjectDetails found(*followed);
    if (found.valid && found.sufid.valid && found.sufid.toString() == record.sufid)
        newDetails = found;
}

// GUI thread.
void MoveResolution::updateMovedProjectRecord(const QPointer<ProjectMonitor>& monitor,
                                              const Relocation& relocation, quint64 seenAt)
{
    ORVELLE_ASSERT_GUI_THREAD();
    const ProjectDetails& oldDetails = relocation.oldDetails;
    const ProjectDetails& newDetails = relocation.newDetails;
    if (!oldDetails.valid) {
        qCWarning(lcMonitor) << "Old project details path is invalid!";
        return;
    }
    if (!newDetails.valid) {
        qCWarning(lcMonitor) << "New project details are invalid!";
        return;
    }
    switch (recordedPackage(relocation.record, oldDetails, newDetails)) {
    case RecordedPlace::OWN:
        qCDebug(lcMonitor) << "Project was found at prior location: " << oldDetails << " Moving on...";
        removeHistories(monitor, oldDetails, newDetails);
        return;
    case RecordedPlace::MARKER_TELLS:
        readMarkerThenMove(monitor, relocation, seenAt);
        return;
    case RecordedPlace::NOT_OWN:
        break;
    }
    moveRecord(monitor, relocation, seenAt);
}

void MoveResolution::readMarkerThenMove(const QPointer<ProjectMonitor>& monitor, const Relocation& relocation,
                                        quint64 seenAt)
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (!monitor)
        return;
    // The look-up's token goes with the read: no quiet-time search starts before the move is done.
    monitor->m_packageReaders.start([monitor, relocation, seenAt, inFlight = monitor->resolutionToken(),
                                     expected = TaskManager::expectWork()] {
        bool namesRecord = false;
        try {
            const std::optional<std::pair<qint64, std::string>> marker =
                loadOrvellePlistDetails(relocation.oldDetails);
            namesRecord = marker && marker->first == relocation.record.id;
        } catch (...) {
            // An unreadable marker names no record.
        }
        GuiHandOff::post([monitor, relocation, seenAt, namesRecord, inFlight] {
            if (!namesRecord) {
                moveRecord(monitor, relocation, seenAt);
                return;
            }
            qCDebug(lcMonitor) << "Project was found at prior location: " << relocation.oldDetails
                               << " Moving on...";
            removeHistories(monitor, relocation.oldDetails, relocation.newDetails);
        });
    });
}

void MoveResolution::moveRecord(const QPointer<ProjectMonitor>& monitor, const Relocation& relocation,
                                quint64 seenAt)
{
    ORVELLE_ASSERT_GUI_THREAD();
    const Record& record = relocation.record;
    const ProjectDetails& oldDetails = relocation.oldDetails;
    const ProjectDetails& newDetails = relocation.newDetails;
    const qint64 projectId = record.id;
    if (relocation.newPlaceIsLink) {
        qCDebug(lcMonitor) << "A link is no new place for a project:"
                           << newDetails.filepath + newDetails.filename;
        return;
    }
    if (!newDetails.sufid.valid) {
        qCDebug(lcMonitor) << "Searching for moved/renamed project. Not found at:";
        qCDebug(lcMonitor) << "\tPrevious: " << oldDetails.name << " at "
                           << oldDetails.filepath + oldDetails.filename;
        qCDebug(lcMonitor) << "\tPotential:" << newDetails.name << " at "
                           << newDetails.filepath + newDetails.filename;
        // Moved on again, or its folder did: left unresolved, for the quiet-time search.
        if (monitor)
            monitor->noteUnresolved(newDetails.filepath + newDetails.filename, seenAt);
        return;
    }

    if (newDetails.sufid.toString() != record.sufid) {
        // Another package is at the new place (one put in place of the record's own, which was
        // removed or moved elsewhere): the record never takes its identity. Its check settles it.
        qCDebug(lcMonitor) << "Another project is at the new place of project_id" << projectId << ":"
                           << newDetails.filepath + newDetails.filename;
        if (monitor)
            monitor->noteUnresolved(newDetails.filepath + newDetails.filename, seenAt);
        return;
    }
    if (record.birth == 0 || record.birth != newDetails.sufid.birth) {
        // The same device and inode, but the birth time does not vouch for the record's own package:
        // another one may have been given the number of one removed (a history of that number can
        // hold both). The package's check decides by what an inode number cannot reuse.
        qCDebug(lcMonitor) << "The birth time of the project at the new place of project_id" << projectId
                           << "does not confirm it; checked instead:"
                           << newDetails.filepath + newDetails.filename;
        if (monitor)
            monitor->noteUnresolved(newDetails.filepath + newDetails.filename, seenAt);
        return;
    }

    qCDebug(lcMonitor) << "Found moved/renamed project at: " << newDetails.filepath << newDetails.filename;
    removeHistories(monitor, oldDetails, newDetails);
    QueryTask update = mainDbTask(
        QStringLiteral("UPDATE projects SET filename='%1', filepath='%2', name='%3', SUFID='%4' WHERE "
                       "project_id=%5")
            .arg(escape(newDetails.filename), escape(newDetails.filepath), escape(newDetails.name),
                 newDetails.sufid.toString(), QString::number(projectId)));
    update.callback = [monitor, projectId, oldDetails, newDetails, seenAt](std::shared_ptr<Task>) {
        qCDebug(lcMonitor) << "Project was moved/renamed!";
        logMove(oldDetails, newDetails);
        // Written once the new place has committed, and not on the GUI thread.
        TaskManager::afterCommit([monitor, newDetails, projectId, seenAt](bool committed) {
            if (!committed || updateOrvellePlist(newDetails, projectId))
                return;
            // Moved on before its marker could follow: left unresolved, for the quiet-time search.
            GuiHandOff::post([monitor, path = newDetails.filepath + newDetails.filename, seenAt] {
                if (monitor)
                    monitor->noteUnresolved(path, seenAt);
            });
        });
        if (monitor)
            emit monitor->projectsDbModified();
    };
    update.sqlErrorCallback = [oldDetails, newDetails](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor) << "Could not move/rename project!";
        logMove(oldDetails, newDetails);
        qCCritical(lcMonitor) << exception;
    };
    QueryTask lookup = replacedLookup(monitor, projectId, newDetails, seenAt);
    update.addNextTask(lookup);
    TaskManager::addTask(update);
}

// GUI thread. Another record at the place a record moved to is that of a package removed or
// replaced there: the place is left unresolved, and its check in the quiet-time search settles
// which record stays.
QueryTask MoveResolution::replacedLookup(const QPointer<ProjectMonitor>& monitor, qint64 projectId,
                                         const ProjectDetails& newDetails, quint64 seenAt)
{
    ORVELLE_ASSERT_GUI_THREAD();
    QueryTask lookup = mainDbTask(QStringLiteral(
        "SELECT project_id FROM projects WHERE filepath=? AND filename=? AND project_id<>? LIMIT 1"));
    lookup.boundValues = {newDetails.filepath, newDetails.filename, projectId};
    lookup.queryCallback = [monitor, place = newDetails.filepath + newDetails.filename,
                            seenAt](std::shared_ptr<Task>, int, QSqlQuery*) {
        if (monitor)
            monitor->noteUnresolved(place, seenAt);
    };
    lookup.sqlErrorCallback = [](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor) << "Could not look for other records at a moved project's place!";
        qCCritical(lcMonitor) << exception;
    };
    return lookup;
}

// Whether the package at the recorded place is still the record's own: the record's file identity
// there and not at the new place, or a marker there that names the record (read by the caller, off
// the GUI thread). Another package that has taken the name (two names swapped, a copy put back
// where the original was) does not keep the record from following its own package.
MoveResolution::RecordedPlace MoveResolution::recordedPackage(const Record& record,
                                                              const ProjectDetails& oldDetails,
                                                              const ProjectDetails& newDetails)
{
    if (!oldDetails.sufid.valid)
        return RecordedPlace::NOT_OWN;
    if (newDetails.sufid.valid && newDetails.sufid != oldDetails.sufid &&
        newDetails.sufid.toString() == record.sufid)
        return RecordedPlace::NOT_OWN;
    if (oldDetails.sufid.toString() == record.sufid)
        return RecordedPlace::OWN;
    return RecordedPlace::MARKER_TELLS;
}

// GUI thread.
void MoveResolution::removeHistories(const QPointer<ProjectMonitor>& monitor,
                                     const ProjectDetails& oldDetails, const ProjectDetails& newDetails)
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (!monitor)
        return;
    monitor->forgetHistory(static_cast<qint64>(oldDetails.sufid.inode), oldDetails.sufid.birth);
    monitor->forgetHistory(static_cast<qint64>(newDetails.sufid.inode), newDetails.sufid.birth);
}

} // namespace Vorn
