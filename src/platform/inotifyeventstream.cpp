/*
 * Forwards each stream operation to the owning service with this stream's subscription, and
 * answers status queries from that subscription's delivery; release() hands the subscription back
 * at most once.
 */
#include "inotifyeventstream.h"

#include <utility>

namespace Vorn {

InotifyEventStream::InotifyEventStream(std::shared_ptr<InotifyEventService> service,
                                       std::shared_ptr<InotifyEventService::Subscription> subscription)
    : m_service(std::move(service)), m_subscription(std::move(subscription))
{}

InotifyEventStream::~InotifyEventStream()
{
    release();
}

bool InotifyEventStream::start()
{
    // A released stream never starts again; the service is not asked.
    return !m_released && m_service->startSubscription(m_subscription);
}

void InotifyEventStream::stop()
{
    m_service->stopSubscription(m_subscription);
}

void InotifyEventStream::invalidate()
{
    m_service->invalidateSubscription(m_subscription);
}

void InotifyEventStream::release()
{
    // The exchange lets only the first caller, from any thread or the destructor, release the
    // subscription.
    if (!m_released.exchange(true))
        m_service->releaseSubscription(m_subscription);
}

quint64 InotifyEventStream::latestEventId() const
{
    return m_subscription->delivery->latestEventId();
}

bool InotifyEventStream::hasPendingEvents() const
{
    return m_subscription->delivery->pendingCount() > 0;
}

bool InotifyEventStream::isStarted() const
{
    return m_subscription->delivery->isActive();
}

bool InotifyEventStream::waitUntilIdle(int timeoutMs) const
{
    return m_subscription->delivery->waitUntilIdle(timeoutMs);
}

} // namespace Vorn
