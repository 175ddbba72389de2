#pragma once

#include <QColor>
#include <QIcon>
#include <QMap>
#include <QString>
#include <QStringList>

#include "ui/widgets/zfonticonoption.h"

namespace Vorn {

// Registry of icon fonts and factory of glyph icons. GUI thread only.
//
// Usage: after the application exists, registerFonts() adds the compiled-in icon font; from then on
// ZFontIcon::icon(iconFontFamily, iconFontStyle, glyph, QColor(), 0) gives a glyph in the default
// colours (see updateIconFontPalette()). Every failure is a qWarning and a false result or null icon.
class ZFontIcon
{
public:
    // Adds a font file (a path or a ":/" resource) to the registry; false when it cannot be loaded,
    // has no styles or is registered already (then it is removed from the font database again).
    static bool addFont(const QString& path);

    static QIcon icon(ZFontIconOption option);
    // An invalid colour keeps the default colours; a scale of 0 or less keeps the default 0.8.
    static QIcon icon(const QString& family, const QString& style, char32_t glyph, const QColor& color,
                      double scale);
    static QIcon icon(const QString& family, char32_t glyph, const QColor& color, double scale);

    // The registered family or style a request resolves to, or an empty text.
    static QString familyMatching(const QString& family, const QString& style);
    static QString styleMatching(const QString& family, const QString& style);

    static QMap<QString, QStringList> registeredFonts();
    // Whether a registered family name contains `family`, ignoring case.
    static bool isRegistered(const QString& family);

private:
    static QMap<QString, QStringList> _registeredFontList;
};

} // namespace Vorn
