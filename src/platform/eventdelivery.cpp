/*
 * Queues file events under one mutex and hands them to the client's callback in batches, either
 * from a detached thread or directly on a caller's thread; m_callbackMutex keeps those two paths
 * from running the callback at once. A merged modification leaves its earlier entry in place with
 * flags 0, so m_pendingLive, not m_pending.size(), counts what a batch will hold. run() waits for
 * an active, non-empty queue, lets mayDeliver() hold it back for the latency, then takes the whole
 * queue as one batch.
 */
#include "eventdelivery.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "core/exception.h"
#include "platform/fileeventflags.h"
#include "platform/platformlogging.h"

namespace Vorn {

namespace {

// An entry already merged away (flags 0), or one carrying a rename, removal, rescan, history, root
// or unmount flag, is a barrier: the later modification is queued after it instead of absorbing it
// and moving it to the end.
bool acceptsMergedModification(quint32 flags)
{
    const quint32 barrier = EventFlag::ITEM_RENAMED | EventFlag::ITEM_REMOVED |
                            EventFlag::MUST_SCAN_SUB_DIRS | EventFlag::HISTORY_DONE |
                            EventFlag::ROOT_CHANGED | EventFlag::UNMOUNT;
    return flags != 0 && (flags & barrier) == 0;
}

} // namespace

std::shared_ptr<EventDelivery> EventDelivery::create(Settings settings, std::function<void()> onEnded)
{
    std::shared_ptr<EventDelivery> delivery(new EventDelivery(std::move(settings), std::move(onEnded)));
    if (delivery->m_settings.context.retain)
        delivery->m_settings.context.retain();
    // The thread keeps the object alive until it has released the context.
    std::thread([delivery] { delivery->run(); }).detach();
    return delivery;
}

EventDelivery::EventDelivery(Settings settings, std::function<void()> onEnded)
    : m_settings(std::move(settings)), m_onEnded(std::move(onEnded)),
      m_latency(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(qMax(0.0, m_settings.latencySeconds))))
{}

EventDelivery::~EventDelivery() = default;

void EventDelivery::setActive(bool active)
{
    std::scoped_lock lock(m_mutex);
    if (m_finished)
        return;
    m_active = active;
    if (!active)
        clearPendingLocked();
    m_wakeUp.notify_all();
}

bool EventDelivery::isActive() const
{
    std::scoped_lock lock(m_mutex);
    return m_active;
}

void EventDelivery::enqueue(const FileEvent& event)
{
    std::scoped_lock lock(m_mutex);
    enqueueLocked(event);
    m_wakeUp.notify_all();
}

void EventDelivery::enqueue(const FileEventBatch& events)
{
    std::scoped_lock lock(m_mutex);
    for (const FileEvent& event : events)
        enqueueLocked(event);
    m_wakeUp.notify_all();
}

// Expects m_mutex held.
void EventDelivery::enqueueLocked(const FileEvent& event)
{
    if (!m_active || m_finished || event.flags == 0)
        return;
    // Set only when the queue goes from no live events to one, so later events never push the
    // deadline back when there is no no-defer.
    if (m_pendingLive == 0)
        m_firstPendingTime = Clock::now();
    FileEvent queued = event;
    if (isPureModification(event.flags)) {
        const auto found = m_lastIndexOfPath.constFind(event.path);
        if (found != m_lastIndexOfPath.constEnd()) {
            // For example, a modification of a.txt sits at index 3 and another arrives while the
            // queue size is 7: index 3's flags are folded into the new entry at 7, index 3 drops
            // to 0 and m_pendingLive falls by one, so a.txt is delivered once, at its later place.
            FileEvent& earlier = m_pending[*found];
            if (acceptsMergedModification(earlier.flags)) {
                queued.flags |= earlier.flags;
                if (!queued.fileId)
                    queued.fileId = earlier.fileId;
                earlier.flags = 0;
                --m_pendingLive;
            }
        }
    }
    m_lastIndexOfPath.insert(queued.path, m_pending.size());
    m_pending.push_back(std::move(queued));
    ++m_pendingLive;
}

std::size_t EventDelivery::pendingCount() const
{
    std::scoped_lock lock(m_mutex);
    return m_pendingLive;
}

void EventDelivery::dropPending()
{
    std::scoped_lock lock(m_mutex);
    clearPendingLocked();
}

bool EventDelivery::deliverDirectly(const FileEventBatch& batch)
{
    {
        std::scoped_lock lock(m_mutex);
        if (!m_active || m_finished)
            return false;
        // Counting the direct callback keeps isIdle() false and holds run()'s final wait, so the
        // context is not released while this call is still inside the callback.
        ++m_callbacksRunning;
        if (!batch.isEmpty())
            m_latestEventId = qMax(m_latestEventId, batch.constLast().id);
    }
    invoke(batch);
    std::scoped_lock lock(m_mutex);
    --m_callbacksRunning;
    m_wakeUp.notify_all();
    m_idle.notify_all();
    return true;
}

void EventDelivery::finish()
{
    std::scoped_lock lock(m_mutex);
    m_finished = true;
    m_active = false;
    clearPendingLocked();
    m_wakeUp.notify_all();
}

bool EventDelivery::isFinished() const
{
    std::scoped_lock lock(m_mutex);
    return m_finished;
}

bool EventDelivery::isIdle() const
{
    std::scoped_lock lock(m_mutex);
    return m_pendingLive == 0 && m_callbacksRunning == 0;
}

bool EventDelivery::waitUntilIdle(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                           [this] { return m_pendingLive == 0 && m_callbacksRunning == 0; });
}

quint64 EventDelivery::latestEventId() const
{
    std::scoped_lock lock(m_mutex);
    return m_latestEventId;
}

// Expects m_mutex held.
void EventDelivery::clearPendingLocked()
{
    m_pending.clear();
    m_pendingLive = 0;
    m_lastIndexOfPath.clear();
    m_idle.notify_all();
}

// Delivery thread.
void EventDelivery::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wakeUp.wait(lock, [this] { return m_finished || (m_active && m_pendingLive > 0); });
        if (m_finished)
            break;
        if (!mayDeliver(lock))
            continue;
        const FileEventBatch batch = takeBatch();
        // The batch holds at least one event here: the wait needed m_pendingLive > 0, and
        // mayDeliver() tests it again after every unlocked wait.
        m_latestEventId = qMax(m_latestEventId, batch.constLast().id);
        ++m_callbacksRunning;
        m_lastDeliveryTime = Clock::now();
        lock.unlock();
        invoke(batch);
        lock.lock();
        --m_callbacksRunning;
        m_wakeUp.notify_all();
        m_idle.notify_all();
    }
    // A direct delivery may still run on its caller's thread: the context outlives it.
    m_wakeUp.wait(lock, [this] { return m_callbacksRunning == 0; });
    lock.unlock();
    if (m_settings.context.release)
        m_settings.context.release();
    if (m_onEnded)
        m_onEnded();
}

// Delivery thread, m_mutex held through `lock`. Waits out the latency; true when the queue may go
// out now, false when the state changed while waiting.
bool EventDelivery::mayDeliver(std::unique_lock<std::mutex>& lock)
{
    // With no-defer and a latency of 1 s, the first batch ever goes at once, and events arriving
    // 0.3 s after a delivery wait until 1 s after that delivery. Without no-defer, a batch waits 1
    // s from its first event.
    const bool quiet = m_lastDeliveryTime == Clock::time_point::min();
    const Clock::time_point since =
        m_settings.noDefer ? (quiet ? Clock::time_point::min() : m_lastDeliveryTime) : m_firstPendingTime;
    if (since == Clock::time_point::min() || m_latency == Clock::duration::zero())
        return true;
    const Clock::time_point due = since + m_latency;
    while (Clock::now() < due) {
        // wait_until also returns on every notify, so the loop tests the clock again and gives up
        // if the stream stopped or the queue was dropped.
        m_wakeUp.wait_until(lock, due);
        if (m_finished || !m_active || m_pendingLive == 0)
            return false;
    }
    return true;
}

// Delivery thread, m_mutex held.
FileEventBatch EventDelivery::takeBatch()
{
    FileEventBatch batch;
    batch.reserve(static_cast<int>(m_pendingLive));
    for (FileEvent& event : m_pending) {
        if (event.flags != 0)
            batch.push_back(std::move(event));
    }
    // This notify of m_idle wakes no waiter too early: the lock is held until run() raises
    // m_callbacksRunning, so a waiter that tests again sees the callback running.
    clearPendingLocked();
    return batch;
}

// Delivery thread or a direct caller, m_mutex not held.
void EventDelivery::invoke(const FileEventBatch& batch)
{
    std::scoped_lock callbackLock(m_callbackMutex);
    if (!m_settings.callback)
        return;
    // A throwing callback is logged and swallowed, so the delivery thread keeps running and its
    // caller still lowers m_callbacksRunning.
    try {
        m_settings.callback(batch);
    } catch (const Vorn::Exception& exception) {
        qCCritical(lcEvents) << "File event callback failed:" << exception.message();
    } catch (const std::exception& exception) {
        qCCritical(lcEvents) << "File event callback failed:" << exception.what();
    } catch (...) {
        qCCritical(lcEvents) << "File event callback failed: Unknown exception caught...";
    }
}

} // namespace Vorn
