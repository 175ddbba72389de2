#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace Vorn {

// Keeps a top-level window on its screen: the designed first size (1611 px wide) and a geometry
// saved on a larger screen are both made to fit the screen's available area, title bar included.
class WindowGeometry
{
public:
    // Room kept for the window manager's title bar and borders while the window has no frame yet.
    static constexpr QMargins decorationAllowance{8, 40, 8, 8};

    // The window geometry (without frame) closest to `geometry` whose frame lies inside
    // `available`: shrunk where it is too large, then moved where it sticks out.
    static QRect fitted(const QRect& geometry, const QMargins& frame, const QRect& available);

    // Fits `window` to the available area of the screen under its centre (the primary screen when
    // none is). A window that was never placed is only resized. GUI thread.
    static void fitToScreen(QWidget& window);
};

} // namespace Vorn
