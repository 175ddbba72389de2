#pragma once

#include <QString>

class QDateTime;
class QLocale;

namespace Vorn {

// Dates as the user's locale writes them. What is only shown takes the locale's short form; what
// is typed takes that form with the year in full, so a typed date is never read in another
// century. File names keep a fixed, sortable form of their own. Any thread.
namespace DateText {

// The display format for typing a date: the locale's short date with a four-digit year; numeric
// year-month-day where the locale writes the month as a word ("7 Mar 2027" in the C locale).
QString editFormat(const QLocale& locale);

// `when` in the locale's short date, or short date and time.
QString shortDate(const QDateTime& when, const QLocale& locale);
QString shortDateTime(const QDateTime& when, const QLocale& locale);

} // namespace DateText

} // namespace Vorn
