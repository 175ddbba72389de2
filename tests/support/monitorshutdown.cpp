#include "monitorshutdown.h"

#include "monitor/projectmonitor.h"
#include "support/taskpump.h"

namespace OrvelleTest {

bool shutDownProcessMonitor()
{
    // A program (or a run of some of its functions) that never started the monitor has nothing to
    // shut down: making one now would open the catalogue and start its tasks at the very end.
    Vorn::ProjectMonitor* const monitor = Vorn::ProjectMonitor::existingInstance();
    if (!monitor)
        return true;
    const bool idle = TaskPump::waitForIdle();
    monitor->shutdown();
    return idle;
}

} // namespace OrvelleTest
