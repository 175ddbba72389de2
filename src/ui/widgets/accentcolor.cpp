#include "accentcolor.h"

#include <QGuiApplication>
#include <QPalette>

QColor getAccentColor()
{
    return QGuiApplication::palette().color(QPalette::Current, QPalette::Highlight);
}
