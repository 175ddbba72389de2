#pragma once

#include <QString>

namespace Vorn {

// `path` is `place` or lies below it: a whole-component, case-sensitive prefix, so "/M/Rock" holds
// "/M/Rock/a" but not "/M/Rockabilly". Neither ends with "/". Any thread.
bool isAtOrBelow(const QString& path, const QString& place);

} // namespace Vorn
