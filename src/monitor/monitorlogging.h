#pragma once

#include <QLoggingCategory>

namespace Vorn {

// "orvelle.monitor": keeping the catalogue in step with the disk: batches, package checks, moves, searches,
// the monitored folders.
Q_DECLARE_LOGGING_CATEGORY(lcMonitor)

} // namespace Vorn
