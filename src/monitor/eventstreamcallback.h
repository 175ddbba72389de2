#pragma once

#include "platform/fileevent.h"

namespace Vorn {

class ProjectMonitor;

// The callback of the monitor's file-event stream: classifies each event of a batch, then acts on
// the batch as a whole (rename histories and the move log, package checks, a search when the stream
// asks for one) and stores the batch's last id as "lastEventId". Stream delivery thread; takes the
// monitor's mutex for the batch and its event id lock for the store; lets nothing escape.
void eventStreamCallback(ProjectMonitor& monitor, const FileEventBatch& events);

} // namespace Vorn
