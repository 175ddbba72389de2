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
    ~PackageCheck();
    PackageCheck(const PackageCheck&) = delete;
    PackageCheck& operator=(const PackageCheck&) = delete;

private:
    using Marker = std::pair<qint64, std::string>;

    // Reader thread.
    void readPackageThenLookUp();
    void queueSufidLookup();
    bool agreesWithRecord(qint64 projectId, bool recordHoldsValues) const;
    // Whether the record found by the package's file identity is the package's own.
    enum class RecordIdentity
    {
        OWN,
        NOT_OWN, // another package, removed, had the same device and inode
        UNSURE,  // nothing that an inode number cannot reuse tells
    };
    quint64 packageBirth() const;
    RecordIdentity identityOf(qint64 projectId, quint64 recordedBirth) const;
    void settleIdentity(qint64 projectId, const QString& recordedPlace, bool othersAtPlace, bool refuted);
    void queueReplacedLookup(const std::shared_ptr<Task>& task);
    void removeReplacedRecords(const std::shared_ptr<Task>& task, const QList<qint64>& replaced);
    void finishAfterMarker(qint64 projectId, bool committed, std::optional<bool> inPlace);
    bool isStillInPlace() const;
    void updateKnownProject(const std::shared_ptr<Task>& task, QueryRows* rows);
    void checkProjectMarker(const std::shared_ptr<Task>& task);
    void queueMarkerLookup();
    void resolveMarkerMatch(const std::shared_ptr<Task>& task, QSqlQuery* query);
    bool markedPackageMovedAway() const;
    bool recordedPackageMovedOut(const QString& recordedSufid) const;
    bool recordedPackageLivesOn(const QString& recordedPlace, const QString& recordedSufid) const;
    bool mayBeACopy() const;
    void deferToQuiet();
    void lookUpFollowedRecord(const std::shared_ptr<Task>& task);
    void lookupByLocation(const std::shared_ptr<Task>& task);
    void useLocationMatch(const std::shared_ptr<Task>& task, QSqlQuery* query);
    std::optional<qint64> readMatchedId(QSqlQuery* query);
    static void queueDuplicateLookup(const std::shared_ptr<Task>& task, qint64 firstId, qint64 secondId);
    static void recordPossibleDuplicate(const std::shared_ptr<Task>& task, qint64 firstId, qint64 secondId);
    void insertNewProject(const std::shared_ptr<Task>& task);
    void updateExistingProject(const std::shared_ptr<Task>& task, qint64 projectId);

    std::optional<Marker> takeMarker();
    // Drops the rename history of `inode`, unless it is of an object of another birth time.
    void removeHistory(quint64 inode, quint64 birth, bool logFound) const;
    void endUnchanged();
    void announceChange() const;
    QString packagePath() const;
    // GUI thread (posted there from the worker; the reader thread on failure); idempotent.
    void finish();

    QPointer<ProjectMonitor> monitor;
    const ProjectDetails details;
    const bool emitEvents;
    // Read by the starting thread: the reader threads build no QSettings.
    const bool genreFromDir;
    const quint64 seenAt;
    // Whether a package that may be a copy of a record whose own package has not been seen yet is
    // left to the quiet-time search, when every move has been followed.
    const bool mayDefer;
    // The record was written, or found to hold the package already: a check that ends otherwise
    // looks whether its package is still where it was.
    std::atomic<bool> settled{false};
    std::optional<Marker> marker;
    // What the reader thread found; a failed marker read is thrown again where it is used.
    std::exception_ptr markerError;
    // Made by the read: a search queues a check per package, and those still waiting for their read
    // keep no room for what it finds.
    std::unique_ptr<RecordValues> texts;
    // Held from the read until the look-up has run (see ReadAheadLimit).
    std::shared_ptr<void> readAheadSlot;
    // The batch it came with waits for its end; a check the queue dropped holds it back for good.
    std::shared_ptr<AppliedEvents::Hold> appliedHold;
    std::atomic<bool> finished{false};
};

} // namespace Vorn
