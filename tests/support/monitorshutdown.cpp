#include "monitorshutdown.h"

#include "monitor/projectmonitor.h"
#include "support/taskpump.h"

namespace OrvelleTest {

bool shutDownProcessMonitor()
{
    const bool idle = TaskPump::waitForIdle();
    Vorn::ProjectMonitor::instance().shutdown();
    return idle;
}

} // namespace OrvelleTest
