/*
 * Quotes text for single-quoted SQL literals. escapeLikeLiteral adds its backslashes before the
 * quotes are doubled, so "a_b's" becomes "a\_b''s" and a quote never gains a backslash.
 */
#include "sqltext.h"

namespace Vorn {

QString escape(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return escaped;
}

QString unescape(const QString& text)
{
    QString plain = text;
    plain.replace(QLatin1String("''"), QLatin1String("'"));
    return plain;
}

QString escapeLikeLiteral(const QString& text)
{
    QString literal;
    literal.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            literal.append(QLatin1Char('\\'));
        literal.append(c);
    }
    return escape(literal);
}

} // namespace Vorn
