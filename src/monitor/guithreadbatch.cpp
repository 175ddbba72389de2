#include "monitor/guithreadbatch.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "database/logcaught.h"
#include "database/taskmanager.h"

namespace Vorn {

namespace {

// Steps per event: few enough that the GUI thread is never kept from its other events for long.
constexpr std::size_t stepsPerEvent = 64;

} // namespace

bool GuiThreadBatch::post(std::function<void()> work)
{
    return instance().add(std::move(work));
}

GuiThreadBatch& GuiThreadBatch::instance()
{
    // Left alive at exit: a worker may still hand work over while statics are destroyed.
    static GuiThreadBatch* const batch = new GuiThreadBatch;
    return *batch;
}

bool GuiThreadBatch::add(std::function<void()> work)
{
    if (!QCoreApplication::instance())
        return false;
    unsigned long postedGeneration = 0;
    {
        std::scoped_lock lock(mutex);
        pending.push_back([work = std::move(work), expected = TaskManager::expectWork()] { work(); });
        if (eventPosted)
            return true;
        eventPosted = true;
        postedGeneration = ++generation;
    }
    postEvent(postedGeneration);
    return true;
}

void GuiThreadBatch::postEvent(unsigned long postedGeneration)
{
    QCoreApplication* application = QCoreApplication::instance();
    // The guard goes with the posted functor, whether it runs or is dropped with the application
    // object: work never waits for an event that will not come.
    const auto guard =
        std::shared_ptr<void>(nullptr, [this, postedGeneration](void*) { eventGone(postedGeneration); });
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application, [this, guard] { runPending(); }, Qt::QueuedConnection);
}

void GuiThreadBatch::runPending()
{
    std::deque<std::function<void()>> steps;
    unsigned long nextGeneration = 0;
    {
        std::scoped_lock lock(mutex);
        const std::size_t taken = std::min(stepsPerEvent, pending.size());
        std::move(pending.begin(), pending.begin() + taken, std::back_inserter(steps));
        pending.erase(pending.begin(), pending.begin() + taken);
        // The rest goes in the next event; work handed over once none is left needs one of its own.
        if (pending.empty())
            eventPosted = false;
        else
            nextGeneration = ++generation;
    }
    if (nextGeneration != 0)
        postEvent(nextGeneration);
    for (std::function<void()>& step : steps) {
        try {
            step();
        } catch (...) {
            logCaughtException("Work handed to the GUI thread failed!");
        }
        // Goes right away, with what it holds: the queue counts as idle once the last step ran.
        step = nullptr;
    }
}

void GuiThreadBatch::eventGone(unsigned long postedGeneration)
{
    std::deque<std::function<void()>> dropped;
    std::scoped_lock lock(mutex);
    if (generation != postedGeneration || !eventPosted)
        return;
    // Dropped unrun with its application object: so is the work it carried, as each step's own
    // event would have been.
    eventPosted = false;
    dropped.swap(pending);
}

} // namespace Vorn
