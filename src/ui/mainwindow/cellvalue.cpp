/*
 * Converts raw query values into shown cell values by column format, and registers the cell types'
 * conversions to text. fromQuery() dispatches on the format; both timestamp formats go through
 * timestamp(). A null value gives an empty variant for timestamps and a zero value for flags,
 * progress and stars. An unconvertible value logs a warning and comes back unchanged, except a
 * timestamp, which comes back empty.
 */
#include "cellvalue.h"

#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QMetaType>

#include "ui/mainwindow/booldot.h"
#include "ui/mainwindow/progressbar.h"
#include "ui/mainwindow/starrating.h"
#include "ui/widgets/datetext.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

namespace {

void warnUnconvertible(const char* first, int row, const char* second, int column)
{
    qCWarning(lcUi) << first << row << second << column;
}

} // namespace

QVariant CellValue::timestamp(const QVariant& value, bool withTime, const char* what, int row, int column)
{
    if (value.isNull())
        return QVariant();
    bool ok = false;
    // The value is read as whole seconds since the epoch; fromSecsSinceEpoch gives local time.
    const qulonglong seconds = value.toULongLong(&ok);
    if (!ok) {
        warnUnconvertible(what, row, "column:", column);
        return QVariant();
    }
    const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds));
    // A default QLocale, so the text follows the application's current locale.
    const QLocale locale;
    return withTime ? DateText::shortDateTime(local, locale) : DateText::shortDate(local, locale);
}

QVariant CellValue::fromQuery(Format format, const QVariant& value, int row, int column)
{
    bool ok = false;
    switch (format) {
    case Format::TEXT:
        return value;
    case Format::DATETIME:
        return timestamp(value, true, "Could not convert column to datetime at index row:", row, column);
    case Format::DATE:
        return timestamp(value, false, "Could not convert column to date at index row:", row, column);
    case Format::CHECKBOX: {
        if (value.isNull())
            return QVariant::fromValue(BoolDot(false));
        const int number = value.toInt(&ok);
        // Any non-zero number is a set flag: 2 shows a dot as 1 does.
        if (ok)
            return QVariant::fromValue(BoolDot(number != 0));
        warnUnconvertible("Could not convert column to checkbox at index row:", row, " column:", column);
        return value;
    }
    case Format::PROGRESS_BAR: {
        if (value.isNull())
            return QVariant::fromValue(ProgressBar(0.0f));
        const float fraction = value.toFloat(&ok);
        if (ok)
            return QVariant::fromValue(ProgressBar(fraction));
        warnUnconvertible("Could not convert column to progress bar at index row:", row, " column:", column);
        return value;
    }
    case Format::STAR_RATING: {
        // Ratings are always built with 5 as the second argument, null included.
        if (value.isNull())
            return QVariant::fromValue(StarRating(0, 5));
        const int stars = value.toInt(&ok);
        if (ok)
            return QVariant::fromValue(StarRating(stars, 5));
        warnUnconvertible("Could not convert column to star rating at index row:", row, " column:", column);
        return value;
    }
    }
    // Reached only for a format value outside the listed cases, since each case returns.
    return value;
}

void CellValue::registerTypes()
{
    // The function-local static runs the lambda once, so repeated calls register each converter
    // only once.
    static const bool registered = [] {
        QMetaType::registerConverter<StarRating, QString>(&StarRating::toText);
        QMetaType::registerConverter<ProgressBar, QString>(&ProgressBar::toText);
        QMetaType::registerConverter<BoolDot, QString>(&BoolDot::toText);
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace Vorn
