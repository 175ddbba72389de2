/*
 * Gives Plist::Error its constructor, which hands the message to std::runtime_error for what().
 */
#include "plisterror.h"

namespace Plist {

Error::Error(const std::string& message) : std::runtime_error(message)
{}

} // namespace Plist
