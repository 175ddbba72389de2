/*
 * Defines lcMonitor, logging info and above by default, not debug.
 */
#include "monitorlogging.h"

namespace Vorn {

Q_LOGGING_CATEGORY(lcMonitor, "orvelle.monitor", QtInfoMsg)

} // namespace Vorn
