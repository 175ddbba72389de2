#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Vorn {

// Bounds how many packages have been read but not yet looked up in the catalogue. The queue holds
// its look-ups while a search walks, so without a bound a large library would wait in memory
// whole; with one, readers wait for room and the walk queues only the small checks themselves.
// Any thread.
class ReadAheadLimit
{
public:
    explicit ReadAheadLimit(int limit);

    // Blocks while every slot is taken, unless the limit is lifted. The slot is given back when the
    // last copy of the returned token goes; a blocked caller is woken once a run of slots is free
    // (one slot for a small limit).
    std::shared_ptr<void> acquire();
    // Lets every waiting and later acquire() through at once: nothing may wait for room at exit.
    void lift();
    void setLimit(int limit);
    int taken() const;

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable room;
        int limit = 0;
        int taken = 0;
        // Readers blocked in acquire().
        int waiting = 0;
        bool lifted = false;
    };
    // Shared with the tokens, which may outlive this object.
    const std::shared_ptr<State> m_state;
};

} // namespace Vorn
