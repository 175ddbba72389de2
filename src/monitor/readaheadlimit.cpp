#include "monitor/readaheadlimit.h"

namespace Vorn {

ReadAheadLimit::ReadAheadLimit(int limit) : state(std::make_shared<State>())
{
    state->limit = limit;
}

std::shared_ptr<void> ReadAheadLimit::acquire()
{
    std::unique_lock lock(state->mutex);
    state->room.wait(lock, [this] { return state->lifted || state->taken < state->limit; });
    ++state->taken;
    return std::shared_ptr<void>(nullptr, [shared = state](void*) {
        {
            std::scoped_lock released(shared->mutex);
            --shared->taken;
        }
        shared->room.notify_one();
    });
}

void ReadAheadLimit::lift()
{
    {
        std::scoped_lock lock(state->mutex);
        state->lifted = true;
    }
    state->room.notify_all();
}

void ReadAheadLimit::setLimit(int limit)
{
    {
        std::scoped_lock lock(state->mutex);
        state->limit = limit;
    }
    state->room.notify_all();
}

int ReadAheadLimit::taken() const
{
    std::scoped_lock lock(state->mutex);
    return state->taken;
}

} // namespace Vorn
