#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QtGlobal>

#include "core/workerpool.h"
#include "monitor/changedpath.h"
#include "monitor/movelog.h"
#include "monitor/packagewalk.h"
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
class ProjectMonitor;
class Task;

void eventStreamCallback(ProjectMonitor& monitor, const FileEventBatch& events);

// Keeps the catalogue in step with the disk: watches the root search folders through a file-event
// stream, walks them in a full search, checks every found or changed package against the catalogue
// and follows moves and renames.
//
// Threads (docs/architecture.md): the GUI thread (construction, task callbacks, timers, the end of
// every check), the stream's delivery thread (eventStreamCallback), the global pool (the search
// walk and the quiet-time search, `sweep`), the package readers (package reads, re-checks,
// lookAgainIfMoved) and the task queue's file writers (a search's end, once its writes committed).
// `mutex` guards the shared state below; where it and the task queue's lock are both held, `mutex`
// is taken first. Every signal may be emitted from any of these threads: connect with a context
// object.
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
    bool isHeldStopped() const { return held; }

    // Start the stream, or run a pending root-path update instead.
    void start();
    // Emits isRestarting, stops the stream and starts it again.
    void restartEventStream();
    void stopFilesystemEventStream();
    bool isStreamRunning() const { return running; }

    void requestUpdateWatchedDirs();
    void pauseForTasksDuringSearch();
    // Any thread; never blocks. A request while a walk runs makes that walk run once more; one made
    // while a re-read of the folders is pending runs after it, over the new folders.
    void searchForProjects();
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
    // left in flight, before the places changes left unresolved are searched again.
    void setQuietDelay(int milliseconds);
    static constexpr int defaultQuietDelayMs = 1000;

    // Any thread; expects nothing held. For tests and diagnostics.
    bool isSearchInProgress() const { return searchInProgress; }
    // A search walk is running or about to go round once more.
    bool isSearchWalking() const;
    int projectsBeingCheckedCount() const;
    // Packages asked for again while their check ran, to be checked once it ends.
    int recheckCount() const;
    // How many checks may have read their package before their look-up has run.
    ReadAheadLimit& readAheadLimit() { return readAhead; }
    static constexpr int defaultReadAhead = 2048;
    int changedPathsCount() const;
    // Places waiting to be searched again once the stream is quiet, or being searched.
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
    friend void eventStreamCallback(ProjectMonitor& monitor, const FileEventBatch& events);
    friend class PackageCheck;
    friend class MoveResolution;

    struct Recheck
    {
        QString path;
        bool emitEvents = false;
        // The event after which `path` held the package.
        quint64 seenAt = 0;
        bool mayDefer = true;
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

    void updateWatchedDirs(bool startAfter);
    void applyRootSearchPaths(const QStringList& rows, bool startAfter);
    void initializeFilesystemEventStream();
    quint64 chooseStartEventId();
    void scheduleRetry();
    void retryStartAfterCleanup();
    void freeMonitoredPaths();

    void searchWalk();
    quint64 watchBeforeWalking(const QStringList& roots);
    void walkRootSearchPaths(const QStringList& roots);
    void settleCoveredRescans();
    bool rescanIsCovered(quint64 eventId);
    void finishWalk(bool withProgress, quint64 walkStartEventId);
    void storeEventIdIfNoneStored(quint64 eventId);
    void storeSearchWasInProgress(bool inProgress);
    bool searchOwedAtStart() const;
    bool endWalk(bool withProgress);
    bool takeRoundRequest(bool walkEnds);
    void endSearchWithoutWalk();
    void endPromisedSearchOfReread();
    void onTaskQueueStopped();
    // Expects `mutex` held. The search's checks are over: its end goes out once what it wrote has
    // committed, or, when writes were dropped since it began, it is left incomplete.
    void endSearch(bool modifiedToo);
    void onWritesFailing(const QString& reason);
    void onWritesRecovered();
    void probeWrites();
    // Caller's thread, `mutex` held. Starts the check of the package at `path`, identified as
    // `details` before the lock was taken, unless one runs; the package's details when a check of it
    // is now under way. `seenAt`: the event after which the package was at `path`; a package gone
    // from there is looked for again once quiet.
    // `mayDefer`: a package that may be a copy is left to the search once quiet (see PackageCheck).
    // `round`: what the walk read at the start of its round; read here when not given.
    std::optional<ProjectDetails> admitCheck(const QString& path, const ProjectDetails& details, bool isLink,
                                             bool emitEvents, quint64 seenAt, bool mayDefer = true,
                                             const WalkRound* round = nullptr);
    quint64 lastHandledEventIdNow() const;
    // Global-pool thread: the check of a package the walk listed after the event `seenAt`.
    void checkFoundPackage(const PackageWalk::Found& package, quint64 seenAt, const WalkRound& round);
    // Caller's thread: the check of a package the stream or a search again reported at `path`.
    void checkChanged(const QString& path, bool emitEvents, quint64 seenAt, bool mayDefer = true);

    // Any thread. `path` (a package or a folder, as it was after the event `seenAt`) is searched
    // again once the stream is quiet.
    // `decide`: see UnresolvedPlaces::add.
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
    // Global-pool thread: checks the packages at `places` and searches the folders.
    // `deciding`: the places are those left to decide (see UnresolvedPlaces::take).
    void sweep(const QStringList& places, const QStringList& roots, bool deciding);
    // Any thread: held by every queued move look-up, so that no sweep starts before they have run.
    std::shared_ptr<void> resolutionToken();
    // Any thread: where what was at `path` just after the event `seenAt` is now (MoveLog::follow).
    std::optional<QString> followMoves(const QString& path, quint64 seenAt) const;

    // Ends the check of `details`, exactly once per admitted check; reports search progress and
    // starts a check that was asked for while this one ran.
    void finishedCheckingProject(ProjectDetails details);
    void applyCatchUpRule();
    qint64 monotonicNow() const;
    // Expect `mutex` held. The history of `fileID`, made (and its clock started) when new.
    ChangedPath& historyAt(qint64 fileID, qint64 now);
    // Drops every history older than `maxAge`; true when one was dropped.
    bool expireHistories(qint64 now, qint64 maxAge);

    QStringList rootSearchPaths;
    QStringList monitoredPaths;
    // Guarded by `mutex`: the moves the stream reported lately, the places left unresolved, the id
    // of the last event handled and when its batch ended (monotonic nanoseconds), the sweeps made
    // since that batch, and the move look-ups still queued.
    MoveLog moves;
    UnresolvedPlaces unresolved;
    quint64 lastHandledEventId = 0;
    qint64 lastBatchEnd = 0;
    int sweepsSinceBatch = 0;
    std::weak_ptr<void> resolutionsInFlight;
    std::shared_ptr<FileEventStream> eventStream;
    std::map<qint64, ChangedPath> changedPaths;
    // When each history was made, oldest first (guarded by `mutex`); an entry whose history has gone
    // or been made anew is skipped.
    std::deque<std::pair<qint64, qint64>> historyClock;
    QStringList pathsToWatch;
    // Shared with the streams' contexts, which may release after the monitor is gone.
    std::shared_ptr<std::atomic<int>> refCount = std::make_shared<std::atomic<int>>(0);
    FileEventStream::Context streamContext;
    qint64 lastCallbackTime = 0;
    // The packages being checked, by identity (only a package with one is checked).
    std::unordered_set<SystemUniqueFileID, IdentityHash> projectsBeingChecked;
    // The stream's requests for a search made up to this event id are answered by the walk that is
    // running or went to its end (all ids while it waits for its folders to be watched); guarded by
    // `mutex`, like whether such a request was answered so.
    quint64 rescanCoveredUpTo = 0;
    bool rescanLeftToWalk = false;
    // The checks the running search counts: those its walk asked for (guarded by `mutex`).
    std::unordered_set<SystemUniqueFileID, IdentityHash> searchChecks;
    // Failed commits before the running search began.
    std::atomic<quint64> commitFailuresAtSearchStart{0};
    // A round of the running search stopped before the end of its walk, or checks it queued were
    // dropped: the search does not complete.
    std::atomic<bool> searchCutShort{false};
    std::atomic<bool> running{false};
    std::atomic<bool> updateWatchedDirsRequested{false};
    std::atomic<bool> stopSearchRequested{false};
    std::atomic<bool> searchInProgress{false};
    std::atomic<bool> pauseTasksDuringSearch{false};
    // A re-read of the folders is queued whose search has not reported its end yet.
    std::atomic<bool> rereadPromisesSearchEnd{false};
    // A search was asked for while a re-read of the folders was pending.
    std::atomic<bool> searchAfterReread{false};
    QFuture<void> searchFuture;
    mutable std::recursive_mutex mutex;

    // Packages asked for again while their check ran (guarded by `mutex`).
    std::map<ProjectDetails, Recheck> projectsToRecheck;
    // Guards walkRunning, searchRepeatRequested and searchFuture; never held while waiting; taken
    // after `mutex` when both are held.
    mutable std::mutex walkMutex;
    // Makes each read-and-write of the stored event id one step. The write syncs the settings file,
    // which on a busy disk takes long, so it is done without `mutex` (taken by the GUI thread at the
    // end of every check); taken after `mutex` when both are held.
    std::mutex eventIdMutex;
    bool walkRunning = false;
    bool searchRepeatRequested = false;
    // A round is due or begun and has not yet read its folders' watch point (also guarded by
    // walkMutex): it answers every request of the stream until then.
    bool roundAwaitsWatch = false;
    // A sweep of unresolved places runs (also guarded by walkMutex), and its future.
    bool sweepRunning = false;
    QFuture<void> sweepFuture;
    // From the start of a walk to the end of its last round; the walk, not a check, then ends the
    // search.
    std::atomic<bool> searchWalking{false};
    std::atomic<bool> retryArmed{false};
    std::atomic<bool> shutDown{false};
    // Between stopMonitoring() and restartMonitoring(): nothing starts the stream or a walk round.
    std::atomic<bool> held{false};

    ReadAheadLimit readAhead{defaultReadAhead};
    SettingsFileFlag genreFromDirSetting{QStringLiteral("genreFromDir"), false};
    // Read the packages of the checks, so the SQL worker writes while they read and the GUI thread
    // does no package I/O.
    WorkerPool packageReaders{4};

    std::shared_ptr<FileEventService> eventService;
    const double latencySeconds;
    // The database initialisation succeeded or failed (GUI thread).
    bool initialisationEnded = false;
    std::function<qint64()> clock; // guarded by `mutex`

    // GUI thread: catalogue writes fail; a search left incomplete runs again once they succeed.
    bool writesFailing = false;
    bool searchAfterWritesRecover = false;
    QTimer* writeProbe = nullptr;
    // GUI thread: fires once the stream has been quiet for the quiet delay.
    QTimer* sweepTimer = nullptr;
};

} // namespace Vorn
