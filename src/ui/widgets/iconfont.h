#pragma once

#include <QPalette>
#include <QString>

namespace Vorn {

// The compiled-in icon font: its file under ":icons/Phosphor/", and the family and style that
// ZFontIcon and ToolButton draw the glyphs in.
inline const QString iconFontFile = QStringLiteral("Phosphor-Light.ttf");
inline const QString iconFontFamily = QStringLiteral("Phosphor-Light");
inline const QString iconFontStyle = QStringLiteral("Regular");

// Start-up: once the application object exists, call registerFonts() and then
// updateIconFontPalette(QApplication::palette()). Windows call updateIconFontPalette again on every
// (application) palette change, before their own handling. GUI thread only.

// Registers the compiled-in icon font ":icons/Phosphor/Phosphor-Light.ttf".
void registerFonts();

// Sets the glyph icons' default colours from the palette's Text colours and the accent colour.
// Existing icons pick them up at their next paint.
void updateIconFontPalette(const QPalette& palette);

} // namespace Vorn
