#pragma once

#include <QIconEngine>

#include "ui/widgets/zfonticonoption.h"

namespace Vorn {

// Draws one glyph of a registered icon font at any size. Nothing is cached: the font and the colour
// (including the global defaults) are taken afresh at each paint.
class ZFontIconEngine : public QIconEngine
{
public:
    // The option's family and style names must already be resolved against the registry.
    explicit ZFontIconEngine(const ZFontIconOption& option);
    ~ZFontIconEngine() override;

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;

    // The colour a paint in this mode and state uses.
    QColor colorFor(QIcon::Mode mode, QIcon::State state) const;
    // The glyph's pixel size for a rectangle of this height; never below 1.
    int pixelSizeFor(int height, QIcon::State state) const;

private:
    QColor normalOnColor(const QColor& start) const;

    ZFontIconOption m_option;
};

} // namespace Vorn
