#pragma once

#include <QLoggingCategory>

namespace Vorn {

// "orvelle.ui": the window, its models, controllers and dialogs.
Q_DECLARE_LOGGING_CATEGORY(lcUi)

} // namespace Vorn
