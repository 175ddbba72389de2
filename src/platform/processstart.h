#pragma once

#include <QDateTime>

namespace Vorn {

// When this process started, to the clock tick, from /proc/self/stat and the time since boot;
// invalid when the system does not tell. Any thread.
QDateTime processStartTime();

} // namespace Vorn
