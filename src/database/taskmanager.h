#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <QList>
#include <QObject>
#include <QSqlDatabase>

#include "core/checkedmutex.h"
#include "core/workerpool.h"
#include "database/sqlitestatement.h"
#include "database/task.h"

class QSqlQuery;

namespace Vorn {

// The task queue: one worker thread runs every SQL statement of the program, one task at a time.
//
// States: idle (no worker), running, paused, stopping, stopped, shut down.
// - addTask queues and, unless the queue is stopping, stopped or shut down, starts a worker.
// - stop() returns at once; a pool job lets the worker finish its current task and wait for that
//   task's callbacks (they may still read its query; they need the GUI thread's event loop), joins
//   it, sets `stopped` under queueMutex and then emits wasStopped, once per stop. stop() while
//   stopping or stopped emits nothing more. Nothing that has not run is dropped: queued tasks, a
//   task held while paused and follow-ups the stop left unrun wait, in order, for restart().
// - restart() while stopped clears the stop and starts a worker when tasks wait. A restart() that
//   arrives while a stop is still under way is kept: the stop completes (wasStopped is emitted and
//   nothing runs in between), then the queue restarts. A stop() arriving after it cancels it again.
// - shutdown() (at aboutToQuit, when the application object goes without it, and from the
//   destructor) stops and joins the worker synchronously, waits for a stop job under way and
//   closes both connections; the queue then stays stopped.
class TaskManager : public QObject
{
    Q_OBJECT

public:
    static TaskManager& instance();
    ~TaskManager() override;

    // Any thread: queues a copy of the task at the front (priority) or the back.
    template <typename T> static void addTask(const T& task, bool priority = false)
    {
        instance().enqueue(std::make_shared<T>(task), priority);
    }

    void stop();
    void restart();
    void pause();
    void resume();
    // Stops and joins the worker and closes the connections; idempotent; GUI thread.
    void shutdown();
    // For a stopped queue whose catalogue is about to be replaced: drops every task waiting for the
    // restart, unrun. Each dropped task and each of its follow-ups posts its failure callback with
    // `reason`, so the checks and dialogs waiting for them end. Returns the number of queued tasks
    // dropped; does nothing (0) unless the queue is stopped.
    int discardQueued(const QString& reason);

    // Any thread. The worker groups the statements of the main database into transactions of at most
    // writeBatchLimit tasks, open for at most writeBatchMaxAge, committed when the queue runs dry,
    // before a pause, at a stop and before a checkpoint; a crash loses at most the batch under way.
    // `action` runs on a file-writer thread once the statements that ran before this call are
    // committed (`committed` false when that commit failed and they were rolled back): the place for
    // a marker that names a new record.
    static void afterCommit(std::function<void(bool committed)> action);
    static constexpr int writeBatchLimit = 1000;
    // Work that keeps the queue busy (reads of a list being scrolled, a catalogue read again and
    // again) keeps a batch open: what waits for its commit (a marker, the end of a package's check
    // and the re-check queued behind it) waits no longer than this.
    static constexpr std::chrono::milliseconds writeBatchMaxAge{250};
    // Any thread: the queue does not count as idle while the returned token lives. For work that will
    // queue tasks from another thread (a package read that ends in a look-up).
    static std::shared_ptr<void> expectWork();

    // Folds the write-ahead logs into the two database files, so that the files alone hold the
    // whole catalogue (a backup packs only them). Call it on the worker thread, inside a task, or
    // while the queue is stopped and no worker runs. False when a log could not be emptied.
    bool checkpointDatabases();

    // Any thread: how many write batches of the main database failed to commit (and were rolled
    // back) since start. A change of it tells that writes made meanwhile were dropped.
    quint64 commitFailures() const { return m_failedCommits; }
    // Any thread. Tests: every commit fails as on a full disk until cleared.
    void failCommitsForTesting(bool fail) { m_commitsFailForTesting = fail; }
    // Any thread. Tests: the clock that ages write batches runs ahead by `by`.
    void advanceBatchClockForTesting(std::chrono::milliseconds by)
    {
        m_batchClockAheadForTesting += by.count();
    }

    // Why writes to the catalogue fail, as far as the error and the system's own error number tell.
    enum class WriteFailure
    {
        // The file system holding the catalogue refuses writes (remounted read-only after an error).
        READ_ONLY,
        // The disk or the user's quota is full.
        NO_ROOM,
        OTHER,
    };
    Q_ENUM(WriteFailure)

    // Any thread: tells catalogueDamaged() when `errorText`, a failed statement's on `database`, says
    // the main catalogue file is damaged. The task kinds call it with every statement error.
    static void noteStatementError(const QString& errorText, const QSqlDatabase& database);
    // Any thread: tells catalogueDamaged() with `reason`, once until rearmDamageReport().
    static void reportCatalogueDamage(const QString& reason);
    // Any thread. Once the queue has run dry and stayed so for a moment, the worker checks the
    // catalogue file through a connection of its own, at most once per `interval` and only after
    // tasks ran since its last check; a task queued meanwhile ends the check unfinished.
    void setDamageCheckInterval(std::chrono::milliseconds interval) { m_damageCheckInterval = interval; }
    // After a repair of the catalogue: the next damage is reported again.
    void rearmDamageReport() { m_damageReported = false; }

    // Worker thread: numbers that stay the same only while nothing `database` holds has changed:
    // rows written on it or by another connection, a table made or dropped, a write rolled back, a
    // statement that failed (SQLite may roll a whole batch back then), the connection opened anew.
    // Two equal, non-empty versions tell that a SELECT would read the same rows. Empty when it
    // cannot be read.
    QList<qint64> contentsVersion(QSqlDatabase& database);

    // Queues the deletion of a query on the worker thread; null is ignored.
    static void deleteQuery(QSqlQuery* query);

    // True on the worker thread, where task callbacks that run on it are called.
    static bool isWorkerThread();
    // True on a file writer, where the actions of afterCommit() run.
    static bool isFileWriterThread();

    // Worker thread: the statement `sql` on `database`, prepared at its first use and kept for the
    // next tasks that run it until the connection opens anew; null when it cannot be prepared.
    // The caller binds its values, runs it and finishes it before the worker goes on. A forward-only
    // statement (kept apart from the other) reads its rows once, in order, and caches none of them.
    QSqlQuery* preparedQuery(QSqlDatabase& database, const QString& sql, bool forwardOnly = false);
    // Worker thread: `sql` prepared straight on the main connection's SQLite handle and kept, or
    // null where it must go through QtSql (see SqliteStatement).
    SqliteStatement* sqliteStatement(const QString& sql);

    bool isStopRequested() const;
    bool isStopped() const;
    // A worker thread is active.
    bool isRunning() const;
    bool isShuttingDown() const;
    // No worker, no stop under way, nothing queued that could run now, and no action waiting for a
    // commit or running after one.
    bool isIdle() const;
    // Any thread: the worker waits for resume() before it takes its next task.
    bool isHeldByPause() const { return m_heldByPause; }

    // Worker thread: keeps a task that was taken but not run for the next start of the queue, in
    // the order given (follow-ups left over by a stop included).
    void deferUntilRestart(std::shared_ptr<Task> task);

    QSqlDatabase mainDb;
    QSqlDatabase rootPathsDb;

signals:
    void wasStopped();
    // A worker could not open the database connections; its tasks stay queued. Worker thread.
    void connectionsFailed();
    // Worker thread. A write batch could not be committed after the last one that wrote did;
    // emitted once until writesRecovered(), and again only when `failure` changes meanwhile.
    void writesFailing(QString reason, Vorn::TaskManager::WriteFailure failure);
    // Worker thread. A batch that wrote committed after writesFailing().
    void writesRecovered();
    // Any thread. A statement or a commit found the catalogue file damaged ("database disk image is
    // malformed"); emitted once until rearmDamageReport().
    void catalogueDamaged(QString reason);

private:
    TaskManager();

    void followApplication();

    void enqueue(std::shared_ptr<Task> task, bool priority);
    void startWorkerLocked();
    void restartLocked();
    void runTasks();
    bool takeNextTask(std::shared_ptr<Task>& task);
    void endWorkerLocked();
    void waitWhilePaused();
    void wakePausedWorker();
    void closeConnections();
    void finishStop();
    void joinWorkerAndMarkStopped();
    bool queueLooksEmpty() const;
    bool isBatchOpen();
    void waitForWorkBriefly(std::chrono::milliseconds delay);
    void beginWriteBatch();
    // Any thread: the clock that ages write batches (steady, run ahead by tests).
    std::chrono::steady_clock::time_point batchClockNow() const;
    // Worker thread: the batch is full, or has been open for writeBatchMaxAge.
    bool batchIsDue() const;
    void commitWriteBatch();
    void dispatchAfterCommit(std::function<void(bool)> action, bool committed);
    void dispatchWaitingForCommit(bool committed);
    void runAfterCommit(std::function<void(bool)> action, bool committed);
    void checkForDamageWhenDue();
    std::chrono::milliseconds untilDamageCheckDue() const;

    std::thread worker;
    // Worker thread only (or while no worker runs): prepared statements by connection, text and
    // whether they read forward only.
    std::map<std::tuple<QString, QString, bool>, std::unique_ptr<QSqlQuery>> m_preparedQueries;
    // Worker thread only, by text. QtSql does not know of them, and a connection with a statement
    // left cannot close: they are finalised as the worker ends, before anything may close it.
    std::map<QString, std::unique_ptr<SqliteStatement>> m_sqliteStatements;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> m_heldByPause{false};
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<bool> m_followingApplication{false};
    // Standard ones: a QWaitCondition unlocks and relocks its mutex inside Qt, out of the thread
    // sanitizer's sight.
    std::mutex pauseMutex;
    std::condition_variable pauseCondition;
    std::deque<std::shared_ptr<Task>> taskQueue;
    // Guards taskQueue, m_deferred, the start and end of the worker, the worker handle and the stop
    // state below.
    mutable CheckedMutex<std::mutex> queueMutex;
    // The worker waits on it, for at most idleWorkerLinger, when the queue runs dry.
    std::condition_variable_any m_workArrived;
    bool m_waitingForWork = false; // guarded by queueMutex
    static constexpr std::chrono::milliseconds idleWorkerLinger{2000};
    // How long an open write batch waits for more work when the queue runs dry.
    static constexpr std::chrono::milliseconds groupCommitDelay{25};
    std::vector<std::shared_ptr<Task>> m_deferred;
    bool m_stopPending = false;
    // The worker's open transaction on mainDb; guarded by m_commitMutex with the actions waiting for it.
    CheckedMutex<std::mutex> m_commitMutex;
    bool m_batchOpen = false;
    int m_batchTasks = 0;
    // Worker thread only: when the open batch began, by batchClockNow().
    std::chrono::steady_clock::time_point m_batchOpenedAt;
    // Milliseconds.
    std::atomic<qint64> m_batchClockAheadForTesting{0};
    // While writes fail: total_changes() when the batch began, to tell a batch that wrote.
    qint64 m_batchChangesAtStart = -1;
    // The connection's count of changed rows when the batch began, to tell a batch that changed any.
    qint64 m_batchChangesAtBegin = -1;
    std::atomic<bool> m_writesFail{false};
    // Why the last commit failed; guarded by m_commitMutex.
    WriteFailure m_lastWriteFailure = WriteFailure::OTHER;
    std::atomic<quint64> m_failedCommits{0};
    std::atomic<bool> m_commitsFailForTesting{false};
    std::atomic<bool> m_damageReported{false};
    std::atomic<quint64> m_statementErrors{0};
    static constexpr std::chrono::milliseconds defaultDamageCheckInterval{20000};
    std::atomic<std::chrono::milliseconds> m_damageCheckInterval{defaultDamageCheckInterval};
    // Worker thread only: when the catalogue was last checked (or its connection opened), and
    // whether tasks ran since.
    std::chrono::steady_clock::time_point m_lastDamageCheck;
    bool m_tasksSinceDamageCheck = false;
    // Worker thread only: how often the connections were opened.
    quint64 m_connectionOpens = 0;
    std::vector<std::function<void(bool)>> m_waitingForCommit;
    std::atomic<int> m_pendingActions{0};
    // Several at once: each marker write ends with a sync of its own.
    static constexpr int fileWriterCount = 4;
    WorkerPool m_fileWriters{fileWriterCount};
    bool m_restartPending = false;
    // Runs finishStop; one stop at a time (m_stopPending).
    WorkerPool m_stopper{1};
};

} // namespace Vorn
