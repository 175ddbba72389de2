#pragma once

#include <QColor>

namespace Vorn {

// The accent colour shared by the table painters, the icons' On state and the calendar. There is no
// system accent role to ask here, so it is the application palette's Highlight colour, read at each
// call (painting calls it for every cell, so it neither warns nor caches). GUI thread only.
QColor getAccentColor();

} // namespace Vorn
