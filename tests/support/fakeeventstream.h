#pragma once

#include <memory>

#include <QStringList>

#include "platform/eventdelivery.h"
#include "platform/fileeventstream.h"

namespace Vorn {

class FakeEventService;

// A stream of FakeEventService: records how it was made and lets a test hand it batches, either on
// the test's own thread (inject) or through its delivery thread with the latency (post).
class FakeEventStream : public FileEventStream
{
public:
    struct Parameters
    {
        QStringList paths;
        quint64 sinceWhen = 0;
        double latencySeconds = 0.0;
        quint32 options = 0;
    };

    FakeEventStream(std::weak_ptr<FakeEventService> service, std::shared_ptr<EventDelivery> delivery,
                    Parameters parameters);
    ~FakeEventStream() override;

    bool start() override;
    void stop() override;
    void invalidate() override;
    void release() override;
    quint64 latestEventId() const override;
    bool hasPendingEvents() const override;
    bool isStarted() const override;

    const Parameters& parameters() const { return m_parameters; }
    bool isInvalidated() const;
    bool isReleased() const;

    // Calls the callback with `batch` on the calling thread, at once; events with id 0 get the
    // service's next id. False (and nothing delivered) unless started.
    bool inject(FileEventBatch batch);
    // Queues `batch` for the delivery thread; false unless started.
    bool post(FileEventBatch batch);
    // Waits until posted events are delivered and no callback runs; true when so in time.
    bool waitUntilIdle(int timeoutMs) const;

private:
    void numberEvents(FileEventBatch& batch) const;

    std::weak_ptr<FakeEventService> m_service;
    std::shared_ptr<EventDelivery> m_delivery;
    const Parameters m_parameters;
    mutable std::mutex m_mutex; // guards the two flags
    bool m_invalidated = false;
    bool m_released = false;
};

} // namespace Vorn
