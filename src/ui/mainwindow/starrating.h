#pragma once

#include <QMetaType>
#include <QPolygonF>
#include <QRect>
#include <QSize>

class QPainter;
class QPalette;

namespace Vorn {

// A star rating cell value: filled stars out of a number of 20 x 20 pixel places.
class StarRating
{
public:
    enum EditMode
    {
        Editable = 0, // empty places show a small diamond
        ReadOnly = 1, // only the filled stars show
    };

    explicit StarRating(int starCount = 0, int maxStarCount = 5);

    int starCount() const { return m_starCount; }
    int maxStarCount() const { return m_maxStarCount; }
    void setStarCount(int starCount) { m_starCount = starCount; }
    void setMaxStarCount(int maxStarCount) { m_maxStarCount = maxStarCount; }

    QSize sizeHint() const;
    // Draws the places centred in rect, in the highlighted-text colour when selected (read-only mode
    // only), else in the accent colour; remembers rect for starAtPosition-style lookups.
    void paint(QPainter* painter, const QRect& rect, const QPalette& palette, EditMode mode, bool selected);
    QRect paintRect() const { return m_paintRect; }

    QString toText() const;

private:
    QPolygonF starPolygon;
    QPolygonF diamondPolygon;
    int m_starCount;
    int m_maxStarCount;
    QRect m_paintRect;
};

bool operator==(const StarRating& a, const StarRating& b);

} // namespace Vorn

Q_DECLARE_METATYPE(Vorn::StarRating)
