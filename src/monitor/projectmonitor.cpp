#include "monitor/cataloguerepair.h"
#include "monitor/projectmonitor.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/logcaught.h"
#include "database/cataloguesalvage.h"
#include "database/initdatabase.h"
#include "database/querytask.h"
#include "database/taskmanager.h"
#include "monitor/moveresolution.h"
#include "monitor/packagecheck.h"
#include "monitor/packagewalk.h"
#include "platform/fileeventflags.h"
#include "platform/fileeventservice.h"
#include "projects/orvelleplist.h"
#include "projects/packagepath.h"
#include "projects/systemuniquefileid.h"

namespace Vorn {

namespace {

constexpr quint64 noEventId = std::numeric_limits<quint64>::max();
constexpr int retryDelayMs = 200;
// How long a search waits for the folders to be watched before it reads them anyway (the stream
// then searches again once they are), checking between slices whether it was stopped.
constexpr int watchAheadWaitMs = 120000;
constexpr int watchAheadSliceMs = 50;
constexpr int releaseWaitMs = 5000;
// A sweep whose own checks leave places unresolved again is followed by a few more, not by an
// endless round of them: only a new batch of events starts the count again.
constexpr int maxSweepsWithoutBatch = 3;

const QString lastEventIdKey = QStringLiteral("lastEventId");
const QString catchupAttemptsKey = QStringLiteral("eventCatchupAttempts");
const QString searchWasInProgressKey = QStringLiteral("searchWasInProgress");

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

} // namespace

ProjectMonitor& ProjectMonitor::instance()
{
    static ProjectMonitor monitor(FileEventService::instance());
    // One repair of a damaged catalogue for the process, beside the process-wide monitor.
    static const CatalogueRepair* const repair = new CatalogueRepair(monitor);
    Q_UNUSED(repair);
    return monitor;
}

ProjectMonitor::ProjectMonitor(std::shared_ptr<FileEventService> service, double latency)
    : QObject(nullptr), eventService(service ? std::move(service) : FileEventService::instance()),
      latencySeconds(latency), clock(&steadyNanoseconds)
{
    // Every marker write of a search would come back as events that the classification skips.
    eventService->ignoreFilesNamed(markerFileName());
    // A package is read from Resources (its information and the marker) and from the MetaData list
    // of an alternative; autosaves, backups, media and undo data cost no watch.
    eventService->setPackageLayout(
        {projectFileExtensions.constFirst(),
         {QStringLiteral("Resources")},
         {QStringLiteral("Alternatives")},
         {QStringLiteral("Resources/ProjectInformation.plist"),
          QStringLiteral("Resources/") + markerFileName(), QStringLiteral("Alternatives/*/MetaData.plist")}});
    streamContext.retain = [count = refCount] { ++*count; };
    streamContext.release = [count = refCount] { --*count; };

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
    writeProbe = new QTimer(this);
    writeProbe->setInterval(defaultWriteProbeIntervalMs);
    connect(writeProbe, &QTimer::timeout, this, &ProjectMonitor::probeWrites);
    sweepTimer = new QTimer(this);
    sweepTimer->setSingleShot(true);
    sweepTimer->setInterval(defaultQuietDelayMs);
    connect(sweepTimer, &QTimer::timeout, this, &ProjectMonitor::trySweep);

    // A catalogue whose files cannot be opened runs no initialisation task at all: that ends the
    // initialisation too, once, unless it has already come to an end.
    connect(
        &TaskManager::instance(), &TaskManager::connectionsFailed, this,
        [this] {
            if (initialisationEnded)
                return;
            initialisationEnded = true;
            emit databaseInitFailed();
        },
        Qt::QueuedConnection);

    QPointer<ProjectMonitor> self(this);
    initDatabase(
        [self] {
            if (!self)
                return;
            self->initialisationEnded = true;
            emit self->databaseInitialized();
        },
        [self] {
            if (!self)
                return;
            self->initialisationEnded = true;
            emit self->databaseInitFailed();
        });
    updateWatchedDirs(true);
}

ProjectMonitor::~ProjectMonitor()
{
    shutdown();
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
    qDebug() << "ProjectMonitor: Stopping...";
    held = true;
    if (isSearchWalking())
        stopSearchRequested = true;
    stopFilesystemEventStream();
    QFuture<void> walk;
    {
        std::scoped_lock lock(walkMutex);
        walk = searchFuture;
    }
    // The walk only takes `mutex` and queues checks; it never waits for this thread.
    walk.waitForFinished();
    QFuture<void> sweeping;
    {
        std::scoped_lock lock(walkMutex);
        sweeping = sweepFuture;
    }
    sweeping.waitForFinished();
}

void ProjectMonitor::restartMonitoring()
{
    held = false;
    bool searchAsked = false;
    {
        std::scoped_lock lock(walkMutex);
        searchAsked = searchRepeatRequested && !walkRunning;
        if (searchAsked)
            searchRepeatRequested = false;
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
    qDebug() << "ProjectMonitor: Restarting...";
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
    clock = std::move(monotonicClock);
}

void ProjectMonitor::setWriteProbeInterval(int milliseconds)
{
    writeProbe->setInterval(milliseconds);
}

void ProjectMonitor::setQuietDelay(int milliseconds)
{
    sweepTimer->setInterval(milliseconds);
}

qint64 ProjectMonitor::monotonicNow() const
{
    std::scoped_lock lock(mutex);
    return clock();
}

int ProjectMonitor::projectsBeingCheckedCount() const
{
    std::scoped_lock lock(mutex);
    return static_cast<int>(projectsBeingChecked.size());
}

int ProjectMonitor::recheckCount() const
{
    std::scoped_lock lock(mutex);
    return static_cast<int>(projectsToRecheck.size());
}

bool ProjectMonitor::isSearchWalking() const
{
    std::scoped_lock lock(walkMutex);
    return walkRunning;
}

int ProjectMonitor::changedPathsCount() const
{
    std::scoped_lock lock(mutex);
    return static_cast<int>(changedPaths.size());
}

bool ProjectMonitor::hasUnresolvedPlaces() const
{
    std::scoped_lock lock(mutex);
    std::scoped_lock walkLock(walkMutex);
    return !unresolved.isEmpty() || sweepRunning;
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
        else if (self->searchAfterReread.exchange(false))
            self->endSearchWithoutWalk();
    };
    task.sqlErrorCallback = [self, startAfter](std::shared_ptr<Task>, const DbException& exception) {
        if (!self)
            return;
        self->updateWatchedDirsRequested = false;
        qCritical() << "Could not retrieve root project search paths!";
        qCritical() << exception;
        if (!startAfter) {
            self->endPromisedSearchOfReread();
            self->start();
        } else if (self->searchAfterReread.exchange(false)) {
            self->endSearchWithoutWalk();
        }
    };
    if (!startAfter)
        rereadPromisesSearchEnd = true;
    TaskManager::addTask(task);
    // A stopped queue runs the re-read only after its restart: the search it promises ends now.
    if (!startAfter && TaskManager::instance().isStopped())
        endPromisedSearchOfReread();
}

// Any thread: ends, once, the search that a pending re-read of the folders promised.
void ProjectMonitor::endPromisedSearchOfReread()
{
    if (rereadPromisesSearchEnd.exchange(false))
        endSearchWithoutWalk();
}

// GUI thread (task callback).
void ProjectMonitor::applyRootSearchPaths(const QStringList& rows, bool startAfter)
{
    std::scoped_lock lock(mutex);
    rootSearchPaths.clear();
    for (QString path : rows) {
        if (!path.endsWith(QLatin1Char('/')))
            path.append(QLatin1Char('/'));
        if (path == QLatin1String("/")) {
            qCritical() << "ProjectMonitor: Root monitoring attempt detected. Ignoring...";
            continue;
        }
        rootSearchPaths.append(path);
    }
    stopFilesystemEventStream();
    freeMonitoredPaths();
    monitoredPaths = rootSearchPaths;
    if (monitoredPaths.isEmpty())
        qWarning() << "Project Monitor: monitored paths are empty...";
    if (startAfter) {
        start();
        // A search asked for while the folders were being read runs over the new folders; so does
        // a search that no run has completed yet.
        if (searchAfterReread.exchange(false) || (!rootSearchPaths.isEmpty() && searchOwedAtStart()))
            searchForProjects();
        return;
    }
    updateWatchedDirsRequested = false;
    rereadPromisesSearchEnd = false;
    searchAfterReread = false;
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
    if (shutDown || running || held)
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
    qInfo() << "Project monitoring event stream started!";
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
    qInfo() << "Stopping project monitoring event stream...";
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
    qDebug() << "Starting project monitoring event stream to monitor paths: " << rootSearchPaths;
    pathsToWatch = monitoredPaths;
    const quint64 since = chooseStartEventId();

    if (*refCount > 0) {
        qWarning() << "The previous event stream is still being cleaned up. Project monitor will try to "
                      "start again later... refCount:"
                   << refCount->load();
        scheduleRetry();
        return;
    }

    eventStream = eventService->createStream(
        streamContext, [this](const FileEventBatch& events) { eventStreamCallback(*this, events); },
        pathsToWatch, since, latencySeconds, streamOptions);
    if (!eventStream)
        showWarningError(tr("Could not start project monitor!"),
                         Exception(QStringLiteral("Could not initialize project monitoring event stream!")));
}

// Global-pool thread.
void ProjectMonitor::storeEventIdIfNoneStored(quint64 eventId)
{
    std::scoped_lock lock(eventIdMutex);
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    const quint64 stored = settings.value(lastEventIdKey).toULongLong();
    if ((stored == 0 || stored == noEventId) && eventId != 0)
        settings.setValue(lastEventIdKey, eventId);
}

// Any thread; takes no lock, as the search's end calls it on a file-writer thread.
void ProjectMonitor::storeSearchWasInProgress(bool inProgress)
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.setValue(searchWasInProgressKey, inProgress);
}

// GUI thread. A first search that was cut short (a kill, a quit, a crash) leaves no event id to
// resume from, or the flag of a search that began and never completed: the stream alone would then
// never show what the search did not reach.
bool ProjectMonitor::searchOwedAtStart() const
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    bool converted = false;
    const quint64 lastEventId = settings.value(lastEventIdKey).toULongLong(&converted);
    const bool resumable = converted && lastEventId != 0 && lastEventId != noEventId;
    if (!resumable)
        qInfo() << "ProjectMonitor: No event id to resume from: searching the monitored folders";
    else if (settings.value(searchWasInProgressKey).toBool())
        qInfo() << "ProjectMonitor: The last search did not complete: searching the monitored folders again";
    return !resumable || settings.value(searchWasInProgressKey).toBool();
}

// Expects `mutex` held.
quint64 ProjectMonitor::chooseStartEventId()
{
    std::scoped_lock eventIdLock(eventIdMutex);
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    const QVariant stored = settings.value(lastEventIdKey);
    quint64 lastEventId = noEventId;
    if (stored.isValid()) {
        bool ok = false;
        lastEventId = stored.toULongLong(&ok);
        if (!ok)
            lastEventId = 0;
    }
    const quint64 currentEventId = eventService->currentEventId();
    if (lastEventId == 0 || lastEventId == noEventId)
        return EVENT_ID_SINCE_NOW;
    if (lastEventId > currentEventId && lastEventId - currentEventId > 1000) {
        qWarning() << "Project Monitor: Unexpectedly large eventID received. Expected largest (current):"
                   << currentEventId << " last loaded:" << lastEventId;
        settings.setValue(lastEventIdKey, currentEventId);
        return currentEventId;
    }
    return lastEventId;
}

// Any thread: the timer is armed on the monitor's own thread.
void ProjectMonitor::scheduleRetry()
{
    if (retryArmed.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            QTimer::singleShot(retryDelayMs, this, [this] {
                retryArmed = false;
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
        reportCaughtException(tr("Could not start project monitor!"));
    }
}

// ---- Full search ------------------------------------------------------------------------------

// Any thread; never waits, so callers may hold `mutex`.
void ProjectMonitor::searchForProjects()
{
    // The pending re-read searches the folders it reads; this request is kept for it.
    if (updateWatchedDirsRequested) {
        searchAfterReread = true;
        return;
    }
    std::scoped_lock lock(walkMutex);
    if (shutDown)
        return;
    if (walkRunning || held) {
        searchRepeatRequested = true;
        return;
    }
    walkRunning = true;
    roundAwaitsWatch = true;
    searchFuture = QtConcurrent::run(QThreadPool::globalInstance(), [this] { searchWalk(); });
}

// Global-pool thread. Requests made while it walks make it go round once more; the search ends
// once, after the last round.
void ProjectMonitor::searchWalk()
{
    bool again = true;
    while (again) {
        qDebug() << "ProjectMonitor: Beginning search for projects";
        // Taken at the start: a progress request made during this round belongs to the next one.
        const bool withProgress = pauseTasksDuringSearch.exchange(false);
        if (withProgress)
            TaskManager::instance().pause();
        searchWalking = true;
        // Writes dropped in any round leave the whole search incomplete.
        if (!searchInProgress.exchange(true)) {
            commitFailuresAtSearchStart = TaskManager::instance().commitFailures();
            searchCutShort = false;
            storeSearchWasInProgress(true);
        }
        // A copy: the GUI thread may replace the list while the walk runs.
        const QStringList roots = getRootSearchPaths();
        const quint64 walkStart = watchBeforeWalking(roots);
        walkRootSearchPaths(roots);
        finishWalk(withProgress, walkStart);
        again = endWalk(withProgress);
    }
}

// Global-pool thread. Folders read before they are watched could change unseen in between, and
// a stream started over them then asks for a search of its own once they are watched: at a first
// start that is a second full search right after the first. So the walk reads once the folders
// are watched. Returns the event id from which the walk sees every change.
quint64 ProjectMonitor::watchBeforeWalking(const QStringList& roots)
{
    {
        std::scoped_lock lock(mutex);
        rescanCoveredUpTo = noEventId;
    }
    QDeadlineTimer deadline(watchAheadWaitMs);
    while (!stopSearchRequested && !shutDown && !held && !deadline.hasExpired()) {
        if (eventService->watchAhead(roots, watchAheadSliceMs))
            break;
    }
    std::scoped_lock lock(mutex);
    rescanCoveredUpTo = eventService->currentEventId();
    std::scoped_lock walkLock(walkMutex);
    roundAwaitsWatch = false;
    return rescanCoveredUpTo;
}

// Global-pool thread.
void ProjectMonitor::walkRootSearchPaths(const QStringList& roots)
{
    // Read once per round rather than for every package: the setting looks at the settings file.
    const WalkRound round{genreFromDirSetting.value(), tr("Untitled")};
    // Read before each folder's listing, so a package is never said to be where it was listed
    // after an event that came later.
    quint64 seenAt = 0;
    for (const QString& root : roots) {
        // Shutdown ends it too: a walk that had not started when it was asked to stop runs now.
        PackageWalk::forEachListedPackage(
            root,
            [&](const PackageWalk::Found& package) {
                if (stopSearchRequested || shutDown || held)
                    return false;
                checkFoundPackage(package, seenAt, round);
                return true;
            },
            [&] { seenAt = lastHandledEventIdNow(); });
        if (stopSearchRequested || shutDown || held)
            break;
    }
}

// Global-pool thread: restarts the stream and reports the round's progress.
void ProjectMonitor::finishWalk(bool withProgress, quint64 walkStartEventId)
{
    const bool walkedToTheEnd = !stopSearchRequested && !shutDown && !held;
    settleCoveredRescans();
    if (!walkedToTheEnd)
        searchCutShort = true;
    stopSearchRequested = false;
    try {
        // The search's own marker writes are never delivered, so a first search would leave no
        // event id behind, and the next start would not look for what changed while it was closed.
        // A walk that went to the end has seen everything up to its start.
        if (walkedToTheEnd)
            storeEventIdIfNoneStored(walkStartEventId);
        // A stream that ran through the walk has delivered what changed meanwhile: tearing it down
        // and making it again only logged that the old one was still being released, and started
        // it a second time. Only a stream stopped for the walk (the folders were read again) starts.
        if (!shutDown && !held && !running)
            restartEventStream();
    } catch (...) {
        logCaughtException("Could not restart the project monitor after a search!");
    }

    if (!withProgress) {
        emit projectsDbModified();
        return;
    }
    unsigned int queued = 0;
    {
        std::scoped_lock lock(mutex);
        queued = static_cast<unsigned int>(searchChecks.size());
    }
    // The count goes out before the queue runs, so no check can report ahead of it.
    emit checkingProjectsFromSearch(queued);
    TaskManager::instance().resume();
}

// Global-pool thread, at the end of a walk: requests for a search that the walk answered are done
// with; if it stopped early, they are asked for again.
void ProjectMonitor::settleCoveredRescans()
{
    const bool walkedToTheEnd = !stopSearchRequested && !shutDown && !held;
    std::scoped_lock lock(mutex);
    const bool left = std::exchange(rescanLeftToWalk, false);
    if (walkedToTheEnd)
        return;
    rescanCoveredUpTo = 0;
    if (!left)
        return;
    std::scoped_lock walkLock(walkMutex);
    searchRepeatRequested = true;
}

// Expects `mutex` held. Whether the stream's request for a search, made with event `eventId`, is
// answered by the walk running or done: one that reads the folders after the request.
bool ProjectMonitor::rescanIsCovered(quint64 eventId)
{
    if (eventId > rescanCoveredUpTo) {
        // A round that has not reached its folders yet (it may be writing the search's flag) reads
        // them after this request.
        std::scoped_lock walkLock(walkMutex);
        if (!roundAwaitsWatch)
            return false;
    }
    rescanLeftToWalk = true;
    return true;
}

// Global-pool thread. True when a request came during the round: the search goes on with another
// round. Otherwise the walk is over, and the search ends here unless checks are left to end it.
bool ProjectMonitor::endWalk(bool withProgress)
{
    std::scoped_lock lock(mutex);
    if (takeRoundRequest(false))
        return true;
    searchWalking = false;
    const bool noCheckCanEnd = searchChecks.empty() || TaskManager::instance().isStopped();
    if (!searchChecks.empty() && noCheckCanEnd)
        searchCutShort = true;
    if (searchInProgress && noCheckCanEnd)
        endSearch(withProgress);
    // A request made while the end went out (walkMutex is not held then, as a listener may ask
    // for a search) gets a round of its own.
    if (!takeRoundRequest(true))
        return false;
    searchWalking = true;
    return true;
}

// Global-pool thread; takes walkMutex (after `mutex`, as when a batch asks for a search). True
// when another round was asked for; otherwise, if `walkEnds`, the walk is marked over in the same
// step, so a later request starts a walk of its own.
bool ProjectMonitor::takeRoundRequest(bool walkEnds)
{
    std::scoped_lock walkLock(walkMutex);
    // While held, a request waits for restartMonitoring().
    const bool again = searchRepeatRequested && !shutDown && !held;
    if (again) {
        searchRepeatRequested = false;
        roundAwaitsWatch = true;
    }
    if (!again && walkEnds)
        walkRunning = false;
    return again;
}

// GUI thread: a requested search that cannot run still reports its end.
void ProjectMonitor::endSearchWithoutWalk()
{
    if (pauseTasksDuringSearch.exchange(false))
        emit checkingProjectsFromSearch(0);
    emit doneCheckingAllProjectsFromSearch();
}

// GUI thread.
void ProjectMonitor::onTaskQueueStopped()
{
    std::scoped_lock lock(mutex);
    endPromisedSearchOfReread();
    if (!searchInProgress || searchWalking)
        return;
    qDebug() << "ProjectMonitor: Task queue stopped. Ending the search with"
             << static_cast<int>(searchChecks.size()) << "checks still queued";
    if (!searchChecks.empty())
        searchCutShort = true;
    endSearch(true);
}

void ProjectMonitor::endSearch(bool modifiedToo)
{
    searchInProgress = false;
    searchChecks.clear();
    const quint64 failuresAtStart = commitFailuresAtSearchStart;
    const bool walkedWhole = !searchCutShort.exchange(false);
    QPointer<ProjectMonitor> self(this);
    // File-writer thread: after the commit of everything the search's checks wrote.
    TaskManager::afterCommit([self, failuresAtStart, modifiedToo, walkedWhole](bool committed) {
        if (!self)
            return;
        if (committed && TaskManager::instance().commitFailures() == failuresAtStart) {
            // Only a search that saw every package and stored all it found is complete.
            if (walkedWhole && !self->shutDown)
                self->storeSearchWasInProgress(false);
            emit self->doneCheckingAllProjectsFromSearch();
            if (modifiedToo)
                emit self->projectsDbModified();
            return;
        }
        // The alert has told the user; the search runs again once writes succeed.
        qWarning() << "ProjectMonitor: The search is incomplete: catalogue writes made during it were "
                      "dropped";
        emit self->projectsDbModified();
    });
}

// GUI thread. Once per stretch of failing writes.
void ProjectMonitor::onWritesFailing(const QString& reason)
{
    // A damaged file is no full disk: writing never succeeds again by itself. The catalogue's repair
    // tells the user.
    if (CatalogueSalvage::reportsDamage(reason))
        return;
    searchAfterWritesRecover = true;
    if (writesFailing)
        return;
    writesFailing = true;
    showWarningError(tr("Could not save changes to the catalogue!"),
                     Exception(QStringLiteral("The catalogue could not be written (%1), so projects found, "
                                              "moved or copied since are not stored and the search is "
                                              "incomplete. Orvelle searches again as soon as writing "
                                              "succeeds, for instance once the disk holding its data has "
                                              "room.")
                                   .arg(reason)));
    if (!shutDown)
        writeProbe->start();
}

// GUI thread.
void ProjectMonitor::onWritesRecovered()
{
    writesFailing = false;
    writeProbe->stop();
    if (!searchAfterWritesRecover || shutDown)
        return;
    searchAfterWritesRecover = false;
    qWarning() << "ProjectMonitor: Catalogue writes succeed again. Searching for what was dropped";
    // The search now asked for walks every package again; a running one that it joins counts
    // failures from here, or it could never end complete.
    commitFailuresAtSearchStart = TaskManager::instance().commitFailures();
    searchForProjects();
}

// GUI thread: a write that changes nothing, to learn whether the catalogue can be written again.
void ProjectMonitor::probeWrites()
{
    if (!writesFailing || shutDown) {
        writeProbe->stop();
        return;
    }
    TaskManager::addTask(QueryTask(QStringLiteral("UPDATE details SET database_version=database_version;"),
                                   TaskManager::instance().mainDb, false));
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
    bool isLink = false;
    ProjectDetails details(package.path, package.identity);
    // A package below a root that lies inside a folder named like one is that folder.
    if (!package.identity.valid || details.filepath.size() + details.filename.size() != package.path.size())
        details = identifyPackage(package.path, isLink);
    std::scoped_lock lock(mutex);
    if (admitCheck(package.path, details, isLink, false, seenAt, true, &round))
        searchChecks.insert(details.sufid);
}

// Any thread. Taken before a package's file status is read, so the status is never older than the
// event it is said to follow.
quint64 ProjectMonitor::lastHandledEventIdNow() const
{
    std::scoped_lock lock(mutex);
    return lastHandledEventId;
}

std::optional<ProjectDetails> ProjectMonitor::admitCheck(const QString& path, const ProjectDetails& details,
                                                         bool isLink, bool emitEvents, quint64 seenAt,
                                                         bool mayDefer, const WalkRound* round)
{
    try {
        if (details.name.startsWith(round ? round->untitledName : tr("Untitled")))
            return std::nullopt;
        if (!details.sufid.valid) {
            // Gone before its check began: moved on or removed. Whatever is left of it is looked
            // for once the stream is quiet.
            if (details.valid)
                noteUnresolved(details.filepath + details.filename, seenAt);
            return std::nullopt;
        }
        if (isLink) {
            qDebug() << "Skipping a link named like a project:" << details.filepath + details.filename;
            return std::nullopt;
        }
        if (projectsBeingChecked.count(details.sufid) > 0) {
            qDebug() << "Already checking project: " << details.filepath + details.filename << details.sufid
                     << ". Moving on";
            // Checked once more when the running check ends, so a late save is not lost.
            Recheck& recheck = projectsToRecheck[details];
            recheck.path = path;
            recheck.emitEvents = recheck.emitEvents || emitEvents;
            recheck.seenAt = std::max(recheck.seenAt, seenAt);
            recheck.mayDefer = recheck.mayDefer && mayDefer;
            return details;
        }
        projectsBeingChecked.insert(details.sufid);
        PackageCheck::start(this, details, emitEvents, seenAt, mayDefer,
                            round ? round->genreFromDir : genreFromDirSetting.value());
        return details;
    } catch (const std::exception& exception) {
        finishedCheckingProject(details);
        qCritical() << "Unexpected exception occurred during directory changed event!";
        qCritical() << exception.what();
    } catch (...) {
        finishedCheckingProject(details);
        qCritical() << "Unknown exception occurred during directory changed event!";
    }
    return std::nullopt;
}

// GUI thread, or the caller's thread when a check could not be queued.
void ProjectMonitor::finishedCheckingProject(ProjectDetails details)
{
    std::scoped_lock lock(mutex);
    projectsBeingChecked.erase(details.sufid);
    std::optional<Recheck> recheck;
    const auto pending = projectsToRecheck.find(details);
    if (pending != projectsToRecheck.end()) {
        recheck = pending->second;
        projectsToRecheck.erase(pending);
    }

    // Only the checks the search asked for count, each once, so its progress ends at its total.
    if (searchInProgress && searchChecks.erase(details.sufid) > 0) {
        if (!searchChecks.empty() || searchWalking)
            emit checkedProjectFromSearch();
        else
            endSearch(true);
    }

    // The check starts with a file-status call: not on the GUI thread.
    if (recheck && !shutDown)
        packageReaders.start([this, recheck = *recheck, expected = TaskManager::expectWork()] {
            checkChanged(recheck.path, recheck.emitEvents, recheck.seenAt, recheck.mayDefer);
        });
    if (!unresolved.isEmpty())
        armSweep();
}

// ---- Places left unresolved -------------------------------------------------------------------

void ProjectMonitor::noteUnresolved(const QString& path, quint64 seenAt, bool decide)
{
    {
        std::scoped_lock lock(mutex);
        if (shutDown)
            return;
        unresolved.add(path, seenAt, decide);
    }
    qDebug() << "ProjectMonitor: Left unresolved, looked at again once quiet:" << path
             << (decide ? "(to decide)" : "");
    armSweep();
}

void ProjectMonitor::lookAgainIfMoved(const ProjectDetails& details, quint64 seenAt)
{
    if (shutDown)
        return;
    packageReaders.start([this, details, seenAt] {
        const QString path = details.filepath + details.filename;
        if (SystemUniqueFileID(QFile::encodeName(path).constData()) != details.sufid)
            noteUnresolved(path, seenAt);
    });
}

void ProjectMonitor::armSweep()
{
    QPointer<ProjectMonitor> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && !self->shutDown)
                self->sweepTimer->start();
        },
        Qt::QueuedConnection);
}

std::shared_ptr<void> ProjectMonitor::resolutionToken()
{
    std::scoped_lock lock(mutex);
    std::shared_ptr<void> token = resolutionsInFlight.lock();
    if (!token) {
        token = std::make_shared<int>(0);
        resolutionsInFlight = token;
    }
    return token;
}

std::optional<QString> ProjectMonitor::followMoves(const QString& path, quint64 seenAt) const
{
    std::scoped_lock lock(mutex);
    return moves.follow(path, seenAt);
}

bool ProjectMonitor::isQuietForSweep() const
{
    if (clock() - lastBatchEnd < qint64(sweepTimer->interval()) * 1000000 || !projectsBeingChecked.empty() ||
        !resolutionsInFlight.expired() || searchInProgress || held)
        return false;
    if (eventStream && eventStream->hasPendingEvents())
        return false;
    std::scoped_lock walkLock(walkMutex);
    return !walkRunning && !sweepRunning;
}

void ProjectMonitor::trySweep()
{
    QStringList places;
    QStringList roots;
    {
        std::scoped_lock lock(mutex);
        if (shutDown || unresolved.isEmpty())
            return;
        if (!isQuietForSweep()) {
            sweepTimer->start();
            return;
        }
        roots = rootSearchPaths;
        // The last search before the places are left to the next event decides them all.
        bool deciding = sweepsSinceBatch + 1 >= maxSweepsWithoutBatch;
        places = unresolved.take(moves, roots, deciding);
        if (sweepsSinceBatch >= maxSweepsWithoutBatch) {
            qWarning() << "ProjectMonitor: Still unresolved after" << sweepsSinceBatch
                       << "searches without new events; left to the next event:" << places;
            return;
        }
        ++sweepsSinceBatch;
        std::scoped_lock walkLock(walkMutex);
        sweepRunning = true;
        sweepFuture = QtConcurrent::run(QThreadPool::globalInstance(),
                                        [this, places, roots, deciding] { sweep(places, roots, deciding); });
    }
}

void ProjectMonitor::sweep(const QStringList& places, const QStringList& roots, bool deciding)
{
    const QStringList targets = UnresolvedPlaces::searchTargets(places, roots);
    qDebug() << "ProjectMonitor: Searching again where changes were left unresolved:" << targets;
    quint64 seenAt = 0;
    {
        std::scoped_lock lock(mutex);
        seenAt = lastHandledEventId;
    }
    const auto stopped = [this] { return shutDown || held; };
    for (const QString& target : targets) {
        if (stopped())
            break;
        // Every move has been followed by now, and, when deciding, every package found by its own
        // identity has its record: what may be a copy is decided.
        if (packagePathOf(target) == target) {
            checkChanged(target, true, seenAt, !deciding);
            continue;
        }
        PackageWalk::forEachPackage(target, [&](const QString& package) {
            if (stopped())
                return false;
            checkChanged(package, true, seenAt, !deciding);
            return true;
        });
    }
    {
        std::scoped_lock walkLock(walkMutex);
        sweepRunning = false;
    }
    // The places left to decide wait for the next quiet moment, also when this sweep checked none.
    bool left = false;
    {
        std::scoped_lock lock(mutex);
        left = !unresolved.isEmpty();
    }
    if (left)
        armSweep();
}

// ---- Moves and renames ------------------------------------------------------------------------

ChangedPath& ProjectMonitor::historyAt(qint64 fileID, qint64 now)
{
    const auto [history, made] = changedPaths.try_emplace(fileID);
    if (made) {
        history->second.madeAt = now;
        historyClock.emplace_back(now, fileID);
    }
    return history->second;
}

bool ProjectMonitor::expireHistories(qint64 now, qint64 maxAge)
{
    bool dropped = false;
    while (!historyClock.empty() && now - historyClock.front().first >= maxAge) {
        const auto [madeAt, fileID] = historyClock.front();
        historyClock.pop_front();
        const auto history = changedPaths.find(fileID);
        if (history == changedPaths.end() || history->second.madeAt != madeAt)
            continue;
        qDebug() << "ProjectMonitor: Dropping unresolved history after a minute:" << history->second;
        changedPaths.erase(history);
        dropped = true;
    }
    return dropped;
}

// Stream delivery thread, inside a batch.
void ProjectMonitor::updateMovedOrRenamedPaths()
{
    {
        std::scoped_lock lock(mutex);
        if (changedPaths.empty())
            return;
    }
    qDebug() << "ProjectMonitor: Beginning update of moved or renamed paths";
    MoveResolution::queueLookups(this);
}

// ---- Teardown ---------------------------------------------------------------------------------

// GUI thread.
void ProjectMonitor::shutdown()
{
    if (shutDown.exchange(true))
        return;
    qDebug() << "ProjectMonitor: Shutting down...";
    try {
        const bool searching = searchInProgress;
        if (searching)
            stopSearchRequested = true;
        stopFilesystemEventStream();
        freeMonitoredPaths();

        QFuture<void> walk;
        QFuture<void> sweeping;
        {
            std::scoped_lock lock(walkMutex);
            walk = searchFuture;
            sweeping = sweepFuture;
        }
        walk.waitForFinished();
        sweeping.waitForFinished();
        sweepTimer->stop();
        // Readers waiting for room would wait for callbacks this thread no longer runs.
        readAhead.lift();
        packageReaders.waitForDone();
        if (!eventService->waitForAllReleased(releaseWaitMs))
            qWarning() << "ProjectMonitor: event streams still hold their context after" << releaseWaitMs
                       << "ms";

        if (QFile::exists(settingsFilePath())) {
            // Cleared only by a search that completes: a search cut short by an earlier exit is
            // still owed when this run did not complete one.
            if (searching)
                storeSearchWasInProgress(true);
            applyCatchUpRule();
        }
    } catch (...) {
        logCaughtException("Project Monitor destructor failed");
    }
}

// GUI thread, at shutdown.
void ProjectMonitor::applyCatchUpRule()
{
    quint64 oldestEventId = noEventId;
    {
        std::scoped_lock lock(mutex);
        for (auto& [fileID, history] : changedPaths)
            oldestEventId = qMin(oldestEventId, history.getOldestEventID());
    }

    std::scoped_lock eventIdLock(eventIdMutex);
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    if (oldestEventId == noEventId) {
        settings.setValue(catchupAttemptsKey, 0u);
        return;
    }
    unsigned int attempts = 0;
    const QVariant stored = settings.value(catchupAttemptsKey);
    if (stored.isValid()) {
        bool ok = false;
        attempts = stored.toUInt(&ok);
        if (!ok) {
            qCritical() << "Failed to read and convert 'eventCatchupAttempts' settings! Defaultinig to 0";
            attempts = 0;
        }
    }
    if (attempts > 2)
        return;
    qDebug() << "ProjectMonitor: Found unhandled moved/renamed paths. Rolling back lastEventID to replay "
                "on startup...";
    // A stream delivers the events after its "since" id, so the oldest one needs the id before it.
    settings.setValue(lastEventIdKey, oldestEventId - 1);
    settings.setValue(catchupAttemptsKey, attempts + 1);
}

} // namespace Vorn
