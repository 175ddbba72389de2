/*
 * Reads the application palette's Highlight colour for the current colour group.
 */
#include "accentcolor.h"

#include <QGuiApplication>
#include <QPalette>

namespace Vorn {

QColor getAccentColor()
{
    return QGuiApplication::palette().color(QPalette::Current, QPalette::Highlight);
}

} // namespace Vorn
