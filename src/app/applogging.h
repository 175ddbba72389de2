#pragma once

#include <QLoggingCategory>

namespace Vorn {

// "orvelle.app": start-up and quit.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace Vorn
