// The quiet-time search of ProjectMonitor (`sweep`): places where a change was left unresolved
// wait until the stream has been quiet, then are followed through the move log and searched again
// on the global pool.

#include "monitor/projectmonitor.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/threadcheck.h"
#include "monitor/monitorlogging.h"
#include "platform/packagewalk.h"
#include "projects/projectdetails.h"
#include "projects/systemuniquefileid.h"

namespace Vorn {

void ProjectMonitor::noteUnresolved(const QString& path, quint64 seenAt, bool decide)
{
    {
        std::scoped_lock lock(mutex);
        if (m_shutDown)
            return;
        m_unresolved.add(path, seenAt, decide);
        noteUnresolvedChanged();
    }
    qCDebug(lcMonitor) << "Left unresolved, looked at again once quiet:" << path
                       << (decide ? "(to decide)" : "");
    armSweep();
}

void ProjectMonitor::lookAgainIfMoved(const ProjectDetails& details, quint64 seenAt)
{
    if (m_shutDown)
        return;
    // Its batch waits for the look, which may leave the place unresolved.
    m_packageReaders.start([this, details, seenAt, hold = m_applied.hold(seenAt)] {
        const QString path = details.filepath + details.filename;
        if (!details.sufid.isSameItemAs(SystemUniqueFileID(QFile::encodeName(path).constData())))
            noteUnresolved(path, seenAt);
    });
}

void ProjectMonitor::armSweep()
{
    QPointer<ProjectMonitor> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && !self->m_shutDown)
                self->m_sweepTimer->start();
        },
        Qt::QueuedConnection);
}

std::shared_ptr<void> ProjectMonitor::resolutionToken()
{
    std::scoped_lock lock(mutex);
    std::shared_ptr<void> token = m_resolutionsInFlight.lock();
    if (!token) {
        token = std::make_shared<int>(0);
        m_resolutionsInFlight = token;
    }
    return token;
}

std::optional<QString> ProjectMonitor::followMoves(const QString& path, quint64 seenAt) const
{
    std::scoped_lock lock(mutex);
    return m_moves.follow(path, seenAt);
}

bool ProjectMonitor::isQuietForSweep() const
{
    ORVELLE_ASSERT_HELD(mutex);
    if (m_clock() - m_lastBatchEnd < qint64(m_sweepTimer->interval()) * 1000000 ||
        !projectsBeingChecked.empty() || !m_resolutionsInFlight.expired() || searchInProgress || m_held)
        return false;
    if (eventStream && eventStream->hasPendingEvents())
        return false;
    std::scoped_lock walkLock(m_walkMutex);
    return !m_walkRunning && !m_sweepRunning;
}

void ProjectMonitor::trySweep()
{
    ORVELLE_ASSERT_GUI_THREAD();
    QStringList places;
    QStringList roots;
    {
        std::scoped_lock lock(mutex);
        if (m_shutDown || m_unresolved.isEmpty())
            return;
        if (!isQuietForSweep()) {
            m_sweepTimer->start();
            return;
        }
        roots = rootSearchPaths;
        // The batches the places came from wait for the search of them.
        const std::shared_ptr<AppliedEvents::Hold> hold =
            m_applied.hold(m_unresolved.oldestSeenAt().value_or(0));
        // The last search before the places are left to the next event decides them all.
        bool deciding = m_sweepsSinceBatch + 1 >= UnresolvedPlaces::maxSweepsWithoutBatch;
        places = m_unresolved.take(m_moves, roots, deciding);
        noteUnresolvedChanged();
        // Searched that often without an answer: what they held back is given up with them.
        if (m_sweepsSinceBatch >= UnresolvedPlaces::maxSweepsWithoutBatch) {
            qCWarning(lcMonitor) << "Still unresolved after" << m_sweepsSinceBatch
                                 << "searches without new events; left to the next event:" << places;
            return;
        }
        ++m_sweepsSinceBatch;
        std::scoped_lock walkLock(m_walkMutex);
        m_sweepRunning = true;
        m_sweepFuture =
            QtConcurrent::run(QThreadPool::globalInstance(),
                              [this, places, roots, deciding, hold] { sweep(places, roots, deciding); });
    }
}

void ProjectMonitor::sweep(const QStringList& places, const QStringList& roots, bool deciding)
{
    ORVELLE_CHECK_THREAD(onSearchThread(), "on the global pool, or the GUI thread waiting for it");
    const QStringList targets = UnresolvedPlaces::searchTargets(places, roots);
    qCDebug(lcMonitor) << "Searching again where changes were left unresolved:" << targets;
    quint64 seenAt = 0;
    {
        std::scoped_lock lock(mutex);
        seenAt = m_lastHandledEventId;
    }
    const auto stopped = [this] { return m_shutDown || m_held; };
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
        std::scoped_lock walkLock(m_walkMutex);
        m_sweepRunning = false;
    }
    // The places left to decide wait for the next quiet moment, also when this sweep checked none.
    bool left = false;
    {
        std::scoped_lock lock(mutex);
        left = !m_unresolved.isEmpty();
    }
    if (left)
        armSweep();
}

} // namespace Vorn
