#include "monitor/packagecheck.h"

#include <exception>
#include <mutex>
#include <utility>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSqlQuery>
#include <QVariant>

#include "core/exception.h"
#include "core/logcaught.h"
#include "core/threadcheck.h"
#include "database/guihandoff.h"
#include "database/multistatementtask.h"
#include "database/projecteditstatements.h"
#include "database/querybatch.h"
#include "database/querytask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/eventclassification.h"
#include "monitor/monitorlogging.h"
#include "monitor/projectmonitor.h"
#include "projects/orvelleplist.h"
#include "projects/packagefolder.h"
#include "projects/plist/plisterror.h"
#include "projects/systemuniquefileid.h"

namespace Vorn {

namespace {

const char* const skippedProject = "Skipping... Could not read project data for project: ";
const char* const skippedNewProject = "Skipping... Could not read project data for new project: ";

// Call only inside a catch block: a step that could not build its record writes two warnings.
void logSkipped(const char* headline, const QString& packagePath)
{
    qCWarning(lcMonitor) << headline << packagePath;
    try {
        throw;
    } catch (const IOException& exception) {
        qCWarning(lcMonitor) << exception;
    } catch (const DbException& exception) {
        qCWarning(lcMonitor) << exception;
    } catch (const Exception& exception) {
        qCWarning(lcMonitor) << exception;
    } catch (const std::exception& exception) {
        qCWarning(lcMonitor) << exception.what();
    } catch (...) {
        qCWarning(lcMonitor) << "Unknown exception caught...";
    }
}

QueryTask mainDbTask(const QString& sql)
{
    return QueryTask(sql, TaskManager::instance().mainDb, true);
}

// The steps that follow a look-up run where it called back: the look-up by SUFID on the SQL worker,
// the later ones on the GUI thread.
bool onWorkerOrGuiThread()
{
    return TaskManager::isWorkerThread() || ThreadCheck::isGuiThread();
}

} // namespace

PackageCheck::PackageCheck(Key, ProjectMonitor* owner, ProjectDetails package, bool announce,
                           bool genreFromFolder, quint64 seenAfter, bool deferCopies)
    : m_monitor(owner), m_details(std::move(package)), m_emitEvents(announce),
      m_genreFromDir(genreFromFolder), m_seenAt(seenAfter), m_mayDefer(deferCopies)
{}

PackageCheck::~PackageCheck()
{
    if (m_finished)
        return;
    // Its change is not in the catalogue: the next start finds it again.
    if (m_appliedHold)
        m_appliedHold->drop();
    // The queue dropped the rest of this check (it may be destroyed on the worker thread, where the
    // monitor's mutex must not be taken): end it on the monitor's thread.
    GuiHandOff::post([monitor = m_monitor, details = m_details] {
        if (monitor)
            monitor->finishedCheckingProject(details);
    });
}

void PackageCheck::start(ProjectMonitor* monitor, const ProjectDetails& details, bool emitEvents,
                         quint64 seenAt, bool mayDefer, bool genreFromDir)
{
    ORVELLE_ASSERT_HELD(monitor->mutex);
    const auto check =
        std::make_shared<PackageCheck>(Key(), monitor, details, emitEvents, genreFromDir, seenAt, mayDefer);
    check->m_appliedHold = monitor->m_applied.hold(seenAt);
    try {
        monitor->m_packageReaders.start(
            [check, &readAhead = monitor->readAheadLimit(), expected = TaskManager::expectWork()] {
                check->m_readAheadSlot = readAhead.acquire();
                check->readPackageThenLookUp();
            });
    } catch (...) {
        // The caller ends the check.
        check->m_finished = true;
        check->m_appliedHold->drop();
        throw;
    }
}

void PackageCheck::readPackageThenLookUp()
{
    ORVELLE_CHECK_THREAD(!m_monitor || m_monitor->m_packageReaders.isPoolThread(), "on a package reader");
    // The package folder is opened once; the marker and both lists are read beneath it.
    {
        const PackageFolder package(packagePath(), QString());
        try {
            m_marker = loadOrvellePlistDetails(package, m_details);
        } catch (...) {
            m_markerError = std::current_exception();
        }
        m_texts = std::make_unique<RecordValues>(readRecordValues(package, m_details, m_genreFromDir));
    }
    try {
        queueSufidLookup();
    } catch (...) {
        logCaughtException(lcMonitor(), "Could not queue the check of a project package!");
        finish();
    }
}

// The marker as read, or what its read threw. A marker that cannot be read as a property list is
// treated as absent: the package is still catalogued, and the new record's marker replaces it.
std::optional<PackageCheck::Marker> PackageCheck::takeMarker()
{
    ORVELLE_CHECK_THREAD(onWorkerOrGuiThread(), "on the SQL worker or the GUI thread");
    if (!m_markerError)
        return m_marker;
    try {
        std::rethrow_exception(std::exchange(m_markerError, nullptr));
    } catch (const Plist::Error& error) {
        qCWarning(lcMonitor) << "Unreadable Orvelle.plist treated as absent for project: " << packagePath();
        qCWarning(lcMonitor) << error.what();
        return std::nullopt;
    }
}

// File-writer thread: the check ends on the GUI thread once its marker is written. `inPlace`: what
// the marker's write found at the package's place after the record committed, if it looked.
void PackageCheck::finishAfterMarker(qint64, bool committed, std::optional<bool> inPlace)
{
    ORVELLE_CHECK_THREAD(TaskManager::isFileWriterThread(), "on a file writer");
    // A package moved on while it was checked had its old place written into its record, and its
    // new place is not known here.
    const bool movedOn = committed && !(inPlace ? *inPlace : isStillInPlace());
    m_settled = true;
    const std::shared_ptr<PackageCheck> self = shared_from_this();
    // A run of marker writes ends its checks in one event.
    const bool posted = GuiHandOff::post([self, committed, movedOn] {
        // Left unresolved before the check ends, so its batch is never taken as applied between.
        if (movedOn && self->m_monitor)
            self->m_monitor->noteUnresolved(self->packagePath(), self->m_seenAt);
        self->finish();
        if (committed)
            self->announceChange();
    });
    if (!posted)
        finish();
}

// Any thread: the package at the details' place is still the one the check began with.
bool PackageCheck::isStillInPlace() const
{
    return m_details.sufid.isSameItemAs(SystemUniqueFileID(QFile::encodeName(packagePath()).constData()));
}

QString PackageCheck::packagePath() const
{
    return m_details.filepath + m_details.filename;
}

void PackageCheck::finish()
{
    // A callback on the queue's worker: the monitor's mutex is the GUI thread's to take.
    if (TaskManager::isWorkerThread() && GuiHandOff::post([self = shared_from_this()] { self->finish(); }))
        return;
    ORVELLE_CHECK_THREAD(ThreadCheck::isGuiThread() || !m_monitor ||
                             m_monitor->m_packageReaders.isPoolThread(),
                         "on the GUI thread or a package reader");
    if (m_finished.exchange(true))
        return;
    m_readAheadSlot.reset();
    if (!m_monitor)
        return;
    if (!m_settled)
        m_monitor->lookAgainIfMoved(m_details, m_seenAt);
    m_monitor->finishedCheckingProject(m_details);
    // Last: what the end started (a look, a re-check) holds the batch itself by now.
    m_appliedHold.reset();
}

void PackageCheck::announceChange() const
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (m_emitEvents && m_monitor)
        emit m_monitor->projectsDbModified();
}

void PackageCheck::removeHistory(quint64 inode, quint64 birth, bool logFound) const
{
    if (!m_monitor)
        return;
    if (TaskManager::isWorkerThread() &&
        GuiHandOff::post([self = shared_from_this(), inode, birth, logFound] {
            self->removeHistory(inode, birth, logFound);
        }))
        return;
    if (m_monitor->forgetHistory(static_cast<qint64>(inode), birth) && logFound)
        qCDebug(lcMonitor) << "Found moved/renamed project: " << m_details;
}

void PackageCheck::queueSufidLookup()
{
    ORVELLE_CHECK_THREAD(!m_monitor || m_monitor->m_packageReaders.isPoolThread(), "on a package reader");
    // The last column says whether the record already holds what the package says. The look-up
    // and what follows from it (nothing, the INSERT or the UPDATE) run on the worker one after the
    // other: a package costs the queue no wait for the GUI thread. Look-ups of a search gather in
    // few tasks.
    QueryBatch::Run lookup = recordLookupRun(m_details, *m_texts);
    const std::shared_ptr<PackageCheck> self = shared_from_this();
    lookup.firstRowCallback = [self](std::shared_ptr<Task> task, QueryRows* rows) {
        self->m_readAheadSlot.reset();
        self->updateKnownProject(task, rows);
    };
    lookup.noResultsCallback = [self](std::shared_ptr<Task> task) {
        self->m_readAheadSlot.reset();
        self->checkProjectMarker(task);
    };
    lookup.sqlErrorCallback = [self](std::shared_ptr<Task>, const DbException& exception) {
        self->finish();
        qCCritical(lcMonitor) << exception;
    };
    QueryBatch::add(std::move(lookup));
}

// The rows stand on the first record of the package's file identity; the others follow it once.
void PackageCheck::updateKnownProject(const std::shared_ptr<Task>& task, QueryRows* rows)
{
    ORVELLE_CHECK_THREAD(TaskManager::isWorkerThread(), "on the SQL worker");
    try {
        const qint64 updatedId = rows->value(0).toLongLong();
        const bool recordHoldsValues = rows->value(1).toInt() == 1;
        const bool othersAtPlace = rows->value(2).toLongLong() > 0;
        const QString recordedPlace = rows->value(3).toString() + rows->value(4).toString();
        const quint64 recordedBirth = rows->value(5).toULongLong();
        // Read before moving on: the rows are read forward only.
        const bool duplicated = rows->next();
        const RecordIdentity identity =
            duplicated ? RecordIdentity::OWN : identityOf(updatedId, recordedBirth);
        if (identity != RecordIdentity::OWN) {
            // The moves seen lately tell, and they are the GUI thread's to read.
            const bool refuted = identity == RecordIdentity::NOT_OWN;
            const bool posted = GuiHandOff::post(
                [self = shared_from_this(), updatedId, recordedPlace, othersAtPlace, refuted] {
                    self->settleIdentity(updatedId, recordedPlace, othersAtPlace, refuted);
                });
            if (!posted)
                finish();
            return;
        }
        if (othersAtPlace)
            queueReplacedLookup(task);
        if (!duplicated && agreesWithRecord(updatedId, recordHoldsValues)) {
            endUnchanged();
            return;
        }
        qCDebug(lcMonitor) << "Project modified. project id:" << updatedId << " SUFID:" << m_details.sufid;
        QList<qint64> otherIds;
        if (duplicated) {
            qCWarning(lcMonitor) << "Warning. Duplicate entry found for project '" << packagePath()
                                 << "'. Only one will be updated with project_id:" << updatedId;
            do {
                const qint64 otherId = rows->value(0).toLongLong();
                qCWarning(lcMonitor) << "\tPossible duplicate found for '" << m_details.name
                                     << "'. project_id:" << otherId;
                otherIds.append(otherId);
            } while (rows->next());
        }
        for (const qint64 otherId : std::as_const(otherIds))
            queueDuplicateLookup(task, updatedId, otherId);
        updateExistingProject(task, updatedId);
    } catch (...) {
        logSkipped(skippedProject, packagePath());
        finish();
    }
}

// Nothing to write: the rename history goes and the check ends, on the GUI thread in one step.
void PackageCheck::endUnchanged()
{
    ORVELLE_CHECK_THREAD(onWorkerOrGuiThread(), "on the SQL worker or the GUI thread");
    m_settled = true;
    if (TaskManager::isWorkerThread() &&
        GuiHandOff::post([self = shared_from_this()] { self->endUnchanged(); }))
        return;
    // Both steps take the monitor's mutex: taken once for them, the walk waits for it once.
    if (!m_monitor) {
        finish();
        return;
    }
    std::scoped_lock lock(m_monitor->mutex);
    removeHistory(m_details.sufid.inode, packageBirth(), true);
    finish();
}

// The package folder's birth time; 0 where the file system keeps none.
quint64 PackageCheck::packageBirth() const
{
    return m_texts ? m_texts->birth.toULongLong() : m_details.sufid.birth;
}

// Worker thread. The record of this file identity may have been made for another package, removed
// since, whose identity the file system gave to this one. The same birth time, or a marker that
// names the record, vouches for it; another birth time without such a marker rules it out. With
// neither to tell (no birth time kept, no marker or one of a third record: a copy of it, or its
// original moved here by copying), the moves seen lately decide. A package moved or saved keeps its
// record's marker and its birth time.
PackageCheck::RecordIdentity PackageCheck::identityOf(qint64 projectId, quint64 recordedBirth) const
{
    ORVELLE_CHECK_THREAD(TaskManager::isWorkerThread(), "on the SQL worker");
    const quint64 birth = packageBirth();
    if (recordedBirth != 0 && recordedBirth == birth)
        return RecordIdentity::OWN;
    const bool markerRead = !m_markerError && m_marker;
    if (markerRead && m_marker->first == projectId)
        return RecordIdentity::OWN;
    if (SystemUniqueFileID::bornApart(recordedBirth, birth))
        return RecordIdentity::NOT_OWN;
    if (!markerRead || m_marker->second != m_details.sufid.toString().toStdString())
        return RecordIdentity::UNSURE;
    return RecordIdentity::OWN;
}

// GUI thread. Unless `refuted`, the record is the package's own when the moves seen lately lead
// from the record's place to the package (its marker has not followed it yet). Otherwise its
// package was removed, or replaced by another renamed over it: the record keeps its place but
// gives up the identity, which is not its package's any more, and this package is checked by its
// marker.
void PackageCheck::settleIdentity(qint64 projectId, const QString& recordedPlace, bool othersAtPlace,
                                  bool refuted)
{
    ORVELLE_ASSERT_GUI_THREAD();
    const std::shared_ptr<PackageCheck> self = shared_from_this();
    const std::optional<QString> now =
        m_monitor && !refuted ? m_monitor->followMoves(recordedPlace, 0) : std::nullopt;
    if (now != packagePath()) {
        qCDebug(lcMonitor) << "The identity of removed project" << projectId
                           << "was reused by:" << packagePath();
        QueryTask release = mainDbTask(QStringLiteral("UPDATE projects SET SUFID=NULL WHERE project_id=%1")
                                           .arg(QString::number(projectId)));
        release.callback = [self](std::shared_ptr<Task> releaseTask) {
            self->checkProjectMarker(releaseTask);
        };
        release.sqlErrorCallback = [self](std::shared_ptr<Task>, const DbException& exception) {
            self->finish();
            qCCritical(lcMonitor) << "Could not release a reused project identity!";
            qCCritical(lcMonitor) << exception;
        };
        TaskManager::addTask(release);
        return;
    }
    // Read again: the record may have changed while the check waited here.
    QueryTask reread = mainDbTask(QStringLiteral("SELECT project_id FROM projects WHERE project_id=%1")
                                      .arg(QString::number(projectId)));
    reread.queryCallback = [self, projectId, othersAtPlace](std::shared_ptr<Task> rereadTask, int,
                                                            QSqlQuery*) {
        try {
            if (othersAtPlace)
                self->queueReplacedLookup(rereadTask);
            self->updateExistingProject(rereadTask, projectId);
        } catch (...) {
            logSkipped(skippedProject, self->packagePath());
            self->finish();
        }
    };
    reread.noResultsCallback = [self](std::shared_ptr<Task> rereadTask) {
        self->checkProjectMarker(rereadTask);
    };
    reread.sqlErrorCallback = [self](std::shared_ptr<Task>, const DbException& exception) {
        self->finish();
        qCCritical(lcMonitor) << exception;
    };
    TaskManager::addTask(reread);
}

// Other records name the package's place: those of packages deleted, emptied or replaced there.
// Once every package has been settled by its own identity (a record whose package only swapped
// places with this one has followed it by then), they go, so that one record stays at the place.
void PackageCheck::queueReplacedLookup(const std::shared_ptr<Task>& task)
{
    ORVELLE_CHECK_THREAD(onWorkerOrGuiThread(), "on the SQL worker or the GUI thread");
    QueryTask lookup = mainDbTask(
        QStringLiteral("SELECT project_id FROM projects WHERE filepath=? AND filename=? AND SUFID IS NOT ?"));
    lookup.boundValues = {m_details.filepath, m_details.filename, m_details.sufid.toString()};
    const std::shared_ptr<PackageCheck> self = shared_from_this();
    lookup.queryCallback = [self](std::shared_ptr<Task> lookupTask, int, QSqlQuery* query) {
        QList<qint64> replaced;
        while (query->next())
            replaced.append(query->value(0).toLongLong());
        self->removeReplacedRecords(lookupTask, replaced);
    };
    lookup.sqlErrorCallback = [](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor) << "Could not look for replaced project records!";
        qCCritical(lcMonitor) << exception;
    };
    task->addNextTask(lookup);
}

// GUI thread.
void PackageCheck::removeReplacedRecords(const std::shared_ptr<Task>& task, const QList<qint64>& replaced)
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (!m_monitor)
        return;
    if (m_mayDefer) {
        m_monitor->noteUnresolved(packagePath(), m_seenAt, true);
        return;
    }
    for (const qint64 projectId : replaced) {
        qCDebug(lcMonitor) << "Removing the record of a replaced project. project_id:" << projectId << "at"
                           << packagePath();
        MultistatementTask remove(ProjectEditStatements::deleteRecord(projectId),
                                  TaskManager::instance().mainDb);
        // A record never loses its filings without going itself.
        remove.allOrNothing = true;
        remove.callback = [self = shared_from_this()](std::shared_ptr<Task>) { self->announceChange(); };
        remove.sqlErrorCallback = [projectId](std::shared_ptr<Task>, const DbException& exception) {
            qCCritical(lcMonitor).noquote() << QStringLiteral("Could not remove replaced project record. "
                                                              "project_id:%1")
                                                   .arg(QString::number(projectId));
            qCCritical(lcMonitor) << exception;
        };
        task->addNextTask(remove);
    }
}

// The one record of this file identity holds the package's values and the marker names it: nothing
// to write.
bool PackageCheck::agreesWithRecord(qint64 projectId, bool recordHoldsValues) const
{
    ORVELLE_CHECK_THREAD(TaskManager::isWorkerThread(), "on the SQL worker");
    return recordHoldsValues && !m_markerError && m_marker && m_marker->first == projectId &&
           m_marker->second == m_details.sufid.toString().toStdString();
}

void PackageCheck::queueDuplicateLookup(const std::shared_ptr<Task>& task, qint64 firstId, qint64 secondId)
{
    ORVELLE_CHECK_THREAD(TaskManager::isWorkerThread(), "on the SQL worker");
    QueryTask lookup = mainDbTask(
        QStringLiteral(
            "SELECT * FROM possible_duplicates WHERE first_project_id=%1 AND second_project_id=%2;")
            .arg(QString::number(firstId), QString::number(secondId)));
    lookup.noResultsCallback = [firstId, secondId](std::shared_ptr<Task> lookupTask) {
        recordPossibleDuplicate(lookupTask, firstId, secondId);
    };
    lookup.sqlErrorCallback = [](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor) << "Could not select from possible_duplicates table!";
        qCCritical(lcMonitor) << exception;
    };
    task->addNextTask(lookup);
}

void PackageCheck::recordPossibleDuplicate(const std::shared_ptr<Task>& task, qint64 firstId, qint64 secondId)
{
    ORVELLE_ASSERT_GUI_THREAD();
    QueryTask insert = mainDbTask(
        QStringLiteral("INSERT INTO possible_duplicates (first_project_id, second_project_id, reason) "
                       "VALUES (%1, %2, '%3');")
            .arg(QString::number(firstId), QString::number(secondId),
                 escape(QStringLiteral("Identical filepath, project name, and extension."))));
    insert.sqlErrorCallback = [](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor) << "Possible duplicate insertion failed!";
        qCCritical(lcMonitor) << exception;
    };
    task->addNextTask(insert);
}

void PackageCheck::checkProjectMarker(const std::shared_ptr<Task>& task)
{
    ORVELLE_CHECK_THREAD(onWorkerOrGuiThread(), "on the SQL worker or the GUI thread");
    try {
        m_marker = takeMarker();
        if (!m_marker)
            insertNewProject(task);
        else
            queueMarkerLookup();
    } catch (...) {
        logSkipped(skippedNewProject, packagePath());
        finish();
    }
}

void PackageCheck::queueMarkerLookup()
{
    ORVELLE_CHECK_THREAD(onWorkerOrGuiThread(), "on the SQL worker or the GUI thread");
    // The marker's own record first, also where it gave up its identity to a package that took
    // the number after its own was removed.
    QueryTask lookup = mainDbTask(
        QStringLiteral("SELECT project_id, filepath, filename FROM projects WHERE SUFID=? OR (project_id=? "
                       "AND SUFID IS NULL) ORDER BY project_id=? DESC"));
    lookup.boundValues = {QString::fromStdString(m_marker->second), m_marker->first, m_marker->first};
    const std::shared_ptr<PackageCheck> self = shared_from_this();
    lookup.queryCallback = [self](std::shared_ptr<Task> task, int, QSqlQuery* query) {
        self->resolveMarkerMatch(task, query);
    };
    lookup.noResultsCallback = [self](std::shared_ptr<Task> task) { self->lookUpFollowedRecord(task); };
    lookup.sqlErrorCallback = [self](std::shared_ptr<Task>, const DbException& exception) {
        self->finish();
        qCCritical(lcMonitor) << "Could not select matching SUFID matches for Orvelle.plist!";
        qCCritical(lcMonitor) << exception;
    };
    // At the back: other work may run between the two look-ups while the package stays checked.
    TaskManager::addTask(lookup);
}

void PackageCheck::resolveMarkerMatch(const std::shared_ptr<Task>& task, QSqlQuery* query)
{
    ORVELLE_ASSERT_GUI_THREAD();
    const std::optional<qint64> matched = readMatchedId(query);
    if (!matched)
        return;
    PlaceLook row;
    row.projectId = *matched;
    row.folder = query->value(1).toString();
    row.fileName = query->value(2).toString();
    row.recordedSufid = QString::fromStdString(m_marker->second);
    if (const std::optional<PlaceLook> look = takePlaceLook(row))
        decideMarkerMatch(task, *look);
    else
        lookOffGuiThread(std::move(row), true);
}

void PackageCheck::decideMarkerMatch(const std::shared_ptr<Task>& task, const PlaceLook& look)
{
    ORVELLE_ASSERT_GUI_THREAD();
    const qint64 projectId = look.projectId;
    const ProjectDetails& stored = look.stored;
    bool inserting = false;
    try {
        if (!stored.valid) {
            qCWarning(lcMonitor)
                << "Old project details are invalid! Possibly corrupt or incorrect path information.";
            qCDebug(lcMonitor) << "\tOld project_id: " << projectId << " oldFilepath: " << look.folder
                               << " oldFilename: " << look.fileName;
            qCWarning(lcMonitor)
                << "Since it is corrupted it is unusable. Replacing with newly found project with "
                   "matching SUFID";
            qCDebug(lcMonitor) << "\t" << m_details;
            updateExistingProject(task, projectId);
        } else if (!stored.sufid.valid && look.livesOn) {
            // The record's own package moved on and is still there: this one is a copy of it.
            qCDebug(lcMonitor) << "Project of project_id" << projectId
                               << "moved on; copy of it added as a new record:" << packagePath();
            inserting = true;
            insertNewProject(task);
        } else if (!stored.sufid.valid && look.movedOut) {
            // Moved out of every monitored folder, not deleted: it keeps its record for its return.
            qCDebug(lcMonitor) << "Project of project_id" << projectId
                               << "moved out of the monitored folders; copy of it added as a new record:"
                               << packagePath();
            inserting = true;
            insertNewProject(task);
        } else if (!stored.sufid.valid && m_mayDefer && mayBeACopy()) {
            deferToQuiet();
            return;
        } else if (!stored.sufid.valid || (stored.sufid == m_details.sufid && !look.markedMovedAway)) {
            // Moved here (nothing left at the stored place), or the same file at both places.
            updateExistingProject(task, projectId);
            queueReplacedLookup(task);
        } else {
            qCDebug(lcMonitor) << "Previous project found with matching SUFID with project_id: " << projectId;
            qCDebug(lcMonitor) << "Copy of project will be added as a new record.";
            inserting = true;
            insertNewProject(task);
        }
    } catch (...) {
        logSkipped(inserting ? skippedNewProject : skippedProject, packagePath());
        finish();
        return;
    }
    removeHistory(stored.sufid.inode, stored.sufid.birth, false);
}

// GUI thread: what the status reader found for this very row, if it has looked at it.
std::optional<PackageCheck::PlaceLook> PackageCheck::takePlaceLook(const PlaceLook& row)
{
    ORVELLE_ASSERT_GUI_THREAD();
    std::optional<PlaceLook> look = std::exchange(m_placeLook, std::nullopt);
    if (look && look->projectId == row.projectId && look->folder == row.folder &&
        look->fileName == row.fileName && look->recordedSufid == row.recordedSufid)
        return look;
    return std::nullopt;
}

// GUI thread. The status reader looks; back on the GUI thread, the look-up by marker (`byMarker`)
// or by place runs again, at the back of the queue, and decides with what it found. A check that
// has ended meanwhile, or whose monitor has gone, goes no further.
void PackageCheck::lookOffGuiThread(PlaceLook look, bool byMarker)
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (!m_monitor) {
        finish();
        return;
    }
    // The status reader goes before the rest of the monitor, which it may use meanwhile.
    m_monitor->m_statusReader.start([self = shared_from_this(), look = std::move(look), byMarker,
                                     expected = TaskManager::expectWork()]() mutable {
        self->lookAtRecordedPlace(look, byMarker);
        const bool posted = GuiHandOff::post([self, look, byMarker] {
            if (self->m_finished)
                return;
            if (!self->m_monitor) {
                self->finish();
                return;
            }
            self->m_placeLook = look;
            try {
                if (byMarker)
                    self->queueMarkerLookup();
                else
                    self->lookupByLocation(nullptr);
            } catch (...) {
                logCaughtException(lcMonitor(), "Could not queue the check of a project package!");
                self->finish();
            }
        });
        if (!posted)
            self->finish();
    });
}

// Status reader. By marker: the package at the record's place, and, as the decision will need
// them, whether the record's own package lives on elsewhere, moved out, or left a copy in its
// place. By place: whether the record's package lives on elsewhere.
void PackageCheck::lookAtRecordedPlace(PlaceLook& look, bool byMarker) const
{
    ORVELLE_CHECK_THREAD(onStatusReader(), "on the monitor's status reader");
    const QString place = look.folder + look.fileName;
    if (!byMarker) {
        look.livesOn = recordedPackageLivesOn(place, look.recordedSufid);
        return;
    }
    look.stored = ProjectDetails(place);
    if (!look.stored.valid)
        return;
    if (!look.stored.sufid.valid) {
        look.livesOn = recordedPackageLivesOn(place, look.recordedSufid);
        look.movedOut = !look.livesOn && recordedPackageMovedOut(look.recordedSufid);
    } else if (look.stored.sufid == m_details.sufid) {
        look.markedMovedAway = markedPackageMovedAway();
    }
}

// Any thread: on the status reader of the monitor, or with no monitor left to have one.
bool PackageCheck::onStatusReader() const
{
    return !m_monitor || m_monitor->m_statusReader.isPoolThread();
}

// The package sits at its record's place, but the record's own package (the file identity its
// marker names) was seen moving elsewhere and is there: this one is a copy put in its place, and
// the record follows the original.
bool PackageCheck::markedPackageMovedAway() const
{
    ORVELLE_CHECK_THREAD(onStatusReader(), "on the monitor's status reader");
    if (!m_marker || !m_monitor)
        return false;
    const QString recorded = QString::fromStdString(m_marker->second);
    if (recorded == m_details.sufid.toString())
        return false;
    bool converted = false;
    const qint64 inode = recorded.section(QLatin1Char('-'), -1).toLongLong(&converted);
    if (!converted)
        return false;
    const std::optional<ChangedPath::Entry> latest = m_monitor->latestInHistory(inode, false);
    if (!latest)
        return false;
    const QString latestPackage = EventClassification::packagePathOf(latest->path);
    return !latestPackage.isEmpty() && ProjectDetails(latestPackage).sufid.toString() == recorded;
}

// Status reader. Whether the package of a record (its file identity `recordedSufid`) was seen
// renamed lately to no place that is known (moved out of every monitored folder) and has not come
// back.
bool PackageCheck::recordedPackageMovedOut(const QString& recordedSufid) const
{
    ORVELLE_CHECK_THREAD(onStatusReader(), "on the monitor's status reader");
    bool converted = false;
    const qint64 inode = recordedSufid.section(QLatin1Char('-'), -1).toLongLong(&converted);
    if (!m_monitor || !converted || recordedSufid == m_details.sufid.toString())
        return false;
    const std::optional<ChangedPath::Entry> latest = m_monitor->latestInHistory(inode, true);
    return latest && !latest->exists && !QFileInfo::exists(latest->path);
}

// Status reader. Whether the package of a record (its file identity `recordedSufid`) is still
// found, following the moves seen lately from the place the record names, so that a package that
// took its place or carries its marker does not take its record from it.
bool PackageCheck::recordedPackageLivesOn(const QString& recordedPlace, const QString& recordedSufid) const
{
    ORVELLE_CHECK_THREAD(onStatusReader(), "on the monitor's status reader");
    if (!m_monitor)
        return false;
    const std::optional<QString> now = m_monitor->followMoves(recordedPlace, 0);
    if (!now || *now == recordedPlace || *now == packagePath())
        return false;
    return SystemUniqueFileID(QFile::encodeName(*now).constData()).toString() == recordedSufid;
}

// On the file system of the package the marker names, a move keeps the file identity: another one
// means a copy, or a package put in place of one removed (restored, or moved by copying). Which,
// is only known once the stream has reported everything.
bool PackageCheck::mayBeACopy() const
{
    const QString recorded = QString::fromStdString(m_marker->second);
    bool deviceRead = false;
    const quint64 device = recorded.section(QLatin1Char('-'), 0, 0).toULongLong(&deviceRead);
    return deviceRead && device == m_details.sufid.device && recorded != m_details.sufid.toString();
}

// GUI thread: the package may be a copy of a record whose own package has not been seen where it
// is now: it is left unresolved, to decide, and checked again in the quiet-time search, when every
// move has been followed.
void PackageCheck::deferToQuiet()
{
    ORVELLE_ASSERT_GUI_THREAD();
    qCDebug(lcMonitor) << "Copy or moved project? Deciding once the stream is quiet:" << packagePath();
    m_settled = true;
    if (m_monitor)
        m_monitor->noteUnresolved(packagePath(), m_seenAt, true);
    finish();
}

// GUI thread. No record holds the identity the marker names. When the marker was written for this
// very package (it names the package's own identity), its record has left it since: for a copy
// made while the package was away, which took the record at a start. Given a younger package than
// this one, the record comes back, and the copy's place is checked again to get its own.
void PackageCheck::lookUpFollowedRecord(const std::shared_ptr<Task>& task)
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (m_marker->second != m_details.sufid.toString().toStdString() || packageBirth() == 0) {
        lookupByLocation(task);
        return;
    }
    QueryTask lookup = mainDbTask(
        QStringLiteral("SELECT filepath, filename, SUFID, birth_time FROM projects WHERE project_id=?"));
    lookup.boundValues = {m_marker->first};
    const std::shared_ptr<PackageCheck> self = shared_from_this();
    lookup.queryCallback = [self](std::shared_ptr<Task> lookupTask, int, QSqlQuery* query) {
        query->next();
        const QString holder = query->value(0).toString() + query->value(1).toString();
        const quint64 holderBirth = query->value(3).toULongLong();
        if (query->value(2).toString() == self->m_details.sufid.toString() ||
            holderBirth <= self->packageBirth()) {
            self->lookupByLocation(lookupTask);
            return;
        }
        qCDebug(lcMonitor) << "Project of project_id" << self->m_marker->first << "followed a copy of it to"
                           << holder << "; given back to:" << self->packagePath();
        try {
            self->updateExistingProject(lookupTask, self->m_marker->first);
        } catch (...) {
            logSkipped(skippedProject, self->packagePath());
            self->finish();
            return;
        }
        if (self->m_monitor)
            self->m_monitor->noteUnresolved(holder, self->m_seenAt);
    };
    lookup.noResultsCallback = [self](std::shared_ptr<Task> lookupTask) {
        self->lookupByLocation(lookupTask);
    };
    lookup.sqlErrorCallback = [self](std::shared_ptr<Task>, const DbException& exception) {
        self->finish();
        qCCritical(lcMonitor) << "Could not look up the record named by Orvelle.plist!";
        qCCritical(lcMonitor) << exception;
    };
    task->addNextTask(lookup);
}

void PackageCheck::lookupByLocation(const std::shared_ptr<Task>& task)
{
    ORVELLE_ASSERT_GUI_THREAD();
    QueryTask lookup = mainDbTask(
        QStringLiteral("SELECT project_id, SUFID, birth_time FROM projects WHERE filepath='%1' AND "
                       "filename='%2'")
            .arg(escape(m_details.filepath), escape(m_details.filename)));
    const std::shared_ptr<PackageCheck> self = shared_from_this();
    lookup.queryCallback = [self](std::shared_ptr<Task> locationTask, int, QSqlQuery* query) {
        self->useLocationMatch(locationTask, query);
    };
    lookup.noResultsCallback = [self](std::shared_ptr<Task> locationTask) {
        // Chained to the look-up itself, so the INSERT runs right after it.
        try {
            self->insertNewProject(locationTask);
        } catch (...) {
            logSkipped(skippedNewProject, self->packagePath());
            self->finish();
        }
    };
    lookup.sqlErrorCallback = [self](std::shared_ptr<Task>, const DbException& exception) {
        self->finish();
        qCCritical(lcMonitor) << "Could not select matching filepath/filename";
        qCCritical(lcMonitor) << exception;
    };
    if (task)
        task->addNextTask(lookup);
    else
        TaskManager::addTask(lookup);
}

// Moves to the first row and reads its id; an id that does not convert ends the check.
std::optional<qint64> PackageCheck::readMatchedId(QSqlQuery* query)
{
    ORVELLE_ASSERT_GUI_THREAD();
    query->next();
    bool converted = false;
    const qint64 projectId = query->value(0).toLongLong(&converted);
    if (!converted) {
        qCCritical(lcMonitor) << "Could not convert project_id!";
        finish();
        return std::nullopt;
    }
    if (m_marker && m_marker->first == projectId)
        qCDebug(lcMonitor) << "Found project_id match from Orvelle.plist: " << projectId;
    return projectId;
}

void PackageCheck::useLocationMatch(const std::shared_ptr<Task>& task, QSqlQuery* query)
{
    ORVELLE_ASSERT_GUI_THREAD();
    const std::optional<qint64> projectId = readMatchedId(query);
    if (!projectId)
        return;
    PlaceLook row;
    row.projectId = *projectId;
    row.folder = m_details.filepath;
    row.fileName = m_details.filename;
    row.recordedSufid = query->value(1).toString();
    const std::optional<PlaceLook> look = takePlaceLook(row);
    if (!look) {
        lookOffGuiThread(std::move(row), false);
        return;
    }
    try {
        // The record of another package that moved on, leaving its place to this one.
        if (look->livesOn) {
            qCDebug(lcMonitor) << "Project of project_id" << *projectId
                               << "moved on; the one at its place is added:" << packagePath();
            insertNewProject(task);
            return;
        }
        // The record of a package removed before this one was made in its place.
        if (SystemUniqueFileID::bornApart(query->value(2).toULongLong(), packageBirth()) &&
            m_marker->first != *projectId) {
            qCDebug(lcMonitor) << "Project of project_id" << *projectId
                               << "was removed; the one made at its place is added:" << packagePath();
            insertNewProject(task);
            return;
        }
        updateExistingProject(task, *projectId);
        queueReplacedLookup(task);
    } catch (...) {
        logSkipped(skippedProject, packagePath());
        finish();
    }
}

void PackageCheck::insertNewProject(const std::shared_ptr<Task>& task)
{
    ORVELLE_CHECK_THREAD(onWorkerOrGuiThread(), "on the SQL worker or the GUI thread");
    const std::shared_ptr<PackageCheck> self = shared_from_this();
    QueryTask insert = insertRecordTask(
        m_details, *m_texts, [self](qint64 projectId, bool committed, std::optional<bool> inPlace) {
            self->finishAfterMarker(projectId, committed, inPlace);
        });
    insert.callbacksOnWorker = true;
    insert.sqlErrorCallback = [self](std::shared_ptr<Task>, const DbException& exception) {
        self->finish();
        qCCritical(lcMonitor) << "Could not insert new project record!";
        qCCritical(lcMonitor) << exception;
    };
    task->addNextTask(insert);
    queueReplacedLookup(task);
}

void PackageCheck::updateExistingProject(const std::shared_ptr<Task>& task, qint64 projectId)
{
    ORVELLE_CHECK_THREAD(onWorkerOrGuiThread(), "on the SQL worker or the GUI thread");
    QueryTask update = updateRecordTask(m_details, *m_texts, projectId);
    update.callbacksOnWorker = true;
    const std::shared_ptr<PackageCheck> self = shared_from_this();
    update.callback = [self, projectId](std::shared_ptr<Task>) {
        self->removeHistory(self->m_details.sufid.inode, self->packageBirth(), true);
        // The marker names the record once the UPDATE has committed.
        TaskManager::afterCommit([self, projectId](bool committed) {
            std::optional<bool> inPlace;
            if (committed)
                updateOrvellePlist(self->m_details, projectId, &inPlace);
            self->finishAfterMarker(projectId, committed, inPlace);
        });
    };
    update.sqlErrorCallback = [self, projectId](std::shared_ptr<Task>, const DbException& exception) {
        self->finish();
        qCCritical(lcMonitor).noquote() << QStringLiteral("Could not update project record. project_id:%1")
                                               .arg(QString::number(projectId));
        qCCritical(lcMonitor) << exception;
    };
    task->addNextTask(update);
}

} // namespace Vorn
