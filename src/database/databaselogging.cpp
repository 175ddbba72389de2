/*
 * Both categories log info and above by default; debug output needs a logging rule.
 */
#include "databaselogging.h"

namespace Vorn {

Q_LOGGING_CATEGORY(lcDatabase, "orvelle.database", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSalvage, "orvelle.salvage", QtInfoMsg)

} // namespace Vorn
