#include "taskmanager.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDebug>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "core/constants.h"
#include "core/logcaught.h"
#include "core/threadcheck.h"
#include "database/cataloguecheck.h"
#include "database/cataloguesalvage.h"
#include "database/databaselogging.h"
#include "database/guihandoff.h"
#include "core/exception.h"
#include "database/simpletask.h"
#include "database/sqlitestatement.h"

namespace Vorn {

namespace {

const QString mainConnectionName = QStringLiteral("main_db_connection");
const QString rootPathsConnectionName = QStringLiteral("root_paths_db_connection");

// Worker thread. The write-ahead log lets a commit go without waiting for the disk (only a
// checkpoint syncs), and synchronous=NORMAL keeps every commit durable up to the last one before a
// power loss while a process crash loses nothing committed. A file that refuses (not a database)
// is left to the first statement to report.
void useWriteAheadLog(QSqlDatabase& database)
{
    QSqlQuery pragma(database);
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL;")) ||
        !pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL;")))
        qCWarning(lcDatabase) << "Could not switch" << database.connectionName()
                              << "to the write-ahead log:" << pragma.lastError().text();
}

// Worker thread. Writes to the catalogue go into the indexes by path and by file identity in the
// order the disk lists the packages, so a batch touches pages all over them. With SQLite's default
// cache of 2 MiB, a first search of 100,000 packages spilled those pages and wrote them again and
// again: 1.4 GB written for a 33 MB catalogue. The cache follows the catalogue: half its pages, at
// least the default's 500 and at most 4,096 (16 MiB of 4 KiB pages).
void sizePageCache(QSqlDatabase& database)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA page_count;")) || !query.next())
        return;
    const qint64 pages = std::clamp<qint64>(query.value(0).toLongLong() / 2, 500, 4096);
    if (!query.exec(QStringLiteral("PRAGMA cache_size=%1;").arg(pages)))
        qCWarning(lcDatabase) << "Could not size the page cache:" << query.lastError().text();
}

// Worker thread. Reopening an open connection would finalise its live statements, so an open one
// is left as it is. True when it was opened now.
bool openConnection(QSqlDatabase& database, const QString& path, const QString& failure)
{
    if (database.isOpen())
        return false;
    database.setDatabaseName(path);
    if (!database.open())
        throw DbException(database, failure);
    useWriteAheadLog(database);
    return true;
}

// Worker thread: rows changed on the connection since it opened; -1 when that cannot be read.
qint64 totalChanges(QSqlDatabase& database)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT total_changes();")) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// Worker thread, inside a transaction on `database`: stores a new random mark in the file's first
// page and keeps the mark before it beside it (the user version and application id fields of
// SQLite's header). `onlyFirst`: only when the file holds no mark yet.
void storeMark(QSqlDatabase& database, bool onlyFirst = false)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA user_version;")) || !query.next())
        return;
    const qint32 previous = query.value(0).toInt();
    if (onlyFirst && previous != 0)
        return;
    qint32 mark = previous;
    while (mark == previous)
        mark = QRandomGenerator::global()->bounded(1, std::numeric_limits<qint32>::max());
    if (!query.exec(QStringLiteral("PRAGMA application_id=%1;").arg(previous)) ||
        !query.exec(QStringLiteral("PRAGMA user_version=%1;").arg(mark)))
        qCWarning(lcDatabase) << "Could not mark the write of" << database.connectionName() << ":"
                              << query.lastError().text();
}

// Worker thread, inside a batch's transaction. A batch that changed rows leaves a new mark in the
// catalogue's first page (storeMark). Every write thus puts the first page into the write-ahead
// log, and the log's first copy of it names the file the log was written over: at start-up a log
// written over another file is not applied (SqliteLog::continues). The page really changes, so a
// disk that refuses writes refuses the commit too, where a statement that changes no byte would not.
void markWrite(QSqlDatabase& database, qint64 changesAtBegin)
{
    sqlite3* connection = SqliteStatement::connectionOf(database);
    // A batch whose statements changed no row (an UPDATE that matched none) writes nothing.
    if (!connection || sqlite3_txn_state(connection, "main") != SQLITE_TXN_WRITE ||
        sqlite3_total_changes64(connection) == changesAtBegin)
        return;
    storeMark(database);
}

// Worker thread, with no transaction open on the file of monitored folders, whose statements
// commit each by itself: marked as the catalogue is, after a task changed its rows
// (`changesBefore`), or once when it holds no mark yet (`changesBefore` negative).
void markFolderList(QSqlDatabase& database, qint64 changesBefore)
{
    sqlite3* connection = SqliteStatement::connectionOf(database);
    if (!connection || (changesBefore >= 0 && sqlite3_total_changes64(connection) == changesBefore))
        return;
    if (!database.transaction())
        return;
    storeMark(database, changesBefore < 0);
    if (!database.commit())
        database.rollback();
}

// Worker thread: the rows the connection changed since it opened.
qint64 changesOf(const QSqlDatabase& database)
{
    sqlite3* connection = SqliteStatement::connectionOf(database);
    return connection ? sqlite3_total_changes64(connection) : -1;
}

// Worker thread, right after a commit of `database` failed: why, by SQLite's error code and the
// system's error number it kept.
TaskManager::WriteFailure writeFailureOf(const QSqlDatabase& database)
{
    sqlite3* connection = SqliteStatement::connectionOf(database);
    if (!connection)
        return TaskManager::WriteFailure::OTHER;
    const int code = sqlite3_extended_errcode(connection) & 0xff;
    const int systemError = sqlite3_system_errno(connection);
    if (code == SQLITE_READONLY || systemError == EROFS)
        return TaskManager::WriteFailure::READ_ONLY;
    if (code == SQLITE_FULL || systemError == ENOSPC || systemError == EDQUOT)
        return TaskManager::WriteFailure::NO_ROOM;
    return TaskManager::WriteFailure::OTHER;
}

// Set for the life of a worker thread.
thread_local bool onWorkerThread = false;

// Runs inside ~QCoreApplication: an application object that goes without aboutToQuit (no event
// loop ran, an early return) must not leave a worker posting to it, nor a stop job that waits for
// callbacks no event loop will run.
void shutdownWhenApplicationGoes()
{
    TaskManager::instance().shutdown();
}

} // namespace

TaskManager& TaskManager::instance()
{
    static TaskManager manager;
    return manager;
}

TaskManager::TaskManager()
{
    mainDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), mainConnectionName);
    rootPathsDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), rootPathsConnectionName);
    followApplication();
}

// The worker must be gone before the application object is, or it would post callbacks to a
// destroyed object: shut down at aboutToQuit, or when the object goes without it. Done once, as
// soon as there is an application.
void TaskManager::followApplication()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || m_followingApplication.exchange(true))
        return;
    // The queue may be first used from a pool thread; its signals belong to the GUI thread.
    if (thread() == QThread::currentThread())
        moveToThread(application->thread());
    connect(application, &QCoreApplication::aboutToQuit, this, &TaskManager::shutdown, Qt::DirectConnection);
    qAddPostRoutine(&shutdownWhenApplicationGoes);
}

TaskManager::~TaskManager()
{
    shutdown();
}

void TaskManager::enqueue(std::shared_ptr<Task> task, bool priority)
{
    followApplication();
    std::scoped_lock lock(queueMutex);
    if (priority)
        taskQueue.push_front(std::move(task));
    else
        taskQueue.push_back(std::move(task));
    // Wakes a worker waiting for work, or for more work before it commits.
    m_workArrived.notify_one();
    startWorkerLocked();
}

// Expects queueMutex held.
void TaskManager::startWorkerLocked()
{
    ORVELLE_ASSERT_HELD(queueMutex);
    if (running || stopped || m_stopPending || m_shuttingDown || taskQueue.empty())
        return;
    // A previous worker has already left its last critical section; joining it is immediate.
    if (worker.joinable())
        worker.join();
    running = true;
    worker = std::thread(&TaskManager::runTasks, this);
}

void TaskManager::stop()
{
    {
        std::scoped_lock lock(queueMutex);
        if (m_shuttingDown)
            return;
        if (m_stopPending) {
            // A later stop wins over a restart that is waiting for the stop to finish.
            m_restartPending = false;
            return;
        }
        if (stopped)
            return;
        m_stopPending = true;
        stopRequested = true;
        m_workArrived.notify_all();
        m_stopper.start([this] { finishStop(); });
    }
    wakePausedWorker();
}

// Takes the worker handle under the lock and joins it outside, since the ending worker needs the
// lock; nothing starts another worker while a stop or shutdown is under way.
void TaskManager::joinWorkerAndMarkStopped()
{
    std::thread ending;
    {
        std::scoped_lock lock(queueMutex);
        ending = std::move(worker);
    }
    if (ending.joinable())
        ending.join();
    {
        std::scoped_lock lock(queueMutex);
        stopped = true;
    }
}

// Stopper thread. Only this job touches `worker` while m_stopPending is set.
void TaskManager::finishStop()
{
    ORVELLE_CHECK_THREAD(m_stopper.isPoolThread(), "on the queue stopper");
    joinWorkerAndMarkStopped();
    emit wasStopped();
    std::scoped_lock lock(queueMutex);
    m_stopPending = false;
    if (m_restartPending) {
        m_restartPending = false;
        restartLocked();
    }
}

void TaskManager::restart()
{
    std::scoped_lock lock(queueMutex);
    if (m_stopPending) {
        m_restartPending = true;
        return;
    }
    restartLocked();
}

// Expects queueMutex held.
void TaskManager::restartLocked()
{
    ORVELLE_ASSERT_HELD(queueMutex);
    if (!stopped || m_shuttingDown)
        return;
    stopped = false;
    stopRequested = false;
    startWorkerLocked();
}

int TaskManager::discardQueued(const QString& reason)
{
    std::deque<std::shared_ptr<Task>> dropped;
    {
        std::scoped_lock lock(queueMutex);
        // `stopped` is set once the worker has been joined, after it handed back what it left unrun.
        if (!stopped || running)
            return 0;
        dropped.swap(taskQueue);
    }
    if (!dropped.empty())
        qCWarning(lcDatabase) << "Discarding" << static_cast<int>(dropped.size())
                              << "queued tasks:" << reason;
    const Exception failure(reason);
    for (const std::shared_ptr<Task>& task : dropped)
        task->failUnrun(failure);
    return static_cast<int>(dropped.size());
}

void TaskManager::pause()
{
    paused = true;
}

void TaskManager::resume()
{
    wakePausedWorker();
}

void TaskManager::wakePausedWorker()
{
    std::scoped_lock lock(pauseMutex);
    paused = false;
    pauseCondition.notify_all();
}

// Worker thread.
void TaskManager::waitWhilePaused()
{
    ORVELLE_CHECK_THREAD(isWorkerThread(), "on the SQL worker");
    std::unique_lock lock(pauseMutex);
    pauseCondition.wait(lock, [this] {
        const bool goOn = !paused || stopRequested || m_shuttingDown;
        m_heldByPause = !goOn;
        return goOn;
    });
}

void TaskManager::shutdown()
{
    ORVELLE_ASSERT_GUI_THREAD();
    {
        std::scoped_lock lock(queueMutex);
        if (m_shuttingDown)
            return;
        m_shuttingDown = true;
        stopRequested = true;
        m_restartPending = false;
        m_workArrived.notify_all();
    }
    wakePausedWorker();
    wakeCallbackWaiters();
    m_stopper.waitForDone();
    joinWorkerAndMarkStopped();
    {
        std::scoped_lock lock(m_commitMutex);
        // The worker has committed on its way out; what still waits runs now.
        dispatchWaitingForCommit(true);
    }
    m_fileWriters.waitForDone();
    {
        // The queue never runs again: the tasks left in it go now, while the connections are still
        // open, so that what they hold on them (query models waiting to be freed on the worker) is
        // freed. They go outside the lock: their captures may queue more.
        std::deque<std::shared_ptr<Task>> unrun;
        std::vector<std::shared_ptr<Task>> unrunFollowUps;
        {
            std::scoped_lock lock(queueMutex);
            unrun.swap(taskQueue);
            unrunFollowUps.swap(m_deferred);
        }
    }
    closeConnections();
}

// No worker runs any more when this is called.
void TaskManager::closeConnections()
{
    m_preparedQueries.clear();
    m_sqliteStatements.clear();
    if (!mainDb.isValid() && !rootPathsDb.isValid())
        return;
    mainDb.close();
    rootPathsDb.close();
    mainDb = QSqlDatabase();
    rootPathsDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(mainConnectionName);
    QSqlDatabase::removeDatabase(rootPathsConnectionName);
}

bool TaskManager::checkpointDatabases()
{
    commitWriteBatch();
    bool complete = true;
    for (QSqlDatabase* database : {&mainDb, &rootPathsDb}) {
        // A closed connection folded its log into the file when it closed.
        if (!database->isOpen())
            continue;
        QSqlQuery checkpoint(*database);
        if (!checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"))) {
            qCWarning(lcDatabase) << "Could not checkpoint" << database->connectionName() << ":"
                                  << checkpoint.lastError().text();
            complete = false;
            continue;
        }
        // The first column is 1 when a reader kept the checkpoint from finishing.
        if (checkpoint.next() && checkpoint.value(0).toInt() != 0) {
            qCWarning(lcDatabase) << "Checkpoint of" << database->connectionName() << "did not finish";
            complete = false;
        }
    }
    return complete;
}

void TaskManager::noteStatementError(const QString& errorText, const QSqlDatabase& database)
{
    TaskManager& manager = instance();
    ++manager.m_statementErrors;
    // The file of monitored folders is no catalogue: its damage is found and set right at the next
    // start, not by a salvage of the catalogue.
    if (database.connectionName() == mainConnectionName && CatalogueSalvage::reportsDamage(errorText))
        reportCatalogueDamage(errorText);
}

void TaskManager::reportCatalogueDamage(const QString& reason)
{
    TaskManager& manager = instance();
    if (!manager.m_damageReported.exchange(true))
        emit manager.catalogueDamaged(reason);
}

// Worker thread, with the queue found empty for a while and no lock held. A check that a task,
// a pause or a stop interrupts is made again at the next quiet moment.
void TaskManager::checkForDamageWhenDue()
{
    ORVELLE_CHECK_THREAD(isWorkerThread(), "on the SQL worker");
    const auto now = std::chrono::steady_clock::now();
    if (!m_tasksSinceDamageCheck || !mainDb.isOpen() || m_damageReported ||
        now - m_lastDamageCheck < m_damageCheckInterval.load())
        return;
    const auto giveWay = [this] { return paused || stopRequested || m_shuttingDown || !queueLooksEmpty(); };
    QString details;
    const CatalogueCheck::Result result = CatalogueCheck::run(mainDatabasePath(), giveWay, details);
    if (result == CatalogueCheck::Result::UNFINISHED)
        return;
    m_lastDamageCheck = std::chrono::steady_clock::now();
    m_tasksSinceDamageCheck = false;
    // The repair that follows logs it, once.
    if (result == CatalogueCheck::Result::DAMAGED)
        reportCatalogueDamage(details);
}

// Worker thread: how long until the file is due to be looked at for damage, when tasks ran since
// the last look; zero when no look waits.
std::chrono::milliseconds TaskManager::untilDamageCheckDue() const
{
    if (!m_tasksSinceDamageCheck || m_damageReported || !mainDb.isOpen())
        return std::chrono::milliseconds(0);
    const auto left = m_lastDamageCheck + m_damageCheckInterval.load() - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

void TaskManager::deleteQuery(QSqlQuery* query)
{
    if (!query)
        return;
    addTask(SimpleTask([query] { delete query; }));
}

QList<qint64> TaskManager::contentsVersion(QSqlDatabase& database)
{
    ORVELLE_CHECK_THREAD(isWorkerThread(), "on the SQL worker");
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT total_changes(), (SELECT data_version FROM pragma_data_version), "
                                   "(SELECT schema_version FROM pragma_schema_version);")) ||
        !query.next())
        return {};
    return {static_cast<qint64>(m_connectionOpens),
            static_cast<qint64>(m_failedCommits.load()),
            static_cast<qint64>(m_statementErrors.load()),
            query.value(0).toLongLong(),
            query.value(1).toLongLong(),
            query.value(2).toLongLong()};
}

SqliteStatement* TaskManager::sqliteStatement(const QString& sql)
{
    ORVELLE_CHECK_THREAD(isWorkerThread(), "on the SQL worker");
    const auto found = m_sqliteStatements.find(sql);
    if (found != m_sqliteStatements.end())
        return found->second.get();
    std::unique_ptr<SqliteStatement> statement = SqliteStatement::prepare(mainDb, sql);
    return m_sqliteStatements.emplace(sql, std::move(statement)).first->second.get();
}

QSqlQuery* TaskManager::preparedQuery(QSqlDatabase& database, const QString& sql, bool forwardOnly)
{
    const std::tuple<QString, QString, bool> key{database.connectionName(), sql, forwardOnly};
    std::unique_ptr<QSqlQuery>& query = m_preparedQueries[key];
    if (query)
        return query.get();
    auto made = std::make_unique<QSqlQuery>(database);
    // Set before the statement is prepared: every run of it then keeps one row, not a cache.
    made->setForwardOnly(forwardOnly);
    if (!made->prepare(sql)) {
        m_preparedQueries.erase(key);
        return nullptr;
    }
    query = std::move(made);
    return query.get();
}

bool TaskManager::isStopRequested() const
{
    return stopRequested;
}

bool TaskManager::isStopped() const
{
    return stopped;
}

bool TaskManager::isRunning() const
{
    return running;
}

bool TaskManager::isShuttingDown() const
{
    return m_shuttingDown;
}

bool TaskManager::isIdle() const
{
    std::scoped_lock lock(queueMutex);
    // A worker waiting for work with nothing queued is idle too.
    return (!running || (m_waitingForWork && taskQueue.empty())) && !m_stopPending &&
           (taskQueue.empty() || stopped) && m_pendingActions == 0;
}

std::shared_ptr<void> TaskManager::expectWork()
{
    TaskManager& manager = instance();
    ++manager.m_pendingActions;
    return std::shared_ptr<void>(nullptr, [&manager](void*) { --manager.m_pendingActions; });
}

void TaskManager::afterCommit(std::function<void(bool)> action)
{
    TaskManager& manager = instance();
    ++manager.m_pendingActions;
    std::scoped_lock lock(manager.m_commitMutex);
    if (manager.m_batchOpen)
        manager.m_waitingForCommit.push_back(std::move(action));
    else
        manager.dispatchAfterCommit(std::move(action), true);
}

// Expects m_commitMutex held.
void TaskManager::dispatchAfterCommit(std::function<void(bool)> action, bool committed)
{
    ORVELLE_ASSERT_HELD(m_commitMutex);
    m_fileWriters.start([this, action = std::move(action), committed]() mutable {
        runAfterCommit(std::move(action), committed);
    });
}

// File-writer thread. The action goes (with what it holds) before it counts as done.
void TaskManager::runAfterCommit(std::function<void(bool)> action, bool committed)
{
    ORVELLE_CHECK_THREAD(m_fileWriters.isPoolThread(), "on a file writer");
    try {
        action(committed);
    } catch (...) {
        logCaughtException(lcDatabase(), "An action after a commit failed!");
    }
    action = nullptr;
    --m_pendingActions;
}

bool TaskManager::isBatchOpen()
{
    std::scoped_lock lock(m_commitMutex);
    return m_batchOpen;
}

// Worker thread: returns once a task is queued, a stop or shutdown comes, or `delay` has passed.
// The worker does not count as idle meanwhile, as its batch is not committed yet.
void TaskManager::waitForWorkBriefly(std::chrono::milliseconds delay)
{
    ORVELLE_CHECK_THREAD(isWorkerThread(), "on the SQL worker");
    std::unique_lock lock(queueMutex);
    m_workArrived.wait_for(lock, delay,
                           [this] { return !taskQueue.empty() || stopRequested || m_shuttingDown; });
}

bool TaskManager::queueLooksEmpty() const
{
    std::scoped_lock lock(queueMutex);
    return taskQueue.empty();
}

// Worker thread.
void TaskManager::beginWriteBatch()
{
    ORVELLE_CHECK_THREAD(isWorkerThread(), "on the SQL worker");
    std::scoped_lock lock(m_commitMutex);
    if (m_batchOpen || !mainDb.isOpen())
        return;
    // Marked open first: an action registered meanwhile waits for this batch's commit, which is
    // never too early.
    m_batchOpen = true;
    m_batchTasks = 0;
    m_batchOpenedAt = batchClockNow();
    m_batchChangesAtStart = m_writesFail ? totalChanges(mainDb) : -1;
    m_batchChangesAtBegin = changesOf(mainDb);
    sizePageCache(mainDb);
    if (!mainDb.transaction()) {
        qCWarning(lcDatabase) << "Could not open a write batch:" << mainDb.lastError().text();
        m_batchOpen = false;
    }
}

std::chrono::steady_clock::time_point TaskManager::batchClockNow() const
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(m_batchClockAheadForTesting.load());
}

bool TaskManager::batchIsDue() const
{
    ORVELLE_CHECK_THREAD(isWorkerThread(), "on the SQL worker");
    return m_batchTasks >= writeBatchLimit || batchClockNow() - m_batchOpenedAt >= writeBatchMaxAge;
}

// Worker thread, or any thread while no worker runs.
void TaskManager::commitWriteBatch()
{
    std::scoped_lock lock(m_commitMutex);
    if (!m_batchOpen)
        return;
    m_batchOpen = false;
    markWrite(mainDb, m_batchChangesAtBegin);
    const bool committed = !m_commitsFailForTesting && mainDb.commit();
    if (!committed) {
        const QString reason =
            m_commitsFailForTesting ? QStringLiteral("database or disk is full") : mainDb.lastError().text();
        const WriteFailure failure = m_commitsFailForTesting ? WriteFailure::NO_ROOM : writeFailureOf(mainDb);
        qCCritical(lcDatabase) << "Could not commit a write batch:" << reason;
        noteStatementError(reason, mainDb);
        mainDb.rollback();
        ++m_failedCommits;
        const bool wasFailing = m_writesFail.exchange(true);
        const WriteFailure before = std::exchange(m_lastWriteFailure, failure);
        if (!wasFailing || before != failure)
            emit writesFailing(reason, failure);
    } else if (m_writesFail && m_batchChangesAtStart >= 0 && totalChanges(mainDb) > m_batchChangesAtStart) {
        // A batch of reads commits on a full disk too: only one that wrote tells of room again.
        m_writesFail = false;
        emit writesRecovered();
    }
    dispatchWaitingForCommit(committed);
}

// Expects m_commitMutex held. A batch's actions (a marker each, for a search) go to the file writers
// in one run per writer, not one hand-off each.
void TaskManager::dispatchWaitingForCommit(bool committed)
{
    ORVELLE_ASSERT_HELD(m_commitMutex);
    const size_t runs = std::min<size_t>(fileWriterCount, m_waitingForCommit.size());
    for (size_t run = 0; run < runs; ++run) {
        const size_t begin = m_waitingForCommit.size() * run / runs;
        const size_t end = m_waitingForCommit.size() * (run + 1) / runs;
        auto actions = std::make_shared<std::vector<std::function<void(bool)>>>(
            std::make_move_iterator(m_waitingForCommit.begin() + begin),
            std::make_move_iterator(m_waitingForCommit.begin() + end));
        m_fileWriters.start([this, actions, committed] {
            // What the actions hand to the GUI thread (the end of each check) goes in one event.
            const GuiHandOff::Run handOff;
            for (auto& action : *actions)
                runAfterCommit(std::exchange(action, nullptr), committed);
        });
    }
    m_waitingForCommit.clear();
}

void TaskManager::deferUntilRestart(std::shared_ptr<Task> task)
{
    ORVELLE_CHECK_THREAD(isWorkerThread(), "on the SQL worker");
    std::scoped_lock lock(queueMutex);
    m_deferred.push_back(std::move(task));
}

bool TaskManager::isWorkerThread()
{
    return onWorkerThread;
}

bool TaskManager::isFileWriterThread()
{
    return instance().m_fileWriters.isPoolThread();
}

// Worker thread.
void TaskManager::runTasks()
{
    onWorkerThread = true;
    bool opened = false;
    try {
        // A connection closed meanwhile (a backup closes both) finalised the prepared statements.
        bool reopened =
            openConnection(mainDb, mainDatabasePath(), QStringLiteral("Could not open main database!"));
        reopened = openConnection(rootPathsDb, rootPathsDatabasePath(),
                                  QStringLiteral("Could not open root paths database!")) ||
                   reopened;
        if (reopened) {
            m_preparedQueries.clear();
            m_sqliteStatements.clear();
            ++m_connectionOpens;
            markFolderList(rootPathsDb, -1);
            m_lastDamageCheck = std::chrono::steady_clock::now();
        }
        opened = true;
        std::shared_ptr<Task> task;
        while (takeNextTask(task)) {
            beginWriteBatch();
            const qint64 folderChanges = changesOf(rootPathsDb);
            runTaskThenNextSubTasks(task);
            if (folderChanges >= 0)
                markFolderList(rootPathsDb, folderChanges);
            m_tasksSinceDamageCheck = true;
            m_batchTasks += task->weight();
            task.reset();
            if (batchIsDue())
                commitWriteBatch();
        }
        return;
    } catch (...) {
        logCaughtException(lcDatabase(), "Could not run tasks!");
    }
    commitWriteBatch();
    {
        std::scoped_lock lock(queueMutex);
        endWorkerLocked();
    }
    if (!opened)
        emit connectionsFailed();
}

// Worker thread. Returns false when the worker must end; it has then cleared `running` in the same
// critical section as its decision, so a task queued meanwhile either is taken or starts a worker.
bool TaskManager::takeNextTask(std::shared_ptr<Task>& task)
{
    ORVELLE_CHECK_THREAD(isWorkerThread(), "on the SQL worker");
    // Nothing waits behind an open batch for long: a pause, a stop or an empty queue commits it
    // first. An empty queue is given a moment to fill again: a search empties it between most
    // packages, and a commit for every few packages wrote each page of the tables many times over.
    if (!paused && !stopRequested && !m_shuttingDown && isBatchOpen())
        waitForWorkBriefly(groupCommitDelay);
    if (paused || stopRequested || m_shuttingDown || queueLooksEmpty())
        commitWriteBatch();
    waitWhilePaused();
    std::unique_lock lock(queueMutex);
    // A worker that ended at every empty queue was made again for the next task, and a search
    // empties the queue between most packages: the worker waits a while for more work instead.
    if (taskQueue.empty() && !stopRequested && !m_shuttingDown) {
        m_waitingForWork = true;
        // Tasks ran since the file was last looked at for damage, and the next look is not due
        // yet: the worker stays until it is. Ending now left it to the next task, and damage that
        // no statement met went unnoticed for as long as the program then sat idle.
        m_workArrived.wait_for(lock,
                               std::max<std::chrono::milliseconds>(idleWorkerLinger, untilDamageCheckDue()),
                               [this] { return !taskQueue.empty() || stopRequested || m_shuttingDown; });
        m_waitingForWork = false;
        // Quiet for a while: the moment to look at the file for damage that no statement met.
        if (taskQueue.empty() && !stopRequested && !m_shuttingDown) {
            lock.unlock();
            checkForDamageWhenDue();
            lock.lock();
        }
        // A pause that came meanwhile holds the task about to be taken.
        if (paused && !taskQueue.empty() && !stopRequested && !m_shuttingDown) {
            lock.unlock();
            waitWhilePaused();
            lock.lock();
        }
    }
    if (stopRequested || m_shuttingDown || taskQueue.empty()) {
        // A stop may have come after the look above; commit before `running` clears, so no new
        // worker uses the connection while this one still does.
        commitWriteBatch();
        endWorkerLocked();
        return false;
    }
    task = std::move(taskQueue.front());
    taskQueue.pop_front();
    return true;
}

// Worker thread; expects queueMutex held. Work a stop left unrun goes back to the front, in order.
void TaskManager::endWorkerLocked()
{
    ORVELLE_CHECK_THREAD(isWorkerThread(), "on the SQL worker");
    ORVELLE_ASSERT_HELD(queueMutex);
    m_sqliteStatements.clear();
    taskQueue.insert(taskQueue.begin(), m_deferred.begin(), m_deferred.end());
    m_deferred.clear();
    running = false;
}

} // namespace Vorn
