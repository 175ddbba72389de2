#pragma once

#include <memory>

#include "platform/fileeventstream.h"
#include "platform/inotifyeventservice.h"

namespace Vorn {

// The client's handle on a subscription of InotifyEventService. Dropping it without release()
// releases it.
class InotifyEventStream : public FileEventStream
{
public:
    InotifyEventStream(std::shared_ptr<InotifyEventService> service,
                       std::shared_ptr<InotifyEventService::Subscription> subscription);
    ~InotifyEventStream() override;

    bool start() override;
    void stop() override;
    void invalidate() override;
    void release() override;
    quint64 latestEventId() const override;
    bool hasPendingEvents() const override;
    bool isStarted() const override;

    // Waits until everything queued so far is delivered and no callback runs (tests, benchmarks).
    bool waitUntilIdle(int timeoutMs) const;

private:
    std::shared_ptr<InotifyEventService> m_service;
    std::shared_ptr<InotifyEventService::Subscription> m_subscription;
    std::atomic<bool> m_released{false};
};

} // namespace Vorn
