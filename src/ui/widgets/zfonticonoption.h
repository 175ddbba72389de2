#pragma once

#include <QColor>
#include <QString>

namespace Vorn {

// Describes one glyph icon of a registered icon font. Invalid colours stand for the global defaults
// below, which the engine reads at every paint so that a palette change recolours existing icons.
class ZFontIconOption
{
public:
    QString family;
    QString style;
    QString familyOn;
    QString styleOn;
    char32_t glyph = 0;
    char32_t glyphOn = 0; // 0: same as glyph
    QColor color;
    QColor colorOn;
    QColor colorActive;
    QColor colorActiveOn;
    QColor colorDisabled;
    QColor colorSelected;
    double scale = 0.8;   // glyph pixel size as a fraction of the icon's height
    double scaleOn = 0.0; // used in the On state when greater than 0
    double rotation = 0.0;
    bool flipLeftRight = false;
    bool flipTopBottom = false;

    // Default colours, GUI thread only. They start invalid and are set by updateIconFontPalette()
    // once the application (and so its palette) exists.
    static QColor gColor;
    static QColor gColorOn;
    static QColor gColorActive;
    static QColor gColorActiveOn;
    static QColor gColorDisabled;
    static QColor gColorSelected;
};

} // namespace Vorn
