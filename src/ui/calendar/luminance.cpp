#include "luminance.h"

namespace Vorn {

// Ignores alpha; mid grey 128 gives L of about 0.502, so black.
QColor contrastingTextColor(const QColor& background)
{
    const double luminance =
        (0.299 * background.red() + 0.587 * background.green() + 0.114 * background.blue()) / 255.0;
    return 1.0 - luminance < 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

} // namespace Vorn
