#include "nameelision.h"

#include <QFont>
#include <QFontMetrics>

int NameElision::maxWidth(const QFont& font)
{
    return QFontMetrics(font).averageCharWidth() * maxCharacters;
}

QString NameElision::elided(const QString& name, const QFont& font)
{
    return QFontMetrics(font).elidedText(name, Qt::ElideMiddle, maxWidth(font));
}
