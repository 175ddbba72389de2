/*
 * Defines both categories, showing info messages and above by default.
 */
#include "platformlogging.h"

namespace Vorn {

Q_LOGGING_CATEGORY(lcEvents, "orvelle.events", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "orvelle.platform", QtInfoMsg)

} // namespace Vorn
