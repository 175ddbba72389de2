#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace Vorn {

// Work handed from another thread to the GUI thread. While a Run lives on a thread, what that thread
// hands over is kept and goes in events of a few pieces each, the last when the Run ends: a run of a
// search's marker writes then wakes the GUI thread a few times rather than once per package, and no
// event keeps it long. Without a Run, work handed over while earlier work still waits for the GUI
// thread joins its event (up to a few pieces an event): a worker ending a search's checks of
// unchanged packages in a row wakes the GUI thread once per run of them. Pieces run in the order
// they were handed over; the task queue does not count as idle until they have run.
class GuiHandOff
{
public:
    // Any thread: `work` runs on the GUI thread, after what this thread handed over before it. False
    // without an application object to run it.
    static bool post(std::function<void()> work);

    // Collects what the current thread hands over until it goes. Runs do not nest.
    class Run
    {
    public:
        Run();
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

    private:
        std::vector<std::function<void()>> m_work;
        std::shared_ptr<void> m_expected;
    };

private:
    static bool postNow(std::function<void()> work);
    static void postAll(std::vector<std::function<void()>> pieces);
};

} // namespace Vorn
