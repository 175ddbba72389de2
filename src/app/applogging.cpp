/*
 * Defines the application's logging category, with info messages and above shown by default.
 */
#include "applogging.h"

namespace Vorn {

Q_LOGGING_CATEGORY(lcApp, "orvelle.app", QtInfoMsg)

} // namespace Vorn
