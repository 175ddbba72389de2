#pragma once

#include <QColor>

namespace Vorn {

// Black or white text on a coloured background: L = (0.299 R + 0.587 G + 0.114 B) / 255, black
// when 1 - L is below one half, else white.
QColor contrastingTextColor(const QColor& background);

} // namespace Vorn
