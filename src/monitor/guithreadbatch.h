#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace Vorn {

// Work handed to the GUI thread from other threads, run there in the order it was handed over.
// Work handed over while earlier work still waits for the GUI thread joins it in the same posted
// event: a search that ends thousands of checks in a row wakes the GUI thread once per run of
// them, not once per check. An event runs a few dozen steps at most and leaves the rest to the
// next, so the GUI thread is not kept from its other events. Any thread.
class GuiThreadBatch
{
public:
    // False without an application object to run it. The task queue does not count as idle until
    // the work has run, as when a worker waited for a GUI-thread callback.
    static bool post(std::function<void()> work);

private:
    GuiThreadBatch() = default;
    static GuiThreadBatch& instance();

    bool add(std::function<void()> work);
    void postEvent(unsigned long postedGeneration);
    // GUI thread.
    void runPending();
    // Any thread: the posted event went, run or dropped with its application object.
    void eventGone(unsigned long generation);

    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    // An event is on its way to run `pending`; its generation tells a stale event's end from the
    // current one's.
    bool eventPosted = false;
    unsigned long generation = 0;
};

} // namespace Vorn
