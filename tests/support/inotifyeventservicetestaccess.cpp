/*
 * Reads and steers private state of an InotifyEventService for tests. Counters and lists are read,
 * and limits set, under the service's own mutex, so they agree with the reader thread's view. The
 * step hooks raise a flag on the service and wake its reader. The waits hand waitForReader() a
 * predicate over the service's state and return false if it does not turn true within the
 * time-out.
 */
#include "inotifyeventservicetestaccess.h"

#include <algorithm>
#include <mutex>

namespace Vorn {

InotifyEventServiceTestAccess::InotifyEventServiceTestAccess(InotifyEventService& service)
    : m_service(service)
{}

int InotifyEventServiceTestAccess::watchCount() const
{
    std::scoped_lock lock(m_service.m_mutex);
    return m_service.m_tree.size();
}

int InotifyEventServiceTestAccess::unwatchedFolderCount() const
{
    std::scoped_lock lock(m_service.m_mutex);
    return int(m_service.m_unwatched.size());
}

QStringList InotifyEventServiceTestAccess::unwatchedFolders() const
{
    std::scoped_lock lock(m_service.m_mutex);
    QStringList folders;
    for (const InotifyEventService::Unwatched& folder : m_service.m_unwatched)
        folders.append(folder.path);
    return folders;
}

int InotifyEventServiceTestAccess::unwatchedSearchCount() const
{
    std::scoped_lock lock(m_service.m_mutex);
    return m_service.m_unwatchedSearchesForTesting;
}

bool InotifyEventServiceTestAccess::waitUntilSettled(int timeoutMs) const
{
    const InotifyEventService& service = m_service;
    return service.waitForReader(timeoutMs, [&service] {
        // With no scans pending and no roots, all_of is true, so an empty service counts as
        // settled at once.
        return service.m_scans.empty() && std::all_of(service.m_roots.begin(), service.m_roots.end(),
                                                      [](const auto& root) { return root->settled; });
    });
}

bool InotifyEventServiceTestAccess::waitUntilRecordWritten(int timeoutMs) const
{
    const InotifyEventService& service = m_service;
    return service.waitForReader(timeoutMs, [&service] {
        // True at once when the record is disabled; otherwise the record must be written and no
        // save may still be running.
        return !service.m_seen.isEnabled() || (service.m_seen.isWritten() && !service.m_recordBeingSaved);
    });
}

void InotifyEventServiceTestAccess::simulateQueueOverflow()
{
    m_service.m_overflowRequested = true;
    m_service.wakeReader();
}

void InotifyEventServiceTestAccess::setWatchLimit(int maxWatches)
{
    std::scoped_lock lock(m_service.m_mutex);
    m_service.m_watchLimitForTesting = maxWatches;
}

void InotifyEventServiceTestAccess::allowScans(int folders)
{
    {
        std::scoped_lock lock(m_service.m_mutex);
        // The allowance is stored under the lock, and the reader is woken only after the lock's
        // scope closes.
        m_service.m_scansAllowedForTesting = folders;
    }
    m_service.wakeReader();
}

int InotifyEventServiceTestAccess::scansAllowed() const
{
    std::scoped_lock lock(m_service.m_mutex);
    return m_service.m_scansAllowedForTesting;
}

void InotifyEventServiceTestAccess::holdEvents(bool hold)
{
    m_service.m_eventsHeldForTesting = hold;
    m_service.wakeReader();
}

bool InotifyEventServiceTestAccess::eventsHeld() const
{
    // Reads the flag the reader sets once it has acted on the hold, not the request from
    // holdEvents(), so a test can wait for the hold to take effect.
    return m_service.m_eventsHeldSeenForTesting;
}

bool InotifyEventServiceTestAccess::pretendCoarseTimes(int timeoutMs)
{
    m_service.m_coarseTimesPretendedForTesting = true;
    m_service.wakeReader();
    const InotifyEventService& service = m_service;
    // The reader clears the flag once it has taken the pretence in, which is what this waits for;
    // simulateUnmount() waits the same way.
    return service.waitForReader(timeoutMs, [&service] { return !service.m_coarseTimesPretendedForTesting; });
}

bool InotifyEventServiceTestAccess::simulateUnmount(int timeoutMs)
{
    m_service.m_unmountRequestedForTesting = true;
    m_service.wakeReader();
    const InotifyEventService& service = m_service;
    return service.waitForReader(timeoutMs, [&service] { return !service.m_unmountRequestedForTesting; });
}

void InotifyEventServiceTestAccess::dropAllWatches()
{
    std::scoped_lock lock(m_service.m_mutex);
    InotifyEventService& service = m_service;
    std::vector<int> tops;
    // Top watches are gathered first so the tree is not changed while its watch list is walked;
    // forgetting each top drops its whole subtree.
    for (const int wd : service.m_tree.watches()) {
        if (service.m_tree.isTop(wd))
            tops.push_back(wd);
    }
    for (const int wd : tops)
        service.forgetSubtree(wd, true);
    service.m_roots.clear();
    service.m_missingRoots.clear();
    service.m_nextRootCheck.reset();
    service.updateLookouts();
    service.m_scans.clear();
    service.m_unwatched.clear();
    // Flagged as changed because the unwatched list has just been emptied.
    service.m_unwatchedSearchChanged = true;
    service.m_unwatchedPaths.clear();
    service.m_unwatchedToLook.clear();
    service.m_unwatchedLooked.clear();
    service.m_nextUnwatchedSearch.reset();
}

} // namespace Vorn
