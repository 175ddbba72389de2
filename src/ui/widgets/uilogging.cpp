#include "uilogging.h"

namespace Vorn {

Q_LOGGING_CATEGORY(lcUi, "orvelle.ui", QtInfoMsg)

} // namespace Vorn
