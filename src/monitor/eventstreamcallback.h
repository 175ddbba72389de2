#pragma once

#include "platform/fileevent.h"

namespace Vorn {

class ProjectMonitor;

// The callback of the monitor's file-event stream: classifies each event of a batch, then acts on
// the batch as a whole (rename histories and the move log, package checks, a search when the stream
// asks for one), then claims it as applied: "lastEventId" takes its last id once the work it started
// is done and committed (see AppliedEvents). Stream delivery thread; takes the monitor's mutex for
// the batch; lets nothing escape.
void eventStreamCallback(ProjectMonitor& monitor, const FileEventBatch& events);

} // namespace Vorn
