#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include "monitor/changedpath.h"
#include "projects/projectdetails.h"

class QSqlQuery;

namespace Vorn {

class ProjectMonitor;
class QueryTask;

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

    // A record a look-up found, at the place the catalogue holds for it.
    struct FoundRecord
    {
        Record record;
        QString folder;
        QString fileName;
    };
    // Where a record is to go, as the status reader found the disk: the package at its recorded
    // place, the one at its new place, and whether the new place is a link.
    struct Relocation
    {
        Record record;
        ProjectDetails oldDetails;
        ProjectDetails newDetails;
        bool newPlaceIsLink = false;
    };

    // GUI thread: task callbacks. They read the rows; the places are looked at on the monitor's
    // status reader, and the records follow on the GUI thread, in the order the rows came.
    static void relocateProjectsUnderFolder(const QPointer<ProjectMonitor>& monitor, QSqlQuery* query,
                                            const ChangedPath::Entry& prior, const ChangedPath::Entry& latest,
                                            const std::shared_ptr<void>& inFlight);
    static void relocateMovedProject(const QPointer<ProjectMonitor>& monitor, int rowCount, QSqlQuery* query,
                                     const ProjectDetails& prior, const ChangedPath::Entry& latest,
                                     const std::shared_ptr<void>& inFlight);
    static QList<FoundRecord> readFoundRecords(QSqlQuery* query, int fileNameColumn, int folderColumn);
    // GUI thread: `look` runs on the monitor's status reader, then each relocation it made goes to
    // updateMovedProjectRecord on the GUI thread. Nothing follows once the monitor has gone.
    static void relocateOffGuiThread(const QPointer<ProjectMonitor>& monitor,
                                     std::function<QList<Relocation>(ProjectMonitor&)> look, quint64 seenAt,
                                     const std::shared_ptr<void>& inFlight);
    // The monitor's status reader.
    static Relocation relocationUnderFolder(ProjectMonitor& monitor, const FoundRecord& found,
                                            const QString& priorFolder, const QString& latestFolder);
    static Relocation relocationOfPackage(ProjectMonitor& monitor, const FoundRecord& found,
                                          const ChangedPath::Entry& latest);
    // GUI thread. `seenAt`: the event after which the package was expected at the new details' place.
    static void updateMovedProjectRecord(const QPointer<ProjectMonitor>& monitor,
                                         const Relocation& relocation, quint64 seenAt);
    // GUI thread: the rest of updateMovedProjectRecord once the package at the recorded place is
    // known not to be the record's own. Its statements are queued at the back.
    static void moveRecord(const QPointer<ProjectMonitor>& monitor, const Relocation& relocation,
                           quint64 seenAt);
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
    static void readMarkerThenMove(const QPointer<ProjectMonitor>& monitor, const Relocation& relocation,
                                   quint64 seenAt);
    // The monitor's status reader.
    static void followToRecordedPackage(ProjectMonitor& monitor, const Record& record, const QString& place,
                                        quint64 seenAt, ProjectDetails& newDetails);
    static void applyPackageRenames(ProjectMonitor& monitor, const QString& oldFileName, QString& newFolder,
                                    QString& newFileName);
    static void removeHistories(const QPointer<ProjectMonitor>& monitor, const ProjectDetails& oldDetails,
                                const ProjectDetails& newDetails);
};

} // namespace Vorn
