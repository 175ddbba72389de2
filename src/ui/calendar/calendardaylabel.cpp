/*
 * Shows a date's day of month, one or two digits, in a round label.
 */
#include "calendardaylabel.h"

namespace Vorn {

CalendarDayLabel::CalendarDayLabel(QWidget* parent) : CircleLabel(parent)
{}

void CalendarDayLabel::setDate(const QDate& newDate)
{
    date = newDate;
    setText(QStringLiteral("%1").arg(date.day()));
}

} // namespace Vorn
