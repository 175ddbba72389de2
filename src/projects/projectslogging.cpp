/*
 * Defines both logging categories, each showing info messages and above by default.
 */
#include "projectslogging.h"

namespace Vorn {

Q_LOGGING_CATEGORY(lcProjects, "orvelle.projects", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRepair, "orvelle.repair", QtInfoMsg)

} // namespace Vorn
