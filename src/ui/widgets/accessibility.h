#pragma once

class QLabel;
class QWidget;

namespace Vorn {

// How the program's widgets reach a screen reader. GUI thread.
namespace Accessibility {

// Installs the program's own accessible interfaces (combo boxes named by what they set, page tab
// buttons as page tabs, glyph icons as pictures). Once the application object exists; later calls
// do nothing.
void installInterfaces();

// Names `field` by the text of `label`, which sits beside it (not necessarily a sibling, where Qt
// would find it by itself), and makes it the label's buddy, so that its mnemonic reaches the field.
void nameByLabel(QLabel* label, QWidget* field);

} // namespace Accessibility

} // namespace Vorn
