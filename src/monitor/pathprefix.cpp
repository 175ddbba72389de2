/*
 * Tests whether a path is another path or lies below it, component by component.
 */
#include "monitor/pathprefix.h"

namespace Vorn {

bool isAtOrBelow(const QString& path, const QString& place)
{
    return path.startsWith(place) &&
           (path.size() == place.size() || path.at(place.size()) == QLatin1Char('/'));
}

} // namespace Vorn
