/*
 * Paints a circle holding up to two characters, with both circle and text faded through alpha when
 * disabled and for the kind of day its property widget marks. The circle takes the palette's
 * background colour. The text is black or white against that colour, or the foreground colour when
 * the background is fully transparent.
 */
#include "circlelabel.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "ui/calendar/luminance.h"

namespace Vorn {

namespace {

QColor faded(QColor color, int reduction)
{
    // Alpha never drops below 0, so stacked reductions end in a fully transparent colour.
    color.setAlpha(std::max(0, color.alpha() - reduction));
    return color;
}

} // namespace

CircleLabel::CircleLabel(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The minimum side is the width of two digits plus 10px of padding.
    const int side = fontMetrics().boundingRect(QStringLiteral("00")).width() + 10;
    setMinimumSize(side, side);
}

int CircleLabel::heightForWidth(int width) const
{
    return width;
}

void CircleLabel::setText(const QString& newText)
{
    // Text longer than two characters is cut to its first two.
    text = newText.left(2);
    update();
}

void CircleLabel::setPropertyWidget(QWidget* widget)
{
    propertyWidget = widget;
    update();
}

int CircleLabel::alphaReduction() const
{
    int reduction = isEnabled() ? 0 : 128;
    if (propertyWidget) {
        // Other-month days fade more than weekends and are not faded further for being weekends; a
        // disabled other-month day loses 128 + 164 = 292 alpha, which clamps to 0.
        if (propertyWidget->property("LastMonth").toBool() || propertyWidget->property("NextMonth").toBool())
            reduction += 164;
        else if (propertyWidget->property("Weekend").toBool())
            reduction += 64;
    }
    return reduction;
}

QColor CircleLabel::fillColor() const
{
    return faded(palette().color(QPalette::Current, backgroundRole()), alphaReduction());
}

QColor CircleLabel::textColor() const
{
    const QColor fill = palette().color(QPalette::Current, backgroundRole());
    const QColor color =
        fill.alpha() == 0 ? palette().color(QPalette::Current, foregroundRole()) : contrastingTextColor(fill);
    return faded(color, alphaReduction());
}

void CircleLabel::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBackgroundMode(Qt::TransparentMode);
    const QColor fill = fillColor();
    painter.setPen(fill);
    painter.setBrush(fill);
    // The circle is inset 4px on every side.
    painter.drawEllipse(rect().adjusted(4, 4, -4, -4));
    painter.setPen(textColor());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text);
}

void CircleLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        repaint();
    QWidget::changeEvent(event);
}

} // namespace Vorn
