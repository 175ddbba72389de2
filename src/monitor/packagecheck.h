#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QList>
#include <QPointer>
#include <QtGlobal>

#include "monitor/appliedevents.h"
#include "monitor/projectrecords.h"
#include "projects/projectdetails.h"

class QSqlQuery;

namespace Vorn {

class ProjectMonitor;
class QueryRows;
class Task;

// The check of one package against the catalogue: found by SUFID, else by the SUFID in its marker
// file, else by folder and file name; then its record is updated or a new one inserted.
//
// The package is read first, on one of the monitor's reader threads (its two property lists and its
// marker), so the GUI thread does no package I/O. Every later step is a task callback holding a
// shared reference to the check: the look-up by SUFID, the INSERT and the UPDATE call theirs on the
// queue's worker, so a package costs no wait for the GUI thread; the rarer look-ups by marker and
// location call theirs on the GUI thread. Whatever takes the monitor's mutex (the end of the check,
// the removal of a rename history) runs on the GUI thread. The marker is written on a file-writer
// thread once the record has committed, and the check ends after it. A package whose record, file identity
// and marker already agree costs no write at all. The check ends exactly once: at the step that ends it, or,
// should the last reference go without that (work discarded by the queue), when it is destroyed; the package
// then leaves the monitor's set of packages being checked.
class PackageCheck : public std::enable_shared_from_this<PackageCheck>
{
public:
    // Caller's thread, with the monitor's mutex held: hands the read and the look-up by SUFID to a
    // reader thread. Throws when it cannot; the caller then ends the check. `seenAt`: the event
    // after which the package was at the details' place; a package that leaves it while checked is
    // left unresolved, for the quiet-time search.
    static void start(ProjectMonitor* monitor, const ProjectDetails& details, bool emitEvents, quint64 seenAt,
                      bool mayDefer, bool genreFromDir);

private:
    // Only start() makes a check; the key lets it do so in one allocation with its count.
    struct Key
    {
        explicit Key() = default;
    };

public:
    PackageCheck(Key, ProjectMonitor* owner, ProjectDetails package, bool announce, bool genreFromFolder,
                 quint64 seenAfter, bool deferCopies);
    // Any thread: the last reference goes wherever the last step ran.
    ~PackageCheck();
    PackageCheck(const PackageCheck&) = delete;
    PackageCheck& operator=(const PackageCheck&) = delete;

private:
    using Marker = std::pair<qint64, std::string>;

    // Package reader: reads the package, then queues the look-up by SUFID.
    void readPackageThenLookUp();
    void queueSufidLookup();
    // SQL worker (the look-up by SUFID calls back there).
    bool agreesWithRecord(qint64 projectId, bool recordHoldsValues) const;
    // Whether the record found by the package's file identity is the package's own.
    enum class RecordIdentity
    {
        OWN,
        NOT_OWN, // another package, removed, had the same device and inode
        UNSURE,  // nothing that an inode number cannot reuse tells
    };
    // Any thread.
    quint64 packageBirth() const;
    // SQL worker.
    RecordIdentity identityOf(qint64 projectId, quint64 recordedBirth) const;
    // GUI thread.
    void settleIdentity(qint64 projectId, const QString& recordedPlace, bool othersAtPlace, bool refuted);
    // SQL worker or GUI thread: the thread of the look-up that led here (the look-up by SUFID calls
    // back on the worker, the later look-ups on the GUI thread).
    void queueReplacedLookup(const std::shared_ptr<Task>& task);
    // GUI thread.
    void removeReplacedRecords(const std::shared_ptr<Task>& task, const QList<qint64>& replaced);
    // File writer, once the record committed and its marker was written.
    void finishAfterMarker(qint64 projectId, bool committed, std::optional<bool> inPlace);
    // Any thread; reads the package's file status.
    bool isStillInPlace() const;
    // SQL worker.
    void updateKnownProject(const std::shared_ptr<Task>& task, QueryRows* rows);
    // SQL worker (no record has the package's SUFID) or GUI thread (the record found by it gave up
    // the identity, settleIdentity).
    void checkProjectMarker(const std::shared_ptr<Task>& task);
    // SQL worker or GUI thread, as checkProjectMarker.
    void queueMarkerLookup();
    // What the status reader found for a record a look-up returned: at the place the record names
    // (by marker), or at the package's own place (by place).
    struct PlaceLook
    {
        qint64 projectId = 0;
        // The record's place: its folder and file name as the catalogue holds them.
        QString folder;
        QString fileName;
        QString recordedSufid;
        ProjectDetails stored;
        bool livesOn = false;
        bool movedOut = false;
        bool markedMovedAway = false;
    };
    // GUI thread, from here to readMatchedId: the look-ups by marker and by place call back there.
    // A look-up's row is decided by what the status reader found for it: the reader looks, and the
    // look-up runs again and decides, unless its row has changed since.
    void resolveMarkerMatch(const std::shared_ptr<Task>& task, QSqlQuery* query);
    void decideMarkerMatch(const std::shared_ptr<Task>& task, const PlaceLook& look);
    std::optional<PlaceLook> takePlaceLook(const PlaceLook& row);
    void lookOffGuiThread(PlaceLook look, bool byMarker);
    // The monitor's status reader.
    void lookAtRecordedPlace(PlaceLook& look, bool byMarker) const;
    bool markedPackageMovedAway() const;
    bool recordedPackageMovedOut(const QString& recordedSufid) const;
    bool recordedPackageLivesOn(const QString& recordedPlace, const QString& recordedSufid) const;
    bool onStatusReader() const;
    // Any thread.
    bool mayBeACopy() const;
    // GUI thread.
    void deferToQuiet();
    void lookUpFollowedRecord(const std::shared_ptr<Task>& task);
    // Chained to `task`, or, when null, queued at the back.
    void lookupByLocation(const std::shared_ptr<Task>& task);
    void useLocationMatch(const std::shared_ptr<Task>& task, QSqlQuery* query);
    std::optional<qint64> readMatchedId(QSqlQuery* query);
    // SQL worker.
    static void queueDuplicateLookup(const std::shared_ptr<Task>& task, qint64 firstId, qint64 secondId);
    // GUI thread.
    static void recordPossibleDuplicate(const std::shared_ptr<Task>& task, qint64 firstId, qint64 secondId);
    // SQL worker or GUI thread: the thread of the look-up that led here.
    void insertNewProject(const std::shared_ptr<Task>& task);
    void updateExistingProject(const std::shared_ptr<Task>& task, qint64 projectId);

    // SQL worker or GUI thread, as checkProjectMarker.
    std::optional<Marker> takeMarker();
    // Any thread; from the SQL worker it goes on on the GUI thread. Drops the rename history of
    // `inode`, unless it is of an object of another birth time.
    void removeHistory(quint64 inode, quint64 birth, bool logFound) const;
    // SQL worker (it goes on on the GUI thread) or GUI thread.
    void endUnchanged();
    // GUI thread.
    void announceChange() const;
    // Any thread.
    QString packagePath() const;
    // GUI thread; idempotent. From the SQL worker it is posted there; a package reader calls it
    // when the check cannot be queued, and any thread once no application object is left.
    void finish();

    QPointer<ProjectMonitor> m_monitor;
    const ProjectDetails m_details;
    const bool m_emitEvents;
    // Read by the starting thread: the reader threads build no QSettings.
    const bool m_genreFromDir;
    const quint64 m_seenAt;
    // Whether a package that may be a copy of a record whose own package has not been seen yet is
    // left to the quiet-time search, when every move has been followed.
    const bool m_mayDefer;
    // The record was written, or found to hold the package already: a check that ends otherwise
    // looks whether its package is still where it was.
    std::atomic<bool> m_settled{false};
    std::optional<Marker> m_marker;
    // What the reader thread found; a failed marker read is thrown again where it is used.
    std::exception_ptr m_markerError;
    // Made by the read: a search queues a check per package, and those still waiting for their read
    // keep no room for what it finds.
    std::unique_ptr<RecordValues> m_texts;
    // Held from the read until the look-up has run (see ReadAheadLimit).
    std::shared_ptr<void> m_readAheadSlot;
    // The batch it came with waits for its end; a check the queue dropped holds it back for good.
    std::shared_ptr<AppliedEvents::Hold> m_appliedHold;
    // GUI thread only: what the status reader found for the row of the look-up that runs again.
    std::optional<PlaceLook> m_placeLook;
    std::atomic<bool> m_finished{false};
};

} // namespace Vorn
