#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QtGlobal>

#include "core/checkedmutex.h"
#include "core/settings.h"
#include "core/workerpool.h"
#include "database/taskmanager.h"
#include "monitor/appliedevents.h"
#include "monitor/changedpath.h"
#include "monitor/movelog.h"
#include "platform/packagewalk.h"
#include "monitor/readaheadlimit.h"
#include "monitor/settingsfileflag.h"
#include "monitor/unresolvedplaces.h"
#include "platform/fileevent.h"
#include "platform/fileeventflags.h"
#include "platform/fileeventstream.h"
#include "projects/projectdetails.h"

class QSqlQuery;
class QTimer;

namespace Vorn {

class DbException;
class FileEventService;
class Task;

// Keeps the catalogue in step with the disk: watches the root search folders through a file-event
// stream, walks them in a full search, checks every found or changed package against the catalogue
// and follows moves and renames.
//
// Threads (docs/architecture.md): the GUI thread (construction, task callbacks, timers, the end of
// every check), the stream's delivery thread (eventStreamCallback), the global pool (the search
// walk and the quiet-time search, `sweep`), the package readers (package reads, re-checks,
// lookAgainIfMoved) and the task queue's file writers (a search's end, once its writes committed).
// The fields are grouped by what guards them: `mutex`, `m_walkMutex`, atomics, the GUI thread, and
// what is set at construction. Every signal may be emitted from any of these threads: connect with
// a context object. The full search is in projectmonitorsearch.cpp, the quiet-time search in
// projectmonitorsweep.cpp, the stream's callback in eventstreamcallback.cpp.
class ProjectMonitor : public QObject
{
    Q_OBJECT

public:
    static constexpr double defaultLatencySeconds = 3.0;
    // Stream creation options. The inotify service acts on NO_DEFER alone: the first event after a
    // quiet period goes out at once. It accepts the other bits and changes nothing for them (its
    // events are always per file, with file ids where known, and replay covers the whole journal;
    // it cannot ignore our own writes).
    static constexpr quint32 streamOptions = StreamOption::USE_CF_TYPES | StreamOption::NO_DEFER |
                                             StreamOption::IGNORE_SELF | StreamOption::FILE_EVENTS |
                                             StreamOption::USE_EXTENDED_DATA | StreamOption::FULL_HISTORY |
                                             StreamOption::WITH_DOC_ID;

    // The process-wide monitor over the installed file-event service, made on first use (GUI thread).
    static ProjectMonitor& instance();
    // GUI thread: the process-wide monitor if instance() has made it and it is not destroyed yet;
    // null otherwise. Never makes one.
    static ProjectMonitor* existingInstance();

    // Starts the database initialisation and the read of the root search paths. Tests make their
    // own monitors over a fake service; `latencySeconds` other than the default is for tests only.
    explicit ProjectMonitor(std::shared_ptr<FileEventService> eventService,
                            double latencySeconds = defaultLatencySeconds);
    ~ProjectMonitor() override;

    // GUI thread: stopMonitoring() / restartMonitoring() on the process-wide monitor.
    static void stop();
    static void restart();
    static bool isRunning();

    // GUI thread. Stops the stream and a running search, waits for the search walk to end and keeps
    // the monitor stopped (a walk's end, a retry or a root-path reply starts nothing) until
    // restartMonitoring(). For work that replaces the catalogue under the monitor.
    void stopMonitoring();
    // GUI thread. Lets the monitor run again and restarts the stream (reading the root paths first
    // when requestUpdateWatchedDirs() asked for it); a search asked for while stopped runs now.
    void restartMonitoring();
    bool isHeldStopped() const { return m_held; }

    // GUI thread. Initialises the catalogue (again, after a repair replaced it); an initialisation
    // that a damaged catalogue left without an end ends with this one (databaseInitialized).
    void initialiseCatalogue();

    // Start the stream, or run a pending root-path update instead.
    void start();
    // Emits isRestarting, stops the stream and starts it again.
    void restartEventStream();
    void stopFilesystemEventStream();
    bool isStreamRunning() const { return running; }

    void requestUpdateWatchedDirs();
    void pauseForTasksDuringSearch();
    // Any thread; never blocks. A request while a walk runs makes that walk run once more; one made
    // while a re-read of the folders is pending runs after it, over the new folders. `hold`: the
    // batch that asked for it, held back until a search that began after the request completes.
    void searchForProjects(std::shared_ptr<AppliedEvents::Hold> hold = nullptr);
    // Any thread: a copy taken under the lock.
    QStringList getRootSearchPaths() const;

    // GUI thread, at aboutToQuit: stops the stream and a running search, waits for both, and
    // applies the catch-up rule to the settings. Idempotent; later starts do nothing.
    void shutdown();

    // Monotonic nanoseconds for the 60 s stale-history rule (tests replace it).
    void setMonotonicClock(std::function<qint64()> clock);
    // GUI thread. While catalogue writes fail, a small write is tried this often to learn when
    // there is room again (tests shorten it).
    void setWriteProbeInterval(int milliseconds);
    static constexpr int defaultWriteProbeIntervalMs = 30000;
    // GUI thread. How long the stream must have delivered nothing, with no check or move look-up
    // left in flight, before the quiet-time search takes the places left unresolved.
    void setQuietDelay(int milliseconds);
    static constexpr int defaultQuietDelayMs = 1000;

    // Any thread; expects nothing held. For tests and diagnostics.
    bool isSearchInProgress() const { return searchInProgress; }
    // The id of the last batch whose work is done and committed: what "lastEventId" holds and what
    // the event service was told.
    quint64 appliedEventId() const { return m_applied.appliedThrough(); }
    // A search walk is running or about to go round once more.
    bool isSearchWalking() const;
    int projectsBeingCheckedCount() const;
    // Packages asked for again while their check ran, to be checked once it ends.
    int recheckCount() const;
    // How many checks may have read their package before their look-up has run.
    ReadAheadLimit& readAheadLimit() { return m_readAhead; }
    static constexpr int defaultReadAhead = 2048;
    int changedPathsCount() const;
    // Places left unresolved, waiting for the quiet-time search or being searched by it.
    bool hasUnresolvedPlaces() const;

public slots:
    // Starts the check of the package that holds `path` (pass the package path itself) and returns
    // at once; the outcome follows in task callbacks.
    void directoryChanged(const QString& path, bool emitEvents = true);
    // Turns the open rename histories into record updates; only queues work.
    void updateMovedOrRenamedPaths();

signals:
    void wasStarted();
    void wasStopped();
    void isRestarting();
    void projectsDbModified();
    void rootSearchPathChanged(QString rootSearchPath);
    void databaseInitialized();
    void databaseInitFailed();
    void checkingProjectsFromSearch(unsigned int projectCount);
    void checkedProjectFromSearch();
    void doneCheckingAllProjectsFromSearch();

private:
    // Friends, each for the part of the monitor it carries out under the monitor's `mutex`:
    // the stream's callback (eventstreamcallback.h) begins and ends each batch (startBatch,
    // endBatch), fills the rename histories and the move log and admits checks; PackageCheck starts its read
    // on the package readers, ends its check, reads and drops rename histories (latestInHistory,
    // forgetHistory) and leaves places unresolved; MoveResolution walks the rename histories to turn them
    // into record updates. Nothing else reaches the fields below.
    friend void eventStreamCallback(ProjectMonitor& monitor, const FileEventBatch& events);
    friend class PackageCheck;
    friend class MoveResolution;

    // No event id stored or known.
    static constexpr quint64 noEventId = std::numeric_limits<quint64>::max();

    struct Recheck
    {
        QString path;
        bool emitEvents = false;
        // The event after which `path` held the package.
        quint64 seenAt = 0;
        bool mayDefer = true;
        // The first batch that asked for it, held back until the re-check has begun.
        std::shared_ptr<AppliedEvents::Hold> hold;
    };

    struct IdentityHash
    {
        std::size_t operator()(const SystemUniqueFileID& identity) const noexcept
        {
            return std::hash<quint64>()(identity.inode) ^ (std::hash<quint64>()(identity.device) << 1);
        }
    };

    // What a walk reads once per round rather than for every package.
    struct WalkRound
    {
        bool genreFromDir = false;
        // The name of a project never saved, which is no package to catalogue.
        QString untitledName;
    };

    // projectmonitor.cpp: the folders, the stream, the stored event id, admitting and ending checks,
    // the rename histories, teardown.
    void updateWatchedDirs(bool startAfter);
    void applyRootSearchPaths(const QStringList& rows, bool startAfter);
    void freeMonitoredPaths();
    void initializeFilesystemEventStream();
    quint64 chooseStartEventId();
    void scheduleRetry();
    void retryStartAfterCleanup();
    void storeEventIdIfNoneStored(quint64 eventId);
    // Any thread, no lock held. Names what may be claimed as applied and, once the writes made before
    // have committed, stores it as "lastEventId" and tells the event service (publishApplied).
    void claimApplied();
    void serveClaims();
    void publishApplied();
    // Expects `mutex` held: the places left unresolved hold back the batches they came from.
    void noteUnresolvedChanged();
    void storeSearchWasInProgress(bool inProgress);
    bool searchOwedAtStart() const;
    void endPromisedSearchOfReread();
    // Caller's thread, `mutex` held. Starts the check of the package at `path`, identified as
    // `details` before the lock was taken, unless one runs; the package's details when a check of it
    // is now under way. `seenAt`: the event after which the package was at `path`; a package gone
    // from there is left unresolved.
    // `mayDefer`: a package that may be a copy is left to the quiet-time search (see PackageCheck).
    // `round`: what the walk read at the start of its round; read here when not given.
    std::optional<ProjectDetails> admitCheck(const QString& path, const ProjectDetails& details, bool isLink,
                                             bool emitEvents, quint64 seenAt, bool mayDefer = true,
                                             const WalkRound* round = nullptr);
    quint64 lastHandledEventIdNow() const;
    // Global-pool thread: the check of a package the walk listed after the event `seenAt`.
    void checkFoundPackage(const PackageWalk::Found& package, quint64 seenAt, const WalkRound& round);
    // Caller's thread: the check of a package the stream, a re-check or the quiet-time search
    // reported at `path`.
    void checkChanged(const QString& path, bool emitEvents, quint64 seenAt, bool mayDefer = true);
    // Ends the check of `details`, exactly once per admitted check; reports search progress and
    // starts a check that was asked for while this one ran.
    void finishedCheckingProject(ProjectDetails details);
    // Stream delivery thread, `mutex` held, as a batch begins: drops the rename histories that went
    // stale (all of them after a quiet ChangedPath::lifetimeNanoseconds, each at that age); true
    // when one was dropped and a search is to follow.
    bool startBatch(qint64 now);
    // Stream delivery thread, `mutex` held, once the batch was acted on: the quiet delay and the
    // count of quiet-time searches start again.
    void endBatch();
    // Expect `mutex` held. The history of `fileId`, made (and its clock started) when new.
    ChangedPath& historyAt(qint64 fileId, qint64 now);
    // Expects `mutex` held. The history of `fileId` started anew for another object: its clock too.
    void restartHistoryClock(qint64 fileId, qint64 now);
    // Drops every history older than `maxAge`; true when one was dropped.
    bool expireHistories(qint64 now, qint64 maxAge);
    // Any thread; takes `mutex`. Drops the rename history of `fileId` unless it is of an object of
    // another birth time than `birth` (0: not known); true when it was dropped.
    bool forgetHistory(qint64 fileId, quint64 birth = 0);
    // Any thread; takes `mutex`. Where the rename history of `fileId` saw its object last, when
    // there is one (only a package's when `packagesOnly`).
    std::optional<ChangedPath::Entry> latestInHistory(qint64 fileId, bool packagesOnly);
    void applyCatchUpRule();
    // Expects `m_eventIdMutex` held: "lastEventId" becomes `eventId` unless that would move it back.
    void storeLastEventId(quint64 eventId);

    // projectmonitorsearch.cpp: the full search, and searching again once writes succeed.
    // Where the search walk and the quiet-time search run: the global pool, or the GUI thread when
    // it waits for one the pool has not started yet (stopMonitoring, shutdown): the wait runs it
    // there and then.
    static bool onSearchThread();
    void searchWalk();
    quint64 watchBeforeWalking(const QStringList& roots);
    void walkRootSearchPaths(const QStringList& roots);
    void finishWalk(bool withProgress, quint64 walkStartEventId);
    void settleCoveredRescans();
    void takeSearchRequests();
    bool rescanIsCovered(quint64 eventId);
    bool endWalk(bool withProgress);
    bool takeRoundRequest(bool walkEnds);
    void endSearchWithoutWalk();
    void onTaskQueueStopped();
    // Expects `mutex` held. The search's checks are over: its end goes out once what it wrote has
    // committed, or, when writes were dropped since it began, it is left incomplete.
    void endSearch(bool modifiedToo);
    void onWritesFailing(const QString& reason, TaskManager::WriteFailure failure);
    void onWritesRecovered();
    void probeWrites();

    // projectmonitorsweep.cpp: the places left unresolved and the quiet-time search (`sweep`).
    // Any thread. `path` (a package or a folder, as it was after the event `seenAt`) is left
    // unresolved: the quiet-time search takes it. `decide`: see UnresolvedPlaces::add.
    void noteUnresolved(const QString& path, quint64 seenAt, bool decide = false);
    // Any thread: when the package of `details` is no longer at its place, noteUnresolved().
    // The look runs on a reader thread.
    void lookAgainIfMoved(const ProjectDetails& details, quint64 seenAt);
    // Any thread: the quiet timer starts again.
    void armSweep();
    // GUI thread, on the quiet timer.
    void trySweep();
    // Expects `mutex` held.
    bool isQuietForSweep() const;
    // Global-pool thread (see onSearchThread): checks the packages at `places` and searches the
    // folders.
    // `deciding`: the places are those left to decide (see UnresolvedPlaces::take).
    void sweep(const QStringList& places, const QStringList& roots, bool deciding);
    // Any thread: held by every queued move look-up, so that no quiet-time search starts before
    // they have run.
    std::shared_ptr<void> resolutionToken();
    // Any thread: where what was at `path` just after the event `seenAt` is now (MoveLog::follow).
    std::optional<QString> followMoves(const QString& path, quint64 seenAt) const;

    // ---- Guarded by `mutex` ------------------------------------------------------------------
    // Taken by the GUI thread (task callbacks, timers, the end of every check), the stream's
    // delivery thread (a whole batch), the global pool (the search walk, the quiet-time search) and
    // the package readers (re-checks, lookAgainIfMoved). Recursive: a batch admits checks and asks
    // for searches while it holds it. Lock order: `mutex`, then the task queue's lock, then
    // `m_walkMutex`, then `m_eventIdMutex`.
    mutable CheckedMutex<std::recursive_mutex> mutex;

    // The folders: the root search folders as read from the catalogue (each ending with "/"), those
    // the stream watches, and those passed to the stream last made.
    QStringList rootSearchPaths;
    QStringList monitoredPaths;
    QStringList pathsToWatch;
    std::shared_ptr<FileEventStream> eventStream;
    // Monotonic nanoseconds (tests replace it).
    std::function<qint64()> m_clock;

    // Pending list: the rename histories, by file id. Each lives until a check or MoveResolution
    // resolves it, or for ChangedPath::lifetimeNanoseconds (60 s) at most; all go when no batch came
    // for that long. Either way a search is asked for instead.
    std::map<qint64, ChangedPath> changedPaths;
    // When each history was made (monotonic nanoseconds, file id), oldest first; an entry whose
    // history has gone or been made anew is skipped.
    std::deque<std::pair<qint64, qint64>> m_historyClock;
    // When the last batch began.
    qint64 lastCallbackTime = 0;

    // Pending list: the renames, moves and removals seen lately, to follow a place to where it is
    // now; each kept for MoveLog::lifetimeNanoseconds (10 min), at most MoveLog::capacity of them.
    MoveLog m_moves;

    // Pending list: the places left unresolved. They wait until the stream has been quiet for the
    // quiet delay with nothing in flight (isQuietForSweep), then the quiet-time search takes them;
    // after UnresolvedPlaces::maxSweepsWithoutBatch such searches without a new batch, what is left
    // is dropped with a warning. Past UnresolvedPlaces::capacity, the monitored folders are searched.
    UnresolvedPlaces m_unresolved;
    // The last event handled and when its batch ended (monotonic nanoseconds); the quiet-time
    // searches made since that batch.
    quint64 m_lastHandledEventId = 0;
    qint64 m_lastBatchEnd = 0;
    int m_sweepsSinceBatch = 0;
    // Held by every queued move look-up (resolutionToken()): no quiet-time search starts before
    // they have run.
    std::weak_ptr<void> m_resolutionsInFlight;

    // The packages being checked, by identity (only a package with one is checked): one check per
    // package at a time.
    std::unordered_set<SystemUniqueFileID, IdentityHash> projectsBeingChecked;
    // Pending list: the re-checks, packages asked for again while their check ran. Each lives until
    // that check ends (finishedCheckingProject), which starts it.
    std::map<ProjectDetails, Recheck> m_projectsToRecheck;
    // Pending list: the search checks, those the running search's walk asked for and counts. Each
    // lives until its check ends; all go at the search's end (endSearch).
    std::unordered_set<SystemUniqueFileID, IdentityHash> m_searchChecks;
    // The stream's requests for a search made up to this event id are answered by the walk that is
    // running or went to its end (all ids while it waits for its folders to be watched); and
    // whether such a request was answered so.
    quint64 m_rescanCoveredUpTo = 0;
    bool m_rescanLeftToWalk = false;
    // The batches whose requests the running search answers: each held back until it completes.
    std::vector<std::shared_ptr<AppliedEvents::Hold>> m_searchHolds;

    // ---- Guarded by `m_walkMutex` ---------------------------------------------------------------
    // Taken by any thread that asks for a search or waits for one (GUI thread, stream delivery,
    // global pool), after `mutex` when both are held; never held while waiting.
    mutable std::mutex m_walkMutex;
    bool m_walkRunning = false;
    bool m_searchRepeatRequested = false;
    // A round is due or begun and has not yet read its folders' watch point: it answers every
    // request of the stream until then.
    bool m_roundAwaitsWatch = false;
    QFuture<void> searchFuture;
    // A quiet-time search runs, and its future.
    bool m_sweepRunning = false;
    QFuture<void> m_sweepFuture;
    // Batches that asked for a search no round has begun for yet.
    std::vector<std::shared_ptr<AppliedEvents::Hold>> m_searchRequestHolds;

    // ---- `m_eventIdMutex` -----------------------------------------------------------------------
    // Makes each read-and-write of the stored "lastEventId" one step (a file writer once what was
    // applied has committed, the global pool after a walk, whichever thread makes the stream, the
    // GUI thread at exit). The write syncs the settings file, which on a busy disk takes long, so it
    // is done without `mutex`; taken after `mutex` when both are held.
    CheckedMutex<std::mutex> m_eventIdMutex;
    // Shutdown stored the last id: nothing claimed later is stored or told.
    bool m_finalEventIdStored = false;
    // The ids started again lower (they wrapped): the next id stored may be below the one stored.
    bool m_eventIdsRestarted = false;

    // ---- Atomics: read and written by any thread without a lock --------------------------------
    std::atomic<bool> running{false};
    std::atomic<bool> m_shutDown{false};
    // Between stopMonitoring() and restartMonitoring(): nothing starts the stream or a walk round.
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_retryArmed{false};
    std::atomic<bool> updateWatchedDirsRequested{false};
    // A re-read of the folders is queued whose search has not reported its end yet.
    std::atomic<bool> m_rereadPromisesSearchEnd{false};
    // A search was asked for while a re-read of the folders was pending.
    std::atomic<bool> m_searchAfterReread{false};
    std::atomic<bool> searchInProgress{false};
    // From the start of a walk to the end of its last round; the walk, not a check, then ends the
    // search.
    std::atomic<bool> m_searchWalking{false};
    std::atomic<bool> stopSearchRequested{false};
    std::atomic<bool> pauseTasksDuringSearch{false};
    // Failed commits before the running search began.
    std::atomic<quint64> m_commitFailuresAtSearchStart{0};
    // A round of the running search stopped before the end of its walk, or checks it queued were
    // dropped: the search does not complete.
    std::atomic<bool> m_searchCutShort{false};
    // Where the last round of the running search began to see every change.
    std::atomic<quint64> m_lastWalkStartEventId{0};
    // A claim of what was applied waits for its commit; another was asked for meanwhile.
    std::atomic<bool> m_claimInFlight{false};
    std::atomic<bool> m_claimAgain{false};
    // How many streams still hold their context; shared with the streams' contexts, which may
    // release after the monitor is gone.
    std::shared_ptr<std::atomic<int>> refCount = std::make_shared<std::atomic<int>>(0);
    // The monitor as the actions after a commit reach it on a file writer: they run under the lock,
    // and the destructor clears it under the lock, so it waits for an action that runs and the later
    // ones find no monitor. A QPointer checked on that thread would not keep the monitor alive.
    struct CommitActionAccess
    {
        std::mutex mutex;
        ProjectMonitor* monitor = nullptr;
    };
    const std::shared_ptr<CommitActionAccess> m_commitActionAccess = std::make_shared<CommitActionAccess>();

    // ---- GUI thread only -----------------------------------------------------------------------
    // The database initialisation succeeded or failed.
    bool m_initialisationEnded = false;
    // Catalogue writes fail; a search left incomplete runs again once they succeed. The user was
    // told why: told again only when the reason changes.
    bool m_writesFailing = false;
    TaskManager::WriteFailure m_toldWriteFailure = TaskManager::WriteFailure::OTHER;
    bool m_searchAfterWritesRecover = false;
    QTimer* m_writeProbe = nullptr;
    // Fires once the stream has been quiet for the quiet delay.
    QTimer* m_sweepTimer = nullptr;

    // ---- Set at construction; each piece locks itself -----------------------------------------
    std::shared_ptr<FileEventService> m_eventService;
    const double m_latencySeconds;
    FileEventStream::Context streamContext;
    SettingsFileFlag m_genreFromDirSetting{Settings::keyOfGenreFromDir(), false};
    ReadAheadLimit m_readAhead{defaultReadAhead};
    // How far the catalogue has taken in the stream's batches (see AppliedEvents).
    AppliedEvents m_applied;
    // This monitor's listener for marker writes, cleared at shutdown unless a later one replaced it.
    quint64 m_markerWrittenOwner = 0;
    // Read the packages of the checks, so the SQL worker writes while they read and the GUI thread
    // does no package I/O. Near the last, so it is gone before anything its jobs reach.
    WorkerPool m_packageReaders{4};
    // Reads the file status that the GUI thread's steps decide by (a record's recorded and new
    // places), so those steps read none. One thread: the answers come back in the order they were
    // asked for, and none waits behind the package reads of a search. Last, so it is gone before
    // anything its jobs reach.
    WorkerPool m_statusReader{1};
};

} // namespace Vorn
