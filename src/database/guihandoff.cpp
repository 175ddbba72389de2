#include "database/guihandoff.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "core/logcaught.h"
#include "database/databaselogging.h"
#include "database/taskmanager.h"

namespace Vorn {

namespace {

// The run's collected work on this thread, if a run is under way.
thread_local std::vector<std::function<void()>>* collected = nullptr;

// Pieces per event: few enough that the GUI thread is never kept from its events for long.
constexpr std::size_t piecesPerEvent = 16;

// What is handed over while earlier work still waits for the GUI thread joins it: an event on its
// way runs everything handed over before it runs, up to piecesPerEvent hand-offs, and leaves the
// rest to the next. A worker that ends a search's checks of unchanged packages one after the other
// then wakes the GUI thread once per run of them, not once per package.
class PendingEvents
{
public:
    static PendingEvents& instance()
    {
        // Left alive at exit: a worker may still hand work over while statics are destroyed.
        static PendingEvents* const pending = new PendingEvents;
        return *pending;
    }

    // Any thread; false without an application object.
    bool add(std::function<void()> work)
    {
        if (!QCoreApplication::instance())
            return false;
        unsigned long posted = 0;
        {
            std::scoped_lock lock(m_mutex);
            m_waiting.push_back([work = std::move(work), expected = TaskManager::expectWork()] { work(); });
            if (m_eventPosted)
                return true;
            m_eventPosted = true;
            posted = ++m_generation;
        }
        postEvent(posted);
        return true;
    }

private:
    void postEvent(unsigned long posted)
    {
        // The guard goes with the posted functor, whether it runs or is dropped with the
        // application object: work never waits for an event that will not come.
        const auto guard = std::shared_ptr<void>(nullptr, [this, posted](void*) { eventGone(posted); });
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application, [this, guard] { runSome(); }, Qt::QueuedConnection);
    }

    // GUI thread.
    void runSome()
    {
        std::deque<std::function<void()>> steps;
        unsigned long next = 0;
        {
            std::scoped_lock lock(m_mutex);
            const auto taken = static_cast<std::ptrdiff_t>(std::min(piecesPerEvent, m_waiting.size()));
            std::move(m_waiting.begin(), m_waiting.begin() + taken, std::back_inserter(steps));
            m_waiting.erase(m_waiting.begin(), m_waiting.begin() + taken);
            // Work handed over once none is left waiting needs an event of its own.
            if (m_waiting.empty())
                m_eventPosted = false;
            else
                next = ++m_generation;
        }
        if (next != 0)
            postEvent(next);
        for (std::function<void()>& step : steps) {
            try {
                step();
            } catch (...) {
                logCaughtException(lcDatabase(), "Work handed to the GUI thread failed!");
            }
            // Goes right away, with what it holds: the queue counts as idle once the last step ran.
            step = nullptr;
        }
    }

    // Any thread: the event of `posted` went, run or dropped unrun with its application object;
    // the work it carried goes with it then, as each piece's own event would have.
    void eventGone(unsigned long posted)
    {
        std::deque<std::function<void()>> dropped;
        std::scoped_lock lock(m_mutex);
        if (m_generation != posted || !m_eventPosted)
            return;
        m_eventPosted = false;
        dropped.swap(m_waiting);
    }

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_waiting;
    // An event is on its way to run `m_waiting`; its generation tells a stale event's end from the
    // current one's.
    bool m_eventPosted = false;
    unsigned long m_generation = 0;
};

} // namespace

bool GuiHandOff::post(std::function<void()> work)
{
    if (!QCoreApplication::instance())
        return false;
    if (!collected)
        return postNow(std::move(work));
    collected->push_back(std::move(work));
    if (collected->size() >= piecesPerEvent)
        postAll(std::exchange(*collected, {}));
    return true;
}

void GuiHandOff::postAll(std::vector<std::function<void()>> pieces)
{
    // Without an application (its end), nothing runs on the GUI thread any more: the work is
    // done here, as a single post would have found no application either.
    auto work = std::make_shared<std::vector<std::function<void()>>>(std::move(pieces));
    const bool posted = postNow([work] {
        for (std::function<void()>& piece : *work)
            std::exchange(piece, nullptr)();
    });
    if (!posted) {
        for (std::function<void()>& piece : *work)
            std::exchange(piece, nullptr)();
    }
}

bool GuiHandOff::postNow(std::function<void()> work)
{
    return PendingEvents::instance().add(std::move(work));
}

GuiHandOff::Run::Run() : m_expected(TaskManager::expectWork())
{
    if (!collected)
        collected = &m_work;
}

GuiHandOff::Run::~Run()
{
    if (collected == &m_work)
        collected = nullptr;
    if (!m_work.empty())
        postAll(std::move(m_work));
}

} // namespace Vorn
