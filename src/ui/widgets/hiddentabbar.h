#pragma once

class QTabWidget;

namespace Vorn {

// A tab widget whose pages a dialog switches with buttons of its own (the preferences' page
// buttons, the set-up wizard's Previous and Next). GUI thread.
namespace HiddenTabBar {

// Hides the tab bar of `tabs`: it takes no room, a screen reader is not offered its tabs, and it
// is no stop of the Tab chain, which goes from the controls before the pages into the page shown.
// (A tab widget hands its focus to its bar, and a hidden bar took it and kept it.)
void hide(QTabWidget* tabs);

} // namespace HiddenTabBar

} // namespace Vorn
