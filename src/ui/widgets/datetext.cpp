/*
 * Builds date strings, and the format for typing a date, from a QLocale's short date format;
 * nothing is kept between calls.
 */
#include "datetext.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace Vorn {

namespace DateText {

QString editFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (format.contains(QLatin1String("MMM")))
        return QStringLiteral("yyyy-MM-dd");
    // "yy" alone, not part of "yyyy".
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    // For "d/M/yy" this gives "d/M/yyyy"; a "yyyy" that is already there stays as it is.
    format.replace(twoDigitYear, QStringLiteral("yyyy"));
    return format;
}

QString shortDate(const QDateTime& when, const QLocale& locale)
{
    // The time part of `when` is dropped.
    return locale.toString(when.date(), QLocale::ShortFormat);
}

QString shortDateTime(const QDateTime& when, const QLocale& locale)
{
    return locale.toString(when, QLocale::ShortFormat);
}

} // namespace DateText

} // namespace Vorn
