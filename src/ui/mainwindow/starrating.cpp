/*
 * Holds a star count out of a number of places and paints it. Each place is a unit square scaled
 * to placeSize pixels. It holds a star when its index is below the count; otherwise it holds a
 * small diamond in the editable mode and nothing when read-only.
 */
#include "starrating.h"

#include <cmath>

#include <QPainter>
#include <QPalette>

#include "ui/widgets/accentcolor.h"

namespace Vorn {

namespace {

constexpr int placeSize = 20;

} // namespace

StarRating::StarRating(int starCount, int maxStarCount) : m_starCount(starCount), m_maxStarCount(maxStarCount)
{
    starPolygon << QPointF(0.5000006, 0.0) << QPointF(0.7938929, 0.9045083) << QPointF(0.0244713, 0.3454928)
                << QPointF(0.9755275, 0.3454893) << QPointF(0.2061102, 0.9045106);
    diamondPolygon << QPointF(0.4, 0.5) << QPointF(0.5, 0.4) << QPointF(0.6, 0.5) << QPointF(0.5, 0.6)
                   << QPointF(0.4, 0.5);
}

QSize StarRating::sizeHint() const
{
    // E.g. 5 places give 100 by 20.
    return QSize(static_cast<int>(std::lround(placeSize * m_maxStarCount)), placeSize);
}

void StarRating::paint(QPainter* painter, const QRect& rect, const QPalette& palette, EditMode mode,
                       bool selected)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    // Only a selected read-only cell uses the highlighted-text colour; StarEditor's call always
    // gets the accent colour.
    const bool highlighted = selected && mode == ReadOnly;
    painter->setBrush(highlighted ? palette.color(QPalette::Current, QPalette::HighlightedText)
                                  : getAccentColor());
    m_paintRect = rect;

    const int width = sizeHint().width();
    // The row is centred in rect: a 140-wide rect with 5 places starts 20 pixels in, the same
    // offset StarEditor::starAtPosition() computes.
    painter->translate(rect.x() + (rect.width() - width) / 2, rect.y() + (rect.height() - placeSize) / 2);
    painter->scale(placeSize, placeSize);
    for (int place = 0; place < m_maxStarCount; ++place) {
        if (place < m_starCount)
            painter->drawPolygon(starPolygon, Qt::WindingFill);
        else if (mode == Editable)
            painter->drawPolygon(diamondPolygon, Qt::WindingFill);
        painter->translate(1.0, 0.0);
    }
    painter->restore();
}

QString StarRating::toText() const
{
    return QString::number(m_starCount);
}

bool operator==(const StarRating& a, const StarRating& b)
{
    return a.starCount() == b.starCount() && a.maxStarCount() == b.maxStarCount();
}

} // namespace Vorn
