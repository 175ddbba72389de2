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
        if (shutDown)
            return;
        unresolved.add(path, seenAt, decide);
        noteUnresolvedChanged();
    }
    qCDebug(lcMonitor) << "Left unresolved, looked at again once quiet:" << path
                       << (decide ? "(to decide)" : "");
    armSweep();
}

void ProjectMonitor::lookAgainIfMoved(const ProjectDetails& details, quint64 seenAt)
{
    if (shutDown)
        return;
    // Its batch waits for the look, which may leave the place unresolved.
    packageReaders.start([this, details, seenAt, hold = applied.hold(seenAt)] {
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
    ORVELLE_ASSERT_HELD(mutex);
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
    ORVELLE_ASSERT_GUI_THREAD();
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
        // The batches the places came from wait for the search of them.
        const std::shared_ptr<AppliedEvents::Hold> hold = applied.hold(unresolved.oldestSeenAt().value_or(0));
        // The last search before the places are left to the next event decides them all.
        bool deciding = sweepsSinceBatch + 1 >= UnresolvedPlaces::maxSweepsWithoutBatch;
        places = unresolved.take(moves, roots, deciding);
        noteUnresolvedChanged();
        // Searched that often without an answer: what they held back is given up with them.
        if (sweepsSinceBatch >= UnresolvedPlaces::maxSweepsWithoutBatch) {
            qCWarning(lcMonitor) << "Still unresolved after" << sweepsSinceBatch
                                 << "searches without new events; left to the next event:" << places;
            return;
        }
        ++sweepsSinceBatch;
        std::scoped_lock walkLock(walkMutex);
        sweepRunning = true;
        sweepFuture = QtConcurrent::run(QThreadPool::globalInstance(), [this, places, roots, deciding, hold] {
            sweep(places, roots, deciding);
        });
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

} // namespace Vorn
