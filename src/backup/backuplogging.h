#pragma once

#include <QLoggingCategory>

namespace Vorn {

// "orvelle.backup": backup export and import, and the swap of the live files.
Q_DECLARE_LOGGING_CATEGORY(lcBackup)

} // namespace Vorn
