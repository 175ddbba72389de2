#pragma once

#include <QMetaType>
#include <QRect>
#include <QSize>

class QPainter;
class QPalette;

namespace Vorn {

// A progress cell value: a fraction (0 to 1) of the cell's width drawn as a rounded bar.
class ProgressBar
{
public:
    explicit ProgressBar(float fraction = 0.0f);

    float fraction() const { return m_fraction; }
    QSize sizeHint() const;
    // The bar starts at the cell's left edge, 0.4 of its height, vertically centred.
    void paint(QPainter* painter, const QPalette& palette, const QRect& rect, bool selected) const;
    // The rectangle paint() fills for this cell.
    QRect barRect(const QRect& rect) const;

    QString toText() const;

private:
    float m_fraction;
};

bool operator==(const ProgressBar& a, const ProgressBar& b);

} // namespace Vorn

Q_DECLARE_METATYPE(Vorn::ProgressBar)
