/*
 * Draws a flag cell as a filled dot and gives its text and equality; paint() draws only for a set
 * flag, always inside the box from dotRect().
 */
#include "booldot.h"

#include <QPainter>
#include <QPalette>

#include "ui/widgets/accentcolor.h"

namespace Vorn {

BoolDot::BoolDot(bool value) : m_value(value)
{}

QRect BoolDot::dotRect(const QRect& rect) const
{
    // Cell at x 0, width 40: left = 0 - 5 + 15 = 10, so the dot spans 10 to 20, centre 15.
    return QRect(rect.x() - 5 + (rect.width() - 10) / 2, rect.y() + (rect.height() - 10) / 2, 10, 10);
}

void BoolDot::paint(QPainter* painter, const QPalette& palette, const QRect& rect, bool selected) const
{
    // An unset flag paints nothing, leaving the cell's background.
    if (!m_value)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(selected ? palette.color(QPalette::Current, QPalette::HighlightedText)
                               : getAccentColor());
    // Radius 5 on a 10 x 10 box makes it a circle.
    painter->drawRoundedRect(dotRect(rect), 5, 5, Qt::AbsoluteSize);
    painter->restore();
}

QString BoolDot::toText() const
{
    return m_value ? QStringLiteral("Yes") : QStringLiteral("No");
}

bool operator==(const BoolDot& a, const BoolDot& b)
{
    return a.value() == b.value();
}

} // namespace Vorn
