// The full search of ProjectMonitor: a walk of the root search folders on the global pool that
// checks every package it lists, goes round again while requests come, and reports its end once
// what its checks wrote has committed. Also what runs the search again after writes failed.

#include "monitor/projectmonitor.h"

#include <utility>

#include <QDeadlineTimer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/logcaught.h"
#include "core/threadcheck.h"
#include "database/cataloguesalvage.h"
#include "database/querytask.h"
#include "database/taskmanager.h"
#include "monitor/monitorlogging.h"
#include "platform/packagewalk.h"
#include "platform/fileeventservice.h"

namespace Vorn {

namespace {

// How long a search waits for the folders to be watched before it reads them anyway (the stream
// then searches again once they are), checking between slices whether it was stopped.
constexpr int watchAheadWaitMs = 120000;
constexpr int watchAheadSliceMs = 50;

} // namespace

bool ProjectMonitor::onSearchThread()
{
    return ThreadCheck::isGlobalPoolThread() || ThreadCheck::isGuiThread();
}

// Any thread; never waits, so callers may hold `mutex`.
void ProjectMonitor::searchForProjects(std::shared_ptr<AppliedEvents::Hold> hold)
{
    if (hold) {
        std::scoped_lock lock(m_walkMutex);
        m_searchRequestHolds.push_back(std::move(hold));
    }
    // The pending re-read searches the folders it reads; this request is kept for it.
    if (updateWatchedDirsRequested) {
        m_searchAfterReread = true;
        return;
    }
    std::scoped_lock lock(m_walkMutex);
    if (m_shutDown)
        return;
    if (m_walkRunning || m_held) {
        m_searchRepeatRequested = true;
        return;
    }
    m_walkRunning = true;
    m_roundAwaitsWatch = true;
    searchFuture = QtConcurrent::run(QThreadPool::globalInstance(), [this] { searchWalk(); });
}

// Global-pool thread (see onSearchThread). Requests made while it walks make it go round once
// more; the search ends once, after the last round.
void ProjectMonitor::searchWalk()
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    bool again = true;
    while (again) {
        qCDebug(lcMonitor) << "Beginning search for projects";
        // Taken at the start: a progress request made during this round belongs to the next one.
        const bool withProgress = pauseTasksDuringSearch.exchange(false);
        if (withProgress)
            TaskManager::instance().pause();
        m_searchWalking = true;
        // Writes dropped in any round leave the whole search incomplete.
        if (!searchInProgress.exchange(true)) {
            m_commitFailuresAtSearchStart = TaskManager::instance().commitFailures();
            m_searchCutShort = false;
            storeSearchWasInProgress(true);
        }
        takeSearchRequests();
        // A copy: the GUI thread may replace the list while the walk runs.
        const QStringList roots = getRootSearchPaths();
        const quint64 walkStart = watchBeforeWalking(roots);
        m_lastWalkStartEventId = walkStart;
        walkRootSearchPaths(roots);
        finishWalk(withProgress, walkStart);
        again = endWalk(withProgress);
    }
}

// Global-pool thread, as a round begins: the batches that asked for a search wait for this one.
void ProjectMonitor::takeSearchRequests()
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    std::scoped_lock lock(mutex);
    std::scoped_lock walkLock(m_walkMutex);
    for (std::shared_ptr<AppliedEvents::Hold>& hold : m_searchRequestHolds)
        m_searchHolds.push_back(std::move(hold));
    m_searchRequestHolds.clear();
}

// Global-pool thread. Folders read before they are watched could change unseen in between, and
// a stream started over them then asks for a search of its own once they are watched: at a first
// start that is a second full search right after the first. So the walk reads once the folders
// are watched. Returns the event id from which the walk sees every change.
quint64 ProjectMonitor::watchBeforeWalking(const QStringList& roots)
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    {
        std::scoped_lock lock(mutex);
        m_rescanCoveredUpTo = noEventId;
    }
    QDeadlineTimer deadline(watchAheadWaitMs);
    while (!stopSearchRequested && !m_shutDown && !m_held && !deadline.hasExpired()) {
        if (m_eventService->watchAhead(roots, watchAheadSliceMs))
            break;
    }
    std::scoped_lock lock(mutex);
    m_rescanCoveredUpTo = m_eventService->currentEventId();
    std::scoped_lock walkLock(m_walkMutex);
    m_roundAwaitsWatch = false;
    return m_rescanCoveredUpTo;
}

// Global-pool thread.
void ProjectMonitor::walkRootSearchPaths(const QStringList& roots)
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    // Read once per round rather than for every package: the setting looks at the settings file.
    const WalkRound round{m_genreFromDirSetting.value(), tr("Untitled")};
    // Read before each folder's listing, so a package is never said to be where it was listed
    // after an event that came later.
    quint64 seenAt = 0;
    for (const QString& root : roots) {
        // Shutdown ends it too: a walk that had not started when it was asked to stop runs now.
        PackageWalk::forEachListedPackage(
            root,
            [&](const PackageWalk::Found& package) {
                if (stopSearchRequested || m_shutDown || m_held)
                    return false;
                checkFoundPackage(package, seenAt, round);
                return true;
            },
            [&] { seenAt = lastHandledEventIdNow(); });
        if (stopSearchRequested || m_shutDown || m_held)
            break;
    }
}

// Global-pool thread: restarts the stream and reports the round's progress.
void ProjectMonitor::finishWalk(bool withProgress, quint64 walkStartEventId)
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    const bool walkedToTheEnd = !stopSearchRequested && !m_shutDown && !m_held;
    settleCoveredRescans();
    if (!walkedToTheEnd)
        m_searchCutShort = true;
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
        if (!m_shutDown && !m_held && !running)
            restartEventStream();
    } catch (...) {
        logCaughtException(lcMonitor(), "Could not restart the project monitor after a search!");
    }

    if (!withProgress) {
        emit projectsDbModified();
        return;
    }
    unsigned int queued = 0;
    {
        std::scoped_lock lock(mutex);
        queued = static_cast<unsigned int>(m_searchChecks.size());
    }
    // The count goes out before the queue runs, so no check can report ahead of it.
    emit checkingProjectsFromSearch(queued);
    TaskManager::instance().resume();
}

// Global-pool thread, at the end of a walk: requests for a search that the walk answered are done
// with; if it stopped early, they are asked for again.
void ProjectMonitor::settleCoveredRescans()
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    const bool walkedToTheEnd = !stopSearchRequested && !m_shutDown && !m_held;
    std::scoped_lock lock(mutex);
    const bool left = std::exchange(m_rescanLeftToWalk, false);
    if (walkedToTheEnd)
        return;
    m_rescanCoveredUpTo = 0;
    if (!left)
        return;
    std::scoped_lock walkLock(m_walkMutex);
    m_searchRepeatRequested = true;
}

// Expects `mutex` held. Whether the stream's request for a search, made with event `eventId`, is
// answered by the walk running or done: one that reads the folders after the request.
bool ProjectMonitor::rescanIsCovered(quint64 eventId)
{
    ORVELLE_ASSERT_HELD(mutex);
    if (eventId > m_rescanCoveredUpTo) {
        // A round that has not reached its folders yet (it may be writing the search's flag) reads
        // them after this request.
        std::scoped_lock walkLock(m_walkMutex);
        if (!m_roundAwaitsWatch)
            return false;
    }
    m_rescanLeftToWalk = true;
    // The walk that answers it completes the search this batch waits for.
    m_searchHolds.push_back(m_applied.hold(eventId));
    return true;
}

// Global-pool thread. True when a request came during the round: the search goes on with another
// round. Otherwise the walk is over, and the search ends here unless checks are left to end it.
bool ProjectMonitor::endWalk(bool withProgress)
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    std::scoped_lock lock(mutex);
    if (takeRoundRequest(false))
        return true;
    m_searchWalking = false;
    const bool noCheckCanEnd = m_searchChecks.empty() || TaskManager::instance().isStopped();
    if (!m_searchChecks.empty() && noCheckCanEnd)
        m_searchCutShort = true;
    if (searchInProgress && noCheckCanEnd)
        endSearch(withProgress);
    // A request made while the end went out (m_walkMutex is not held then, as a listener may ask
    // for a search) gets a round of its own.
    if (!takeRoundRequest(true))
        return false;
    m_searchWalking = true;
    return true;
}

// Global-pool thread; takes m_walkMutex (after `mutex`, as when a batch asks for a search). True
// when another round was asked for; otherwise, if `walkEnds`, the walk is marked over in the same
// step, so a later request starts a walk of its own.
bool ProjectMonitor::takeRoundRequest(bool walkEnds)
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    std::scoped_lock walkLock(m_walkMutex);
    // While held, a request waits for restartMonitoring().
    const bool again = m_searchRepeatRequested && !m_shutDown && !m_held;
    if (again) {
        m_searchRepeatRequested = false;
        m_roundAwaitsWatch = true;
    }
    if (!again && walkEnds)
        m_walkRunning = false;
    return again;
}

// GUI thread: a requested search that cannot run still reports its end.
void ProjectMonitor::endSearchWithoutWalk()
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (pauseTasksDuringSearch.exchange(false))
        emit checkingProjectsFromSearch(0);
    emit doneCheckingAllProjectsFromSearch();
}

// GUI thread.
void ProjectMonitor::onTaskQueueStopped()
{
    ORVELLE_ASSERT_GUI_THREAD();
    std::scoped_lock lock(mutex);
    endPromisedSearchOfReread();
    if (!searchInProgress || m_searchWalking)
        return;
    qCDebug(lcMonitor) << "Task queue stopped. Ending the search with"
                       << static_cast<int>(m_searchChecks.size()) << "checks still queued";
    if (!m_searchChecks.empty())
        m_searchCutShort = true;
    endSearch(true);
}

void ProjectMonitor::endSearch(bool modifiedToo)
{
    ORVELLE_ASSERT_HELD(mutex);
    searchInProgress = false;
    m_searchChecks.clear();
    const quint64 failuresAtStart = m_commitFailuresAtSearchStart;
    const bool walkedWhole = !m_searchCutShort.exchange(false);
    const quint64 walkStart = m_lastWalkStartEventId;
    // File-writer thread: after the commit of everything the search's checks wrote. The batches
    // that waited for the search go with the action.
    TaskManager::afterCommit([access = m_commitActionAccess, failuresAtStart, modifiedToo, walkedWhole,
                              walkStart, holds = std::exchange(m_searchHolds, {})](bool committed) {
        const std::scoped_lock lock(access->mutex);
        ProjectMonitor* const self = access->monitor;
        if (!self)
            return;
        const bool stored = committed && TaskManager::instance().commitFailures() == failuresAtStart;
        if (!stored || !walkedWhole) {
            // They wait for a search that completes (one runs once writes succeed again).
            for (const std::shared_ptr<AppliedEvents::Hold>& hold : holds)
                hold->drop();
        }
        if (stored) {
            // Only a search that saw every package and stored all it found is complete.
            if (walkedWhole && !self->m_shutDown) {
                self->storeSearchWasInProgress(false);
                self->m_applied.coverThrough(walkStart);
                self->claimApplied();
            }
            emit self->doneCheckingAllProjectsFromSearch();
            if (modifiedToo)
                emit self->projectsDbModified();
            return;
        }
        // The alert has told the user; the search runs again once writes succeed.
        qCWarning(lcMonitor) << "The search is incomplete: catalogue writes made during it were "
                                "dropped";
        emit self->projectsDbModified();
    });
}

// GUI thread. Once per stretch of failing writes, and again when their reason changes.
void ProjectMonitor::onWritesFailing(const QString& reason, TaskManager::WriteFailure failure)
{
    ORVELLE_ASSERT_GUI_THREAD();
    // A damaged file is no full disk: writing never succeeds again by itself. The catalogue's repair
    // tells the user.
    if (CatalogueSalvage::reportsDamage(reason))
        return;
    m_searchAfterWritesRecover = true;
    if (m_writesFailing && failure == m_toldWriteFailure)
        return;
    m_writesFailing = true;
    m_toldWriteFailure = failure;
    const QString lost =
        QStringLiteral("The catalogue could not be written (%1), so projects found, moved or "
                       "copied since are not stored and the search is incomplete.")
            .arg(reason);
    QString until;
    switch (failure) {
    case TaskManager::WriteFailure::READ_ONLY:
        until = QStringLiteral("The disk holding its data (%1) has become read-only, as Linux makes a disk "
                               "after an error on it. Orvelle searches again as soon as writing succeeds, "
                               "once the disk has been checked and can be written again.")
                    .arg(dataFolderPath());
        break;
    case TaskManager::WriteFailure::NO_ROOM:
        until = QStringLiteral("Orvelle searches again as soon as writing succeeds, for instance once the "
                               "disk holding its data has room.");
        break;
    case TaskManager::WriteFailure::OTHER:
        until = QStringLiteral("Orvelle searches again as soon as writing succeeds.");
        break;
    }
    showWarningError(tr("Could not save changes to the catalogue!"),
                     Exception(QStringLiteral("%1 %2").arg(lost, until)));
    if (!m_shutDown)
        m_writeProbe->start();
}

// GUI thread.
void ProjectMonitor::onWritesRecovered()
{
    ORVELLE_ASSERT_GUI_THREAD();
    m_writesFailing = false;
    m_writeProbe->stop();
    if (!m_searchAfterWritesRecover || m_shutDown)
        return;
    m_searchAfterWritesRecover = false;
    qCWarning(lcMonitor) << "Catalogue writes succeed again. Searching for what was dropped";
    // The search now asked for walks every package again; a running one that it joins counts
    // failures from here, or it could never end complete.
    m_commitFailuresAtSearchStart = TaskManager::instance().commitFailures();
    searchForProjects();
}

// GUI thread: a write that changes nothing, to learn whether the catalogue can be written again.
void ProjectMonitor::probeWrites()
{
    ORVELLE_ASSERT_GUI_THREAD();
    if (!m_writesFailing || m_shutDown) {
        m_writeProbe->stop();
        return;
    }
    TaskManager::addTask(QueryTask(QStringLiteral("UPDATE details SET database_version=database_version;"),
                                   TaskManager::instance().mainDb, false));
}

} // namespace Vorn
