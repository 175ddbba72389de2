#include "monitor/projectmonitor.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>

#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/logcaught.h"
#include "core/settings.h"
#include "core/threadcheck.h"
#include "database/initdatabase.h"
#include "database/querytask.h"
#include "database/taskmanager.h"
#include "monitor/cataloguerepair.h"
#include "monitor/eventstreamcallback.h"
#include "monitor/monitorlogging.h"
#include "monitor/moveresolution.h"
#include "monitor/packagecheck.h"
#include "platform/packagewalk.h"
#include "platform/fileeventflags.h"
#include "platform/fileeventservice.h"
#include "projects/orvelleplist.h"
#include "projects/packagepath.h"
#include "projects/systemuniquefileid.h"

namespace Vorn {

namespace {

constexpr int retryDelayMs = 200;
constexpr int releaseWaitMs = 5000;

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The details of the package holding `path`, with the identity of `path` itself, and whether the
// package is a link, which is never a package (the search never follows one either). For the
// package path itself, as callers pass it, one status not following a link tells both.
ProjectDetails identifyPackage(const QString& path, bool& isLink)
{
    QString withoutSlash = path;
    while (withoutSlash.size() > 1 && withoutSlash.endsWith(QLatin1Char('/')))
        withoutSlash.chop(1);
    ProjectDetails details(path, SystemUniqueFileID());
    if (details.filepath.size() + details.filename.size() == withoutSlash.size()) {
        details.sufid =
            SystemUniqueFileID::withoutFollowingLinks(QFile::encodeName(withoutSlash).constData(), isLink);
        return details;
    }
    details.sufid = SystemUniqueFileID(QFile::encodeName(path).constData());
    isLink = isSymbolicLink(details.filepath + details.filename);
    return details;
}

// The process-wide monitor once instance() has made it; read from any thread.
std::atomic<ProjectMonitor*> processMonitor{nullptr};

} // namespace

ProjectMonitor& ProjectMonitor::instance()
{
    static ProjectMonitor monitor(FileEventService::instance());
    // One repair of a damaged catalogue for the process, beside the process-wide monitor.
    static const CatalogueRepair* const repair = new CatalogueRepair(monitor);
    Q_UNUSED(repair);
    processMonitor.store(&monitor, std::memory_order_release);
    return monitor;
}

ProjectMonitor* ProjectMonitor::existingInstance()
{
    return processMonitor.load(std::memory_order_acquire);
}

ProjectMonitor::ProjectMonitor(std::shared_ptr<FileEventService> service, double latency)
    : QObject(nullptr), m_clock(&steadyNanoseconds),
      m_eventService(service ? std::move(service) : FileEventService::instance()), m_latencySeconds(latency),
      m_applied([] { return TaskManager::instance().commitFailures(); })
{
    // Every marker write of a search would come back as events that the classification skips.
    m_eventService->ignoreFilesNamed(markerFileName());
    // The service takes those writes as seen where it has no events to tell it (past the watch limit).
    m_markerWrittenOwner = setMarkerWritten([service = std::weak_ptr<FileEventService>(m_eventService)](
                                                const QString& path, const FileStamp& stamp) {
        if (const std::shared_ptr<FileEventService> alive = service.lock())
            alive->noteOwnWrite(path, stamp);
    });
    // A package is read from Resources (its information and the marker) and from the MetaData list
    // of an alternative; autosaves, backups, media and undo data cost no watch.
    m_eventService->setPackageLayout(
        {projectFileExtensions.constFirst(),
         {QStringLiteral("Resources")},
         {QStringLiteral("Alternatives")},
         {QStringLiteral("Resources/ProjectInformation.plist"),
          QStringLiteral("Resources/") + markerFileName(), QStringLiteral("Alternatives/*/MetaData.plist")}});
    streamContext.retain = [count = refCount] { ++*count; };
    streamContext.release = [count = refCount] { --*count; };
    m_commitActionAccess->monitor = this;
    // The service records nothing as seen that this monitor has not applied: from the first id on.
    m_eventService->noteApplied(0);
    // Cleared at shutdown, before the monitor goes.
    m_applied.setListener([this] { claimApplied(); });

    // Teardown belongs to the GUI thread while the application object still exists.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &ProjectMonitor::shutdown);
    // A stopped queue runs no more checks, so a search waiting for them must end.
    connect(&TaskManager::instance(), &TaskManager::wasStopped, this, &ProjectMonitor::onTaskQueueStopped,
            Qt::QueuedConnection);
    connect(&TaskManager::instance(), &TaskManager::writesFailing, this, &ProjectMonitor::onWritesFailing,
            Qt::QueuedConnection);
    connect(&TaskManager::instance(), &TaskManager::writesRecovered, this, &ProjectMonitor::onWritesRecovered,
            Qt::QueuedConnection);
    m_writeProbe = new QTimer(this);
    m_writeProbe->setInterval(defaultWriteProbeIntervalMs);
    connect(m_writeProbe, &QTimer::timeout, this, &ProjectMonitor::probeWrites);
    m_sweepTimer = new QTimer(this);
    m_sweepTimer->setSingleShot(true);
    m_sweepTimer->setInterval(defaultQuietDelayMs);
    connect(m_sweepTimer, &QTimer::timeout, this, &ProjectMonitor::trySweep);

    // A catalogue whose files cannot be opened runs no initialisation task at all: that ends the
    // initialisation too, once, unless it has already come to an end.
    connect(
        &TaskManager::instance(), &TaskManager::connectionsFailed, this,
        [this] {
            if (m_initialisationEnded)
                return;
            m_initialisationEnded = true;
            emit databaseInitFailed();
        },
        Qt::QueuedConnection);

    initialiseCatalogue();
    updateWatchedDirs(true);
}

void ProjectMonitor::initialiseCatalogue()
{
    ORVELLE_ASSERT_GUI_THREAD();
    QPointer<ProjectMonitor> self(this);
    initDatabase(
        [self] {
            if (!self || self->m_initialisationEnded)
                return;
            self->m_initialisationEnded = true;
            emit self->databaseInitialized();
        },
        [self] {
            if (!self || self->m_initialisationEnded)
                return;
            self->m_initialisationEnded = true;
            emit self->databaseInitFailed();
        });
}

ProjectMonitor::~ProjectMonitor()
{
    ProjectMonitor* self = this;
    processMonitor.compare_exchange_strong(self, nullptr);
    shutdown();
    const std::scoped_lock lock(m_commitActionAccess->mutex);
    m_commitActionAccess->monitor = nullptr;
}

void ProjectMonitor::stop()
{
    instance().stopMonitoring();
}

void ProjectMonitor::restart()
{
    instance().restartMonitoring();
}

void ProjectMonitor::stopMonitoring()
{
    ORVELLE_ASSERT_GUI_THREAD();
    qCDebug(lcMonitor) << "Stopping...";
    m_held = true;
    if (isSearchWalking())
        stopSearchRequested = true;
    stopFilesystemEventStream();
    QFuture<void> walk;
    {
        std::scoped_lock lock(m_walkMutex);
        walk = searchFuture;
    }
    // The walk only takes `mutex` and queues checks; it never waits for this thread.
    walk.waitForFinished();
    QFuture<void> sweeping;
    {
        std::scoped_lock lock(m_walkMutex);
        sweeping = m_sweepFuture;
    }
    sweeping.waitForFinished();
}

void ProjectMonitor::restartMonitoring()
{
    ORVELLE_ASSERT_GUI_THREAD();
    m_held = false;
    bool searchAsked = false;
    {
        std::scoped_lock lock(m_walkMutex);
        searchAsked = m_searchRepeatRequested && !m_walkRunning;
        if (searchAsked)
            m_searchRepeatRequested = false;
    }
    restartEventStream();
    if (searchAsked)
        searchForProjects();
    armSweep();
}

bool ProjectMonitor::isRunning()
{
    return instance().running;
}

void ProjectMonitor::restartEventStream()
{
    // One lock around the pair, so a walk's closing restart and the GUI thread's never interleave.
    std::scoped_lock lock(mutex);
    emit isRestarting();
    qCDebug(lcMonitor) << "Restarting...";
    stopFilesystemEventStream();
    start();
}

void ProjectMonitor::requestUpdateWatchedDirs()
{
    updateWatchedDirsRequested = true;
}

void ProjectMonitor::pauseForTasksDuringSearch()
{
    pauseTasksDuringSearch = true;
}

QStringList ProjectMonitor::getRootSearchPaths() const
{
    std::scoped_lock lock(mutex);
    return rootSearchPaths;
}

void ProjectMonitor::setMonotonicClock(std::function<qint64()> monotonicClock)
{
    std::scoped_lock lock(mutex);
    m_clock = std::move(monotonicClock);
}

void ProjectMonitor::setWriteProbeInterval(int milliseconds)
{
    ORVELLE_ASSERT_GUI_THREAD();
    m_writeProbe->setInterval(milliseconds);
}

void ProjectMonitor::setQuietDelay(int milliseconds)
{
    ORVELLE_ASSERT_GUI_THREAD();
    m_sweepTimer->setInterval(milliseconds);
}

int ProjectMonitor::projectsBeingCheckedCount() const
{
    std::scoped_lock lock(mutex);
    return static_cast<int>(projectsBeingChecked.size());
}

int ProjectMonitor::recheckCount() const
{
    std::scoped_lock lock(mutex);
    return static_cast<int>(m_projectsToRecheck.size());
}

bool ProjectMonitor::isSearchWalking() const
{
    std::scoped_lock lock(m_walkMutex);
    return m_walkRunning;
}

int ProjectMonitor::changedPathsCount() const
{
    std::scoped_lock lock(mutex);
    return static_cast<int>(changedPaths.size());
}

bool ProjectMonitor::hasUnresolvedPlaces() const
{
    std::scoped_lock lock(mutex);
    std::scoped_lock walkLock(m_walkMutex);
    return !m_unresolved.isEmpty() || m_sweepRunning;
}

// ---- Root search paths ------------------------------------------------------------------------

// Any thread.
void ProjectMonitor::updateWatchedDirs(bool startAfter)
{
    QueryTask task(QStringLiteral("SELECT * FROM root_project_search_paths;"),
                   TaskManager::instance().rootPathsDb, true);
    QPointer<ProjectMonitor> self(this);
    task.queryCallback = [self, startAfter](std::shared_ptr<Task>, int, QSqlQuery* query) {
        if (!self)
            return;
        // Values read back are plain text: the literal's quoting ended with the INSERT.
        const int column = query->record().indexOf(QStringLiteral("root_search_path"));
        QStringList rows;
        while (query->next())
            rows.append(query->value(column).toString());
        self->applyRootSearchPaths(rows, startAfter);
    };
    task.noResultsCallback = [self, startAfter](std::shared_ptr<Task>) {
        if (!self)
            return;
        // Every folder was removed: watch nothing, and still end the search the update promised.
        if (!startAfter)
            self->applyRootSearchPaths({}, false);
        else if (self->m_searchAfterReread.exchange(false))
            self->endSearchWithoutWalk();
    };
    task.sqlErrorCallback = [self, startAfter](std::shared_ptr<Task>, const DbException& exception) {
        if (!self)
            return;
        self->updateWatchedDirsRequested = false;
        qCCritical(lcMonitor) << "Could not retrieve root project search paths!";
        qCCritical(lcMonitor) << exception;
        if (!startAfter) {
            self->endPromisedSearchOfReread();
            self->start();
        } else if (self->m_searchAfterReread.exchange(false)) {
            self->endSearchWithoutWalk();
        }
    };
    if (!startAfter)
        m_rereadPromisesSearchEnd = true;
    TaskManager::addTask(task);
    // A stopped queue runs the re-read only after its restart: the search it promises ends now.
    if (!startAfter && TaskManager::instance().isStopped())
        endPromisedSearchOfReread();
}

// Any thread: ends, once, the search that a pending re-read of the folders promised.
void ProjectMonitor::endPromisedSearchOfReread()
{
    if (m_rereadPromisesSearchEnd.exchange(false))
        endSearchWithoutWalk();
}

// GUI thread (task callback).
void ProjectMonitor::applyRootSearchPaths(const QStringList& rows, bool startAfter)
{
    ORVELLE_ASSERT_GUI_THREAD();
    std::scoped_lock lock(mutex);
    rootSearchPaths.clear();
    for (QString path : rows) {
        if (!path.endsWith(QLatin1Char('/')))
            path.append(QLatin1Char('/'));
        if (path == QLatin1String("/")) {
            qCCritical(lcMonitor) << "Root monitoring attempt detected. Ignoring...";
            continue;
        }
        rootSearchPaths.append(path);
    }
    stopFilesystemEventStream();
    freeMonitoredPaths();
    monitoredPaths = rootSearchPaths;
    if (monitoredPaths.isEmpty())
        qCWarning(lcMonitor) << "Monitored paths are empty...";
    if (startAfter) {
        start();
        // A search asked for while the folders were being read runs over the new folders; so does
        // a search that no run has completed yet.
        if (m_searchAfterReread.exchange(false) || (!rootSearchPaths.isEmpty() && searchOwedAtStart()))
            searchForProjects();
        return;
    }
    updateWatchedDirsRequested = false;
    m_rereadPromisesSearchEnd = false;
    m_searchAfterReread = false;
    searchForProjects();
}

void ProjectMonitor::freeMonitoredPaths()
{
    std::scoped_lock lock(mutex);
    monitoredPaths.clear();
}

// ---- Event stream -----------------------------------------------------------------------------

// Any thread.
void ProjectMonitor::start()
{
    std::scoped_lock lock(mutex);
    if (m_shutDown || running || m_held)
        return;
    if (updateWatchedDirsRequested) {
        updateWatchedDirs(false);
        return;
    }
    if (!eventStream)
        initializeFilesystemEventStream();
    if (!eventStream)
        return;
    eventStream->start();
    running = true;
    qCInfo(lcMonitor) << "Project monitoring event stream started!";
    emit wasStarted();
}

// Any thread.
void ProjectMonitor::stopFilesystemEventStream()
{
    std::scoped_lock lock(mutex);
    running = false;
    emit wasStopped();
    if (!eventStream)
        return;
    qCInfo(lcMonitor) << "Stopping project monitoring event stream...";
    // Never waits for a batch in flight: that batch waits for this mutex.
    eventStream->stop();
    eventStream->invalidate();
    eventStream->release();
    eventStream.reset();
}

// Any thread; takes the mutex so two creations never overlap.
void ProjectMonitor::initializeFilesystemEventStream()
{
    std::scoped_lock lock(mutex);
    if (monitoredPaths.isEmpty()) {
        stopFilesystemEventStream();
        return;
    }
    if (eventStream)
        stopFilesystemEventStream();
    qCDebug(lcMonitor) << "Starting project monitoring event stream to monitor paths: " << rootSearchPaths;
    pathsToWatch = monitoredPaths;
    const quint64 since = chooseStartEventId();

    if (*refCount > 0) {
        qCWarning(lcMonitor)
            << "The previous event stream is still being cleaned up. Project monitor will try to "
               "start again later... refCount:"
            << refCount->load();
        scheduleRetry();
        return;
    }

    eventStream = m_eventService->createStream(
        streamContext, [this](const FileEventBatch& events) { eventStreamCallback(*this, events); },
        pathsToWatch, since, m_latencySeconds, streamOptions);
    if (!eventStream)
        showWarningError(tr("Could not start project monitor!"),
                         Exception(QStringLiteral("Could not initialize project monitoring event stream!")));
}

// Global-pool thread.
void ProjectMonitor::storeEventIdIfNoneStored(quint64 eventId)
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    std::scoped_lock lock(m_eventIdMutex);
    const quint64 stored = Settings::lastEventId().value_or(0);
    if ((stored == 0 || stored == noEventId) && eventId != 0)
        Settings::setLastEventId(eventId);
}

// Any thread; takes no lock, as the search's end calls it on a file-writer thread.
void ProjectMonitor::storeSearchWasInProgress(bool inProgress)
{
    Settings::setSearchWasInProgress(inProgress);
}

// GUI thread. A first search that was cut short (a kill, a quit, a crash) leaves no event id to
// resume from, or the flag of a search that began and never completed: the stream alone would then
// never show what the search did not reach.
bool ProjectMonitor::searchOwedAtStart() const
{
    ORVELLE_ASSERT_GUI_THREAD();
    const std::optional<quint64> lastEventId = Settings::lastEventId();
    const bool resumable = lastEventId && *lastEventId != 0 && *lastEventId != noEventId;
    const bool searchWasInProgress = Settings::searchWasInProgress();
    if (!resumable)
        qCInfo(lcMonitor) << "No event id to resume from: searching the monitored folders";
    else if (searchWasInProgress)
        qCInfo(lcMonitor) << "The last search did not complete: searching the monitored folders again";
    return !resumable || searchWasInProgress;
}

// Expects `mutex` held.
quint64 ProjectMonitor::chooseStartEventId()
{
    ORVELLE_ASSERT_HELD(mutex);
    std::scoped_lock eventIdLock(m_eventIdMutex);
    // Stored as no number, it reads as 0: the stream then starts from now, as with none stored.
    const quint64 lastEventId = Settings::lastEventId().value_or(noEventId);
    const quint64 currentEventId = m_eventService->currentEventId();
    if (lastEventId == 0 || lastEventId == noEventId)
        return EVENT_ID_SINCE_NOW;
    if (lastEventId > currentEventId && lastEventId - currentEventId > 1000) {
        qCWarning(lcMonitor) << "Unexpectedly large eventID received. Expected largest (current):"
                             << currentEventId << " last loaded:" << lastEventId;
        Settings::setLastEventId(currentEventId);
        return currentEventId;
    }
    return lastEventId;
}

// Any thread: the timer is armed on the monitor's own thread.
void ProjectMonitor::scheduleRetry()
{
    if (m_retryArmed.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            QTimer::singleShot(retryDelayMs, this, [this] {
                m_retryArmed = false;
                retryStartAfterCleanup();
            });
        },
        Qt::QueuedConnection);
}

void ProjectMonitor::retryStartAfterCleanup()
{
    try {
        restartEventStream();
    } catch (...) {
        // The monitor stays stopped; the application goes on without it.
        reportCaughtException(lcMonitor(), tr("Could not start project monitor!"));
    }
}

// ---- Package checks ---------------------------------------------------------------------------

// Caller's thread: a stream delivery thread, the search walk, or the thread invoking the slot.
// The package's file status is read before the lock is taken: on a busy disk it can take long, and
// the GUI thread takes the lock at the end of every check.
void ProjectMonitor::directoryChanged(const QString& path, bool emitEvents)
{
    const quint64 seenAt = lastHandledEventIdNow();
    bool isLink = false;
    const ProjectDetails details = identifyPackage(path, isLink);
    std::scoped_lock lock(mutex);
    admitCheck(path, details, isLink, emitEvents, seenAt);
}

void ProjectMonitor::checkChanged(const QString& path, bool emitEvents, quint64 seenAt, bool mayDefer)
{
    bool isLink = false;
    const ProjectDetails details = identifyPackage(path, isLink);
    std::scoped_lock lock(mutex);
    admitCheck(path, details, isLink, emitEvents, seenAt, mayDefer);
}

// Global-pool thread: the walk counts the check of every package it finds, a running one included.
// The listing gave a folder, no link, and in most cases its identity; a package that has gone or
// been replaced since is read at its place by the check, which then finds it moved on (see
// PackageCheck), as when that happens after a status call.
void ProjectMonitor::checkFoundPackage(const PackageWalk::Found& package, quint64 seenAt,
                                       const WalkRound& round)
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    bool isLink = false;
    SystemUniqueFileID identity;
    identity.device = package.device;
    identity.inode = package.inode;
    identity.valid = package.identityKnown;
    ProjectDetails details(package.path, identity);
    // A package below a root that lies inside a folder named like one is that folder.
    if (!identity.valid || details.filepath.size() + details.filename.size() != package.path.size())
        details = identifyPackage(package.path, isLink);
    std::scoped_lock lock(mutex);
    if (admitCheck(package.path, details, isLink, false, seenAt, true, &round))
        m_searchChecks.insert(details.sufid);
}

// Any thread. Taken before a package's file status is read, so the status is never older than the
// event it is said to follow.
quint64 ProjectMonitor::lastHandledEventIdNow() const
{
    std::scoped_lock lock(mutex);
    return m_lastHandledEventId;
}

std::optional<ProjectDetails> ProjectMonitor::admitCheck(const QString& path, const ProjectDetails& details,
                                                         bool isLink, bool emitEvents, quint64 seenAt,
                                                         bool mayDefer, const WalkRound* round)
{
    ORVELLE_ASSERT_HELD(mutex);
    try {
        if (details.name.startsWith(round ? round->untitledName : tr("Untitled")))
            return std::nullopt;
        if (!details.sufid.valid) {
            // Gone before its check began: moved on or removed. Its place is left unresolved, for
            // the quiet-time search.
            if (details.valid)
                noteUnresolved(details.filepath + details.filename, seenAt);
            return std::nullopt;
        }
        if (isLink) {
            qCDebug(lcMonitor) << "Skipping a link named like a project:"
                               << details.filepath + details.filename;
            return std::nullopt;
        }
        if (projectsBeingChecked.count(details.sufid) > 0) {
            qCDebug(lcMonitor) << "Already checking project: " << details.filepath + details.filename
                               << details.sufid << ". Moving on";
            // Checked once more when the running check ends, so a late save is not lost.
            Recheck& recheck = m_projectsToRecheck[details];
            if (!recheck.hold)
                recheck.hold = m_applied.hold(seenAt);
            recheck.path = path;
            recheck.emitEvents = recheck.emitEvents || emitEvents;
            recheck.seenAt = std::max(recheck.seenAt, seenAt);
            recheck.mayDefer = recheck.mayDefer && mayDefer;
            return details;
        }
        projectsBeingChecked.insert(details.sufid);
        PackageCheck::start(this, details, emitEvents, seenAt, mayDefer,
                            round ? round->genreFromDir : m_genreFromDirSetting.value());
        return details;
    } catch (const std::exception& exception) {
        finishedCheckingProject(details);
        qCCritical(lcMonitor) << "Unexpected exception occurred during directory changed event!";
        qCCritical(lcMonitor) << exception.what();
    } catch (...) {
        finishedCheckingProject(details);
        qCCritical(lcMonitor) << "Unknown exception occurred during directory changed event!";
    }
    return std::nullopt;
}

// GUI thread, or the caller's thread when a check could not be queued.
void ProjectMonitor::finishedCheckingProject(ProjectDetails details)
{
    ORVELLE_CHECK_THREAD(ThreadCheck::isGuiThread() || m_packageReaders.isPoolThread() ||
                             mutex.isHeldByCurrentThread(),
                         "on the GUI thread, on a package reader or with mutex held");
    std::scoped_lock lock(mutex);
    projectsBeingChecked.erase(details.sufid);
    std::optional<Recheck> recheck;
    const auto pending = m_projectsToRecheck.find(details);
    if (pending != m_projectsToRecheck.end()) {
        recheck = pending->second;
        m_projectsToRecheck.erase(pending);
    }

    // Only the checks the search asked for count, each once, so its progress ends at its total.
    if (searchInProgress && m_searchChecks.erase(details.sufid) > 0) {
        if (!m_searchChecks.empty() || m_searchWalking)
            emit checkedProjectFromSearch();
        else
            endSearch(true);
    }

    // The check starts with a file-status call: not on the GUI thread.
    if (recheck && !m_shutDown)
        m_packageReaders.start([this, recheck = *recheck, expected = TaskManager::expectWork()] {
            checkChanged(recheck.path, recheck.emitEvents, recheck.seenAt, recheck.mayDefer);
        });
    if (!m_unresolved.isEmpty())
        armSweep();
}

// ---- Moves and renames ------------------------------------------------------------------------

ChangedPath& ProjectMonitor::historyAt(qint64 fileId, qint64 now)
{
    ORVELLE_ASSERT_HELD(mutex);
    const auto [history, made] = changedPaths.try_emplace(fileId);
    if (made) {
        history->second.madeAt = now;
        m_historyClock.emplace_back(now, fileId);
    }
    return history->second;
}

void ProjectMonitor::restartHistoryClock(qint64 fileId, qint64 now)
{
    ORVELLE_ASSERT_HELD(mutex);
    const auto history = changedPaths.find(fileId);
    if (history == changedPaths.end())
        return;
    history->second.madeAt = now;
    m_historyClock.emplace_back(now, fileId);
}

bool ProjectMonitor::startBatch(qint64 now)
{
    ORVELLE_ASSERT_HELD(mutex);
    bool searchNeeded = false;
    if (!changedPaths.empty() && now - lastCallbackTime >= ChangedPath::lifetimeNanoseconds) {
        qCDebug(lcMonitor) << "A while has passed without any project events. Cleaning up "
                           << static_cast<int>(changedPaths.size()) << " residual unresolved paths...";
        changedPaths.clear();
        m_historyClock.clear();
        searchNeeded = true;
    }
    // Each history also ends on its own clock, however often batches come: a package moved out of
    // every folder leaves one that nothing else would ever resolve.
    if (expireHistories(now, ChangedPath::lifetimeNanoseconds))
        searchNeeded = true;
    lastCallbackTime = now;
    return searchNeeded;
}

void ProjectMonitor::endBatch()
{
    ORVELLE_ASSERT_HELD(mutex);
    // What the batch left unresolved waits for the quiet-time search, counted from now.
    m_lastBatchEnd = m_clock();
    m_sweepsSinceBatch = 0;
    armSweep();
}

bool ProjectMonitor::expireHistories(qint64 now, qint64 maxAge)
{
    ORVELLE_ASSERT_HELD(mutex);
    bool dropped = false;
    while (!m_historyClock.empty() && now - m_historyClock.front().first >= maxAge) {
        const auto [madeAt, fileId] = m_historyClock.front();
        m_historyClock.pop_front();
        const auto history = changedPaths.find(fileId);
        if (history == changedPaths.end() || history->second.madeAt != madeAt)
            continue;
        qCDebug(lcMonitor) << "Dropping unresolved history after a minute:" << history->second;
        changedPaths.erase(history);
        dropped = true;
    }
    return dropped;
}

bool ProjectMonitor::forgetHistory(qint64 fileId, quint64 birth)
{
    std::scoped_lock lock(mutex);
    const auto history = changedPaths.find(fileId);
    if (history == changedPaths.end() || SystemUniqueFileID::bornApart(history->second.birth, birth))
        return false;
    changedPaths.erase(history);
    return true;
}

std::optional<ChangedPath::Entry> ProjectMonitor::latestInHistory(qint64 fileId, bool packagesOnly)
{
    std::scoped_lock lock(mutex);
    const auto history = changedPaths.find(fileId);
    if (history == changedPaths.end() || (packagesOnly && !history->second.isProject))
        return std::nullopt;
    return history->second.getLatestPath();
}

// Stream delivery thread, inside a batch.
void ProjectMonitor::updateMovedOrRenamedPaths()
{
    ORVELLE_ASSERT_HELD(mutex);
    {
        std::scoped_lock lock(mutex);
        if (changedPaths.empty())
            return;
    }
    qCDebug(lcMonitor) << "Beginning update of moved or renamed paths";
    MoveResolution::queueLookups(this);
}

// ---- Teardown ---------------------------------------------------------------------------------

// GUI thread.
void ProjectMonitor::shutdown()
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (m_shutDown.exchange(true))
        return;
    qCDebug(lcMonitor) << "Shutting down...";
    // What ends from now on is claimed by no one: the id stored below is the last.
    m_applied.setListener(nullptr);
    clearMarkerWritten(m_markerWrittenOwner);
    try {
        const bool searching = searchInProgress;
        if (searching)
            stopSearchRequested = true;
        stopFilesystemEventStream();
        freeMonitoredPaths();

        QFuture<void> walk;
        QFuture<void> sweeping;
        {
            std::scoped_lock lock(m_walkMutex);
            walk = searchFuture;
            sweeping = m_sweepFuture;
        }
        walk.waitForFinished();
        sweeping.waitForFinished();
        m_sweepTimer->stop();
        // Readers waiting for room would wait for callbacks this thread no longer runs.
        m_readAhead.lift();
        m_statusReader.waitForDone();
        m_packageReaders.waitForDone();
        if (!m_eventService->waitForAllReleased(releaseWaitMs))
            qCWarning(lcMonitor) << "Event streams still hold their context after" << releaseWaitMs << "ms";

        if (QFile::exists(settingsFilePath())) {
            // Cleared only by a search that completes: a search cut short by an earlier exit is
            // still owed when this run did not complete one.
            if (searching)
                storeSearchWasInProgress(true);
            applyCatchUpRule();
        }
    } catch (...) {
        logCaughtException(lcMonitor(), "Project Monitor destructor failed");
    }
}

// GUI thread, at shutdown: stores what was applied, the checks still queued left out (the queue
// drops them at exit, and the next start finds their changes again), then the catch-up rule.
void ProjectMonitor::applyCatchUpRule()
{
    ORVELLE_ASSERT_GUI_THREAD();
    quint64 oldestEventId = noEventId;
    {
        std::scoped_lock lock(mutex);
        for (auto& [fileId, history] : changedPaths)
            oldestEventId = qMin(oldestEventId, history.getOldestEventID());
    }

    std::scoped_lock eventIdLock(m_eventIdMutex);
    m_finalEventIdStored = true;
    storeLastEventId(m_applied.appliedThrough());
    if (oldestEventId == noEventId) {
        Settings::setEventCatchupAttempts(0);
        return;
    }
    const unsigned int attempts = Settings::eventCatchupAttempts();
    if (attempts > 2)
        return;
    qCDebug(lcMonitor) << "Found unhandled moved/renamed paths. Rolling back lastEventID to replay "
                          "on startup...";
    // A stream delivers the events after its "since" id, so the oldest one needs the id before it.
    // Never forward: what is stored was applied, what lies beyond it was not.
    const std::optional<quint64> stored = Settings::lastEventId();
    Settings::setLastEventId(stored ? std::min(*stored, oldestEventId - 1) : oldestEventId - 1);
    Settings::setEventCatchupAttempts(attempts + 1);
}

void ProjectMonitor::storeLastEventId(quint64 eventId)
{
    ORVELLE_ASSERT_HELD(m_eventIdMutex);
    if (eventId == 0)
        return;
    const std::optional<quint64> stored = Settings::lastEventId();
    if (stored && *stored >= eventId && !m_eventIdsRestarted)
        return;
    m_eventIdsRestarted = false;
    Settings::setLastEventId(eventId);
}

// ---- What was applied -------------------------------------------------------------------------

// Any thread, no lock held.
void ProjectMonitor::claimApplied()
{
    m_claimAgain = true;
    serveClaims();
}

// Any thread, no lock held. One claim waits for its commit at a time; one asked for meanwhile is
// named once that ends, so it covers what ended while the first waited.
void ProjectMonitor::serveClaims()
{
    while (!m_shutDown && m_claimAgain) {
        // The claim in flight serves the request when it ends.
        if (m_claimInFlight.exchange(true))
            return;
        m_claimAgain = false;
        const quint64 candidate = m_applied.candidate();
        if (candidate > m_applied.appliedThrough()) {
            // Named now: the writes of the work it covers were made before; the commit that follows
            // this call takes them all.
            TaskManager::afterCommit([access = m_commitActionAccess, candidate](bool committed) {
                const std::scoped_lock lock(access->mutex);
                ProjectMonitor* const self = access->monitor;
                if (!self)
                    return;
                if (self->m_applied.confirm(candidate, committed))
                    self->publishApplied();
                self->m_claimInFlight = false;
                self->serveClaims();
            });
            return;
        }
        m_claimInFlight = false;
    }
}

// File-writer thread. Stored before the service is told, so the record it writes never runs ahead
// of the id a start resumes from.
void ProjectMonitor::publishApplied()
{
    ORVELLE_CHECK_THREAD(TaskManager::isFileWriterThread(), "on a file writer");
    std::scoped_lock lock(m_eventIdMutex);
    if (m_finalEventIdStored)
        return;
    const quint64 eventId = m_applied.appliedThrough();
    try {
        storeLastEventId(eventId);
    } catch (...) {
        logCaughtException(lcMonitor(), "Could not store the last event id!");
    }
    m_eventService->noteApplied(eventId);
}

// Expects `mutex` held.
void ProjectMonitor::noteUnresolvedChanged()
{
    ORVELLE_ASSERT_HELD(mutex);
    m_applied.setUnresolvedFrom(m_unresolved.oldestSeenAt());
}

} // namespace Vorn
