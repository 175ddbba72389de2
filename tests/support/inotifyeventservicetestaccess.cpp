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

bool InotifyEventServiceTestAccess::waitUntilSettled(int timeoutMs) const
{
    const InotifyEventService& service = m_service;
    return service.waitForReader(timeoutMs, [&service] {
        return service.m_scans.empty() && std::all_of(service.m_roots.begin(), service.m_roots.end(),
                                                      [](const auto& root) { return root->settled; });
    });
}

bool InotifyEventServiceTestAccess::waitUntilRecordWritten(int timeoutMs) const
{
    const InotifyEventService& service = m_service;
    return service.waitForReader(
        timeoutMs, [&service] { return !service.m_seen.isEnabled() || service.m_seen.isWritten(); });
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
        m_service.m_scansAllowedForTesting = folders;
    }
    m_service.wakeReader();
}

void InotifyEventServiceTestAccess::holdEvents(bool hold)
{
    m_service.m_eventsHeldForTesting = hold;
    m_service.wakeReader();
}

bool InotifyEventServiceTestAccess::eventsHeld() const
{
    return m_service.m_eventsHeldSeenForTesting;
}

} // namespace Vorn
