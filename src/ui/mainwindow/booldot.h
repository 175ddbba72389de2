#pragma once

#include <QMetaType>
#include <QRect>

class QPainter;
class QPalette;

namespace Vorn {

// A flag cell value: a dot when set, nothing when not.
class BoolDot
{
public:
    explicit BoolDot(bool value = false);

    bool value() const { return m_value; }
    // A 10 x 10 circle, vertically centred, its centre 5 pixels left of the cell's centre.
    void paint(QPainter* painter, const QPalette& palette, const QRect& rect, bool selected) const;
    QRect dotRect(const QRect& rect) const;

    QString toText() const;

private:
    bool m_value;
};

bool operator==(const BoolDot& a, const BoolDot& b);

} // namespace Vorn

Q_DECLARE_METATYPE(Vorn::BoolDot)
