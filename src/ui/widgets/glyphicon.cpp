#include "glyphicon.h"

GlyphIcon::GlyphIcon(QWidget* parent) : ToolButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
}
