#pragma once

class QWidget;

namespace Vorn {

// The window a new alert, question or modal dialog belongs to, so the window manager places it over
// that window: the active modal dialog, else the active window, else the visible main window; null
// when no window is shown yet. Hidden windows are skipped. GUI thread.
QWidget* dialogParent();

} // namespace Vorn
