#pragma once

namespace Vorn {

// Restarts the project monitor with a re-read of the monitored folders and a search that pauses the
// task queue, and waits under a modal "Searching for projects..." dialog until the monitor reports
// the search's end. If the monitor goes quiet for `quietCloseDelayMs`, the dialog offers Close.
// Returns the dialog's result: 1 when the search ended, 0 when the user closed it. GUI thread.
int runProjectSearchWithProgress(int quietCloseDelayMs = 60000);

} // namespace Vorn
