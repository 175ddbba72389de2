/*
 * Maps the FileEventStream calls onto the EventDelivery it owns. start and stop toggle its active
 * state, and release finishes it. Injected or posted batches get ids from the owning service
 * before they reach the delivery. The invalidated and released flags live here under a local
 * mutex.
 */
#include "fakeeventstream.h"

#include <utility>

#include "support/fakeeventservice.h"

namespace Vorn {

FakeEventStream::FakeEventStream(std::weak_ptr<FakeEventService> service,
                                 std::shared_ptr<EventDelivery> delivery, Parameters parameters)
    : m_service(std::move(service)), m_delivery(std::move(delivery)), m_parameters(std::move(parameters))
{}

FakeEventStream::~FakeEventStream()
{
    // Finishing in the destructor too ends delivery for a stream that was never released.
    m_delivery->finish();
}

bool FakeEventStream::start()
{
    std::scoped_lock lock(m_mutex);
    // Once invalidated or released, start() fails, so the stream cannot be started again.
    if (m_invalidated)
        return false;
    m_delivery->setActive(true);
    return true;
}

void FakeEventStream::stop()
{
    m_delivery->setActive(false);
}

void FakeEventStream::invalidate()
{
    std::scoped_lock lock(m_mutex);
    m_invalidated = true;
    m_delivery->setActive(false);
}

void FakeEventStream::release()
{
    std::scoped_lock lock(m_mutex);
    m_invalidated = true;
    m_released = true;
    m_delivery->finish();
}

quint64 FakeEventStream::latestEventId() const
{
    return m_delivery->latestEventId();
}

bool FakeEventStream::hasPendingEvents() const
{
    return m_delivery->pendingCount() > 0;
}

bool FakeEventStream::isStarted() const
{
    return m_delivery->isActive();
}

bool FakeEventStream::isInvalidated() const
{
    std::scoped_lock lock(m_mutex);
    return m_invalidated;
}

bool FakeEventStream::isReleased() const
{
    std::scoped_lock lock(m_mutex);
    return m_released;
}

bool FakeEventStream::inject(FileEventBatch batch)
{
    numberEvents(batch);
    return m_delivery->deliverDirectly(batch);
}

bool FakeEventStream::post(FileEventBatch batch)
{
    // A stopped stream refuses the batch before numbering, so no ids are taken for it.
    if (!m_delivery->isActive())
        return false;
    numberEvents(batch);
    m_delivery->enqueue(batch);
    return true;
}

bool FakeEventStream::waitUntilIdle(int timeoutMs) const
{
    return m_delivery->waitUntilIdle(timeoutMs);
}

void FakeEventStream::numberEvents(FileEventBatch& batch) const
{
    const std::shared_ptr<FakeEventService> service = m_service.lock();
    for (FileEvent& event : batch) {
        // Events that already carry an id keep it; once the service is gone, an id of 0 stays 0.
        if (event.id == 0 && service)
            event.id = service->nextEventId();
    }
}

} // namespace Vorn
