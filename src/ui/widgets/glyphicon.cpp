/*
 * A ToolButton that neither the Tab key nor a click focuses.
 */
#include "glyphicon.h"

namespace Vorn {

GlyphIcon::GlyphIcon(QWidget* parent) : ToolButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

} // namespace Vorn
