#pragma once

#include <memory>

#include <QPointer>
#include <QString>
#include <QtGlobal>

#include "monitor/changedpath.h"
#include "projects/projectdetails.h"

class QSqlQuery;

namespace Vorn {

class ProjectMonitor;
class QueryTask;
class Task;

// Turns the monitor's rename histories into record updates: every record under a moved folder, and
// the record of a moved package, gets its new place. A record is rewritten only when its package is
// not at the recorded place any more (gone, or another package has taken its name) and present at
// the new one; its marker file follows.
class MoveResolution
{
public:
    // Stream delivery thread, with the monitor's mutex held: queues the look-ups of both passes.
    static void queueLookups(ProjectMonitor* monitor);

private:
    // A record as the look-ups read it.
    struct Record
    {
        qint64 id = 0;
        QString sufid;
        // Of its package folder; 0 where not kept.
        quint64 birth = 0;
    };

    static void folderPass(ProjectMonitor* monitor);
    static void packagePass(ProjectMonitor* monitor);

    // GUI thread: task callbacks.
    static void relocateProjectsUnderFolder(const QPointer<ProjectMonitor>& monitor,
                                            const std::shared_ptr<Task>& task, QSqlQuery* query,
                                            const ChangedPath::Entry& prior,
                                            const ChangedPath::Entry& latest);
    static void relocateMovedProject(const QPointer<ProjectMonitor>& monitor,
                                     const std::shared_ptr<Task>& task, int rowCount, QSqlQuery* query,
                                     const ProjectDetails& prior, const ChangedPath::Entry& latest);
    // `seenAt`: the event after which the package was expected at the new details' place.
    static void updateMovedProjectRecord(const QPointer<ProjectMonitor>& monitor,
                                         const std::shared_ptr<Task>& task, const Record& record,
                                         const ProjectDetails& oldDetails, const ProjectDetails& newDetails,
                                         quint64 seenAt);
    // GUI thread: the rest of updateMovedProjectRecord once the package at the recorded place is
    // known not to be the record's own. Its statements follow `task`, or, when null, are queued.
    static void moveRecord(const QPointer<ProjectMonitor>& monitor, const std::shared_ptr<Task>& task,
                           const Record& record, const ProjectDetails& oldDetails,
                           const ProjectDetails& newDetails, quint64 seenAt);
    // GUI thread.
    static QueryTask replacedLookup(const QPointer<ProjectMonitor>& monitor, qint64 projectId,
                                    const ProjectDetails& newDetails, quint64 seenAt);
    // Any thread; no I/O. Whether the package at the recorded place is the record's own, or only
    // its marker can tell.
    enum class RecordedPlace
    {
        OWN,
        NOT_OWN,
        MARKER_TELLS,
    };
    static RecordedPlace recordedPackage(const Record& record, const ProjectDetails& oldDetails,
                                         const ProjectDetails& newDetails);
    // GUI thread: the marker at the recorded place is read on a package reader, and the record
    // follows its package (moveRecord) unless it names the record.
    static void readMarkerThenMove(const QPointer<ProjectMonitor>& monitor, const Record& record,
                                   const ProjectDetails& oldDetails, const ProjectDetails& newDetails,
                                   quint64 seenAt);
    static void followToRecordedPackage(ProjectMonitor& monitor, const Record& record, const QString& place,
                                        quint64 seenAt, ProjectDetails& newDetails);

    static void applyPackageRenames(ProjectMonitor& monitor, const QString& oldFileName, QString& newFolder,
                                    QString& newFileName);
    static void removeHistories(const QPointer<ProjectMonitor>& monitor, const ProjectDetails& oldDetails,
                                const ProjectDetails& newDetails);
};

} // namespace Vorn
