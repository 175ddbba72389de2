#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QHash>
#include <QString>

#include "platform/fileevent.h"
#include "platform/fileeventstream.h"

namespace Vorn {

// The delivery half of a stream, shared by every service: a queue of events not yet delivered and a
// thread of its own that hands them to the client's callback in batches, one callback at a time.
//
// Latency: a batch goes out when `latency` has passed since the previous batch went out (with
// no-defer) or since its first event came in (without), so after a quiet period with no-defer the
// first event is delivered at once and later ones are gathered.
class EventDelivery : public std::enable_shared_from_this<EventDelivery>
{
public:
    struct Settings
    {
        FileEventStream::Context context;
        FileEventStream::Callback callback;
        double latencySeconds = 0.0;
        bool noDefer = true;
    };

    // Retains the context and starts the delivery thread. `onEnded` runs on that thread right after
    // the context's release.
    static std::shared_ptr<EventDelivery> create(Settings settings, std::function<void()> onEnded);
    ~EventDelivery();

    // Any thread. While inactive nothing is queued or delivered; going inactive drops the queue and
    // never waits for a callback in flight.
    void setActive(bool active);
    bool isActive() const;

    // Any thread. Queues one event; a pure modification merges into the queued event of the same
    // path (flags joined, moved to the end with the newer id). Ignored while inactive.
    void enqueue(const FileEvent& event);
    void enqueue(const FileEventBatch& events);
    std::size_t pendingCount() const;
    void dropPending();

    // Caller's thread: calls the callback with `batch` at once, never alongside a delivery-thread
    // callback. False while inactive or finished.
    bool deliverDirectly(const FileEventBatch& batch);

    // Any thread. Ends delivery for good: the thread ends once a callback in flight has returned,
    // then releases the context. Never waits.
    void finish();
    bool isFinished() const;

    // No queued event and no callback running (tests and benchmarks).
    bool isIdle() const;
    // Any thread but the callback's. Waits until isIdle(), at most `timeoutMs` milliseconds; false
    // on time-out (tests and benchmarks).
    bool waitUntilIdle(int timeoutMs) const;
    // Id of the last event handed to the callback (taken for delivery); 0 before the first.
    quint64 latestEventId() const;

private:
    using Clock = std::chrono::steady_clock;

    EventDelivery(Settings settings, std::function<void()> onEnded);
    void run();
    bool mayDeliver(std::unique_lock<std::mutex>& lock);
    FileEventBatch takeBatch();
    void invoke(const FileEventBatch& batch);
    void enqueueLocked(const FileEvent& event);
    void clearPendingLocked();

    Settings m_settings;
    std::function<void()> m_onEnded;
    Clock::duration m_latency;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_wakeUp;
    mutable std::condition_variable m_idle; // told when a callback ends or the queue is dropped
    bool m_active = false;
    bool m_finished = false;
    int m_callbacksRunning = 0;
    // Merged-away entries are left in place with flags 0 and skipped when the batch is taken.
    std::vector<FileEvent> m_pending;
    std::size_t m_pendingLive = 0;
    QHash<QString, std::size_t> m_lastIndexOfPath;
    Clock::time_point m_firstPendingTime;
    Clock::time_point m_lastDeliveryTime = Clock::time_point::min();
    quint64 m_latestEventId = 0;

    // Held around every callback so direct deliveries and the thread's never overlap.
    std::mutex m_callbackMutex;
};

} // namespace Vorn
