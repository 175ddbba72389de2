/*
 * A QToolButton that draws glyphs from the icon font over a transparent, rounded background, and
 * that adds the style's focus rectangle whenever it has the focus.
 */
#include "toolbutton.h"

#include <QColor>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "ui/widgets/iconfont.h"
#include "ui/widgets/zfonticon.h"

namespace Vorn {

ToolButton::ToolButton(QWidget* parent)
    : QToolButton(parent), fontFamily(iconFontFamily), fontStyle(iconFontStyle)
{
    // The background is transparent, so the widget beneath must be painted first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setStyleSheet(
        QStringLiteral(".ToolButton{       background-color: transparent;       border-radius: 5px;}"
                       ".ToolButton:hover{       background-color: rgba(128, 128, 128, 20%);}"
                       ".ToolButton:checked{       background-color: rgba(128, 128, 128, 20%);}"));
}

void ToolButton::setGlyphIcon(int glyph)
{
    setIcon(ZFontIcon::icon(fontFamily, fontStyle, static_cast<char32_t>(glyph), QColor(), 0));
}

void ToolButton::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    if (!hasFocus())
        return;
    // Where and when the platform style draws it on other buttons (after a key moved the focus).
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // The focus rectangle is drawn against the window colour, since the button has no background
    // of its own.
    option.backgroundColor = palette().color(QPalette::Window);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

} // namespace Vorn
