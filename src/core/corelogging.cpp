/*
 * Defines the alert and settings categories, with debug lines off by default.
 */
#include "corelogging.h"

namespace Vorn {

Q_LOGGING_CATEGORY(lcAlerts, "orvelle.alerts", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "orvelle.settings", QtInfoMsg)

} // namespace Vorn
