/*
 * Draws and describes a progress cell value: barRect() turns the stored fraction into a bar inside
 * the cell, paint() fills that bar, and toText() gives the fraction as a whole percentage.
 */
#include "progressbar.h"

#include <cmath>

#include <QPainter>
#include <QPalette>

#include "ui/widgets/accentcolor.h"

namespace Vorn {

ProgressBar::ProgressBar(float fraction) : m_fraction(fraction)
{}

QSize ProgressBar::sizeHint() const
{
    return QSize(40, 10);
}

QRect ProgressBar::barRect(const QRect& rect) const
{
    // The width is cut down, not rounded: 0.333 of a 100-pixel cell gives a 33-pixel bar, and 0.5
    // gives 50.
    const int width = static_cast<int>(m_fraction * static_cast<float>(rect.width()));
    const int height = static_cast<int>(0.4f * static_cast<float>(rect.height()));
    return QRect(rect.x(), rect.y() + (rect.height() - height) / 2, width, height);
}

void ProgressBar::paint(QPainter* painter, const QPalette& palette, const QRect& rect, bool selected) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    // On a selected row the bar takes the highlighted-text colour instead of the accent colour.
    painter->setBrush(selected ? palette.color(QPalette::Current, QPalette::HighlightedText)
                               : getAccentColor());
    painter->drawRoundedRect(barRect(rect), 5, 5, Qt::AbsoluteSize);
    painter->restore();
}

QString ProgressBar::toText() const
{
    // std::lround rounds halves away from zero, so 0.125 gives 12.5 and shows as "13%".
    return QStringLiteral("%1%").arg(std::lround(m_fraction * 100.0f));
}

bool operator==(const ProgressBar& a, const ProgressBar& b)
{
    return a.fraction() == b.fraction();
}

} // namespace Vorn
