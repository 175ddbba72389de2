#pragma once

class QLoggingCategory;
class QString;

namespace Vorn {

// Call only inside a catch block: writes two critical lines in the caller's category, the headline
// and the caught exception (its printer's text, its what() text, or "Unknown exception caught...").
void logCaughtException(const QLoggingCategory& category, const char* headline);

// Call only inside a catch block: logs as above, then alerts the user with the headline as title
// and the exception as details (a standard runtime error "Unknown error!" for an unknown one).
void reportCaughtException(const QLoggingCategory& category, const QString& headline);

} // namespace Vorn
