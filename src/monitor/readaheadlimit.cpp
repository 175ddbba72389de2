#include "monitor/readaheadlimit.h"

#include <algorithm>
#include <chrono>

namespace Vorn {

namespace {

// Readers waiting for room are woken once this many slots are free, not for every slot given
// back: under a full limit each wake-up then reads a run of packages instead of one, and the
// thread giving slots back wakes nobody most of the time.
int refillRun(int limit)
{
    return std::clamp(limit / 32, 1, 64);
}

// A waiter also looks for room this often by itself: fewer free slots than a run are never left
// unused for longer, whatever keeps the other slots.
constexpr std::chrono::milliseconds recheck{20};

} // namespace

ReadAheadLimit::ReadAheadLimit(int limit) : m_state(std::make_shared<State>())
{
    m_state->limit = limit;
}

std::shared_ptr<void> ReadAheadLimit::acquire()
{
    std::unique_lock lock(m_state->mutex);
    const auto hasRoom = [this] { return m_state->lifted || m_state->taken < m_state->limit; };
    if (!hasRoom()) {
        ++m_state->waiting;
        while (!m_state->room.wait_for(lock, recheck, hasRoom)) {
        }
        --m_state->waiting;
    }
    ++m_state->taken;
    return std::shared_ptr<void>(nullptr, [shared = m_state](void*) {
        bool wake = false;
        {
            std::scoped_lock released(shared->mutex);
            --shared->taken;
            wake = shared->waiting > 0 && shared->limit - shared->taken >= refillRun(shared->limit);
        }
        if (wake)
            shared->room.notify_all();
    });
}

void ReadAheadLimit::lift()
{
    {
        std::scoped_lock lock(m_state->mutex);
        m_state->lifted = true;
    }
    m_state->room.notify_all();
}

void ReadAheadLimit::setLimit(int limit)
{
    {
        std::scoped_lock lock(m_state->mutex);
        m_state->limit = limit;
    }
    m_state->room.notify_all();
}

int ReadAheadLimit::taken() const
{
    std::scoped_lock lock(m_state->mutex);
    return m_state->taken;
}

} // namespace Vorn
