#pragma once

class QWidget;

namespace Vorn {

// How the keyboard focus is shown. GUI thread.
namespace FocusRing {

// The platform style draws the focus only once a key has moved it within a window; `window`
// draws it from the moment it opens, since its opening focus is where the keys act first.
void drawFocusAlways(QWidget* window);

// A ring in the palette's text colour around `control` while it has the focus, for a control whose
// look the style leaves as it is when focused: a read-only text, a dialog's default button (which
// looks the same focused or not).
void ringWhenFocused(QWidget* control);

} // namespace FocusRing

} // namespace Vorn
