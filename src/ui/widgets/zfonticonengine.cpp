/*
 * Draws one glyph from a copy of a resolved ZFontIconOption. paint chooses family, style, glyph
 * and pixel size by icon state, and takes the pen colour from colorFor by mode and state. It draws
 * the glyph centred in the rectangle, rotated and flipped about its middle. pixmap paints into a
 * transparent pixmap through paint, and clone copies the option.
 */
#include "zfonticonengine.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace Vorn {

namespace {

// The returned reference may be a temporary argument (as at the Active On fallback); each caller
// copies it within the same expression.
const QColor& firstValid(const QColor& first, const QColor& second, const QColor& fallback)
{
    if (first.isValid())
        return first;
    return second.isValid() ? second : fallback;
}

} // namespace

ZFontIconEngine::ZFontIconEngine(const ZFontIconOption& option) : m_option(option)
{}

ZFontIconEngine::~ZFontIconEngine() = default;

QColor ZFontIconEngine::normalOnColor(const QColor& start) const
{
    return firstValid(m_option.colorOn, ZFontIconOption::gColorOn, start);
}

QColor ZFontIconEngine::colorFor(QIcon::Mode mode, QIcon::State state) const
{
    // The base colour is the option's own, else the global default, which is invalid until the
    // palette has been set.
    const QColor start = m_option.color.isValid() ? m_option.color : ZFontIconOption::gColor;
    const bool on = state == QIcon::On;
    switch (mode) {
    case QIcon::Normal:
        return on ? normalOnColor(start) : start;
    case QIcon::Active:
        // Active On falls back through the option's and the global Active On colours to the Normal
        // On colour.
        if (on)
            return firstValid(m_option.colorActiveOn, ZFontIconOption::gColorActiveOn, normalOnColor(start));
        return firstValid(m_option.colorActive, ZFontIconOption::gColorActive, start);
    case QIcon::Disabled:
        // Disabled and Selected ignore the state and have no fallback to the base colour.
        return m_option.colorDisabled.isValid() ? m_option.colorDisabled : ZFontIconOption::gColorDisabled;
    case QIcon::Selected:
        return m_option.colorSelected.isValid() ? m_option.colorSelected : ZFontIconOption::gColorSelected;
    }
    return start;
}

int ZFontIconEngine::pixelSizeFor(int height, QIcon::State state) const
{
    // For example, scale 0.8 at height 22 gives 17.6, rounded to 18; a height of 0 gives 0, raised
    // to 1.
    const double scale = state == QIcon::On && m_option.scaleOn > 0 ? m_option.scaleOn : m_option.scale;
    // A zero pixel size is refused by QFont with a warning; a tiny rectangle still gets one pixel.
    return std::max(1, static_cast<int>(std::lround(scale * height)));
}

void ZFontIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    // The On style follows the On family only when an On family is set; otherwise both come from
    // the Off names.
    const bool useOnNames = state == QIcon::On && !m_option.familyOn.isEmpty();
    const QString& family = useOnNames ? m_option.familyOn : m_option.family;
    const QString& style = useOnNames ? m_option.styleOn : m_option.style;
    const char32_t glyph = state == QIcon::On && m_option.glyphOn != 0 ? m_option.glyphOn : m_option.glyph;

    QFont font(family);
    font.setItalic(false);
    if (!style.isEmpty())
        font.setStyleName(style);
    font.setPixelSize(pixelSizeFor(rect.height(), state));

    painter->save();
    // QRect::center() rounds down: for 0..15 it is 7, so adding 1 gives the true middle, 8, and a
    // flip mirrors the glyph onto the same pixels. Translating there and back keeps drawText in
    // rect coordinates.
    const QPoint pivot = rect.center() + QPoint(1, 1);
    painter->translate(pivot);
    if (m_option.rotation != 0.0)
        painter->rotate(m_option.rotation);
    if (m_option.flipLeftRight)
        painter->scale(-1, 1);
    if (m_option.flipTopBottom)
        painter->scale(1, -1);
    painter->translate(-pivot);
    painter->setPen(colorFor(mode, state));
    painter->setFont(font);
    // A glyph outside the basic plane becomes a surrogate pair here.
    painter->drawText(rect, Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
    painter->restore();
}

QPixmap ZFontIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap result(size);
    result.fill(Qt::transparent);
    // An empty size gives a null pixmap, which is returned without painting.
    if (result.isNull())
        return result;
    QPainter painter(&result);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return result;
}

QIconEngine* ZFontIconEngine::clone() const
{
    return new ZFontIconEngine(m_option);
}

} // namespace Vorn
