#pragma once

#include <QLoggingCategory>

namespace Vorn {

// "orvelle.projects": a package on disk: its property lists, its identity and its Orvelle.plist marker.
Q_DECLARE_LOGGING_CATEGORY(lcProjects)

// "orvelle.repair": the repair of damaged projects, from the search for them to the files put back, in any
// layer.
Q_DECLARE_LOGGING_CATEGORY(lcRepair)

} // namespace Vorn
