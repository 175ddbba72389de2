#include "monitor/appliedevents.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>

namespace Vorn {

struct AppliedEvents::State
{
    explicit State(std::function<quint64()> failures) : commitFailures(std::move(failures)) {}

    // Expect `mutex` held.
    quint64 candidateLocked() const;
    // Failures are counted from the first work on (the task queue may not exist before).
    void countFailuresFromNow()
    {
        if (!failuresSeen)
            failuresSeen = commitFailures();
    }
    void lower(std::optional<quint64>& value, quint64 eventId) const
    {
        value = value ? std::min(*value, eventId) : eventId;
    }
    // No lock of this class held.
    void notify();

    const std::function<quint64()> commitFailures;

    mutable std::mutex mutex; // guards the fields below, up to the listener's
    std::multiset<quint64> holds;
    std::set<quint64> handled;
    // No batch from here on counts as applied until a search covers it: dropped work, failed writes.
    std::optional<quint64> heldBackFrom;
    std::optional<quint64> unresolvedFrom;
    quint64 covered = 0;
    quint64 applied = 0;
    // Failed commits up to the last claim or cover: one more tells of writes that may be lost.
    std::optional<quint64> failuresSeen;

    std::recursive_mutex listenerMutex;
    std::function<void()> listener;
};

quint64 AppliedEvents::State::candidateLocked() const
{
    std::optional<quint64> cap = heldBackFrom;
    if (!holds.empty())
        lower(cap, *holds.begin());
    if (unresolvedFrom)
        lower(cap, *unresolvedFrom);
    const auto below = cap ? handled.lower_bound(*cap) : handled.end();
    quint64 best = below == handled.begin() ? applied : std::max(applied, *std::prev(below));
    // A search that completed read every package after the event it began at, whether or not a
    // batch came since (a first search starts its stream from then on). Work from before it still
    // running may not have been waited for by it: it holds the search back too.
    if (!cap || covered < *cap)
        best = std::max(best, covered);
    return best;
}

void AppliedEvents::State::notify()
{
    std::scoped_lock lock(listenerMutex);
    if (listener)
        listener();
}

AppliedEvents::Hold::Hold(std::shared_ptr<State> state, quint64 eventId)
    : m_state(std::move(state)), m_eventId(eventId)
{}

AppliedEvents::Hold::~Hold()
{
    release(false);
}

void AppliedEvents::Hold::drop()
{
    release(true);
}

void AppliedEvents::Hold::release(bool dropped)
{
    if (std::exchange(m_released, true))
        return;
    {
        std::scoped_lock lock(m_state->mutex);
        const auto found = m_state->holds.find(m_eventId);
        if (found != m_state->holds.end())
            m_state->holds.erase(found);
        if (dropped)
            m_state->lower(m_state->heldBackFrom, m_eventId);
    }
    m_state->notify();
}

AppliedEvents::AppliedEvents(std::function<quint64()> commitFailures)
    : m_state(std::make_shared<State>(std::move(commitFailures)))
{}

AppliedEvents::~AppliedEvents()
{
    setListener(nullptr);
}

std::shared_ptr<AppliedEvents::Hold> AppliedEvents::hold(quint64 eventId)
{
    std::scoped_lock lock(m_state->mutex);
    m_state->countFailuresFromNow();
    m_state->holds.insert(eventId);
    return std::shared_ptr<Hold>(new Hold(m_state, eventId));
}

void AppliedEvents::handled(quint64 eventId)
{
    std::scoped_lock lock(m_state->mutex);
    m_state->countFailuresFromNow();
    if (eventId > m_state->applied)
        m_state->handled.insert(eventId);
}

void AppliedEvents::setUnresolvedFrom(std::optional<quint64> eventId)
{
    std::scoped_lock lock(m_state->mutex);
    m_state->unresolvedFrom = eventId;
}

void AppliedEvents::coverThrough(quint64 eventId)
{
    std::scoped_lock lock(m_state->mutex);
    m_state->covered = std::max(m_state->covered, eventId);
    if (m_state->heldBackFrom && *m_state->heldBackFrom <= eventId)
        m_state->heldBackFrom.reset();
    m_state->failuresSeen = m_state->commitFailures();
}

void AppliedEvents::restart()
{
    std::scoped_lock lock(m_state->mutex);
    m_state->handled.clear();
    m_state->heldBackFrom.reset();
    m_state->covered = 0;
    m_state->applied = 0;
}

quint64 AppliedEvents::candidate() const
{
    std::scoped_lock lock(m_state->mutex);
    return m_state->candidateLocked();
}

bool AppliedEvents::confirm(quint64 candidate, bool committed)
{
    std::scoped_lock lock(m_state->mutex);
    m_state->countFailuresFromNow();
    if (!committed || m_state->commitFailures() != *m_state->failuresSeen) {
        // Writes made since the last claim may have been rolled back: nothing more is claimed
        // until a search has read the packages again.
        m_state->lower(m_state->heldBackFrom, m_state->applied + 1);
        return false;
    }
    if (candidate <= m_state->applied)
        return false;
    m_state->applied = candidate;
    m_state->handled.erase(m_state->handled.begin(), m_state->handled.lower_bound(candidate));
    return true;
}

quint64 AppliedEvents::appliedThrough() const
{
    std::scoped_lock lock(m_state->mutex);
    return m_state->applied;
}

void AppliedEvents::setListener(std::function<void()> listener)
{
    std::scoped_lock lock(m_state->listenerMutex);
    m_state->listener = std::move(listener);
}

} // namespace Vorn
