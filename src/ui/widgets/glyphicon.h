#pragma once

#include "ui/widgets/toolbutton.h"

namespace Vorn {

// A glyph that only pictures what the control beside it is for (a status kind beside its combo):
// drawn like the program's tool buttons, but no stop of the Tab chain, and met by a screen reader
// as a picture rather than as a second control named like its neighbour. Its tooltip stays for
// the mouse.
class GlyphIcon : public ToolButton
{
    Q_OBJECT

public:
    explicit GlyphIcon(QWidget* parent = nullptr);
};

} // namespace Vorn
