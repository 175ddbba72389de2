#pragma once

#include <QString>

namespace Vorn {

// True when `path`, with every symbolic link on the way resolved, lands outside the package folder
// `packagePath`. A dangling link counts as outside, since writing to it would create its target;
// a path whose folder does not exist leads nowhere and counts as inside. Any thread.
bool leadsOutsidePackage(const QString& packagePath, const QString& path);

} // namespace Vorn
