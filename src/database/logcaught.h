#pragma once

namespace Vorn {

// Call only inside a catch block: writes two critical lines, the headline and the caught exception
// (its printer's text, its what() text, or "Unknown exception caught...").
void logCaughtException(const char* headline);

} // namespace Vorn
