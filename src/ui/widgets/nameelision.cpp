#include "nameelision.h"

#include <QFont>
#include <QFontMetrics>
#include <QTextDocument>

namespace Vorn {

int NameElision::maxWidth(const QFont& font)
{
    return QFontMetrics(font).averageCharWidth() * maxCharacters;
}

QString NameElision::elided(const QString& name, const QFont& font)
{
    return QFontMetrics(font).elidedText(name, Qt::ElideMiddle, maxWidth(font));
}

// Lines of at most toolTipLineLength characters, broken after the last blank that fits, or inside a
// word longer than a line. Removing the line breaks gives the name back.
QStringList NameElision::toolTipLines(const QString& name)
{
    QStringList lines;
    QString rest = name;
    while (rest.size() > toolTipLineLength) {
        int cut = toolTipLineLength;
        const int blank = rest.lastIndexOf(QLatin1Char(' '), toolTipLineLength - 1);
        if (blank > 0)
            cut = blank + 1;
        else if (rest.at(cut - 1).isHighSurrogate())
            --cut;
        lines << rest.left(cut);
        rest.remove(0, cut);
    }
    lines << rest;
    return lines;
}

QString NameElision::toolTip(const QString& name)
{
    const QStringList lines = toolTipLines(name);
    const QString plain = lines.join(QLatin1Char('\n'));
    if (!Qt::mightBeRichText(plain))
        return plain;
    // A tooltip would read this name as markup: it is given as markup that shows it as text.
    QStringList escaped;
    for (const QString& line : lines)
        escaped << line.toHtmlEscaped();
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(escaped.join(QStringLiteral("<br>")));
}

} // namespace Vorn
