/*
 * Shows the Monday-to-Sunday week that holds the date as one row of seven cells. The cells are
 * created on the first createCells call and redated on later ones. Each step moves exactly one
 * week, working from the first or last visible day.
 */
#include "weeklycalendar.h"

#include "ui/calendar/calendarcell.h"
#include "ui/calendar/calendardaylabel.h"

namespace Vorn {

WeeklyCalendar::WeeklyCalendar(QWidget* parent, const QDate& initialDate) : Calendar(parent, initialDate)
{
    nameStepButtons(tr("Previous week"), tr("Next week"));
    setDate(initialDate);
}

void WeeklyCalendar::createCells()
{
    // Goes back to the Monday of the week: a Wednesday (3) goes back two days.
    const QDate start = date.addDays(-(date.dayOfWeek() - 1));
    const bool firstCall = cells.isEmpty();
    visibleDates.clear();
    for (int column = 0; column < 7; ++column) {
        const QDate day = start.addDays(column);
        CalendarCell* cell = nullptr;
        if (firstCall) {
            cell = makeCell(day, 0, column);
            // Cells are shown, and their drag start wired to markSpecialEvent, only when they are
            // made, so reused cells keep that single connection.
            cell->show();
            connect(cell, &CalendarCell::eventStartedDrag, this, &Calendar::markSpecialEvent);
        } else {
            cell = cells.at(column);
            cell->setDate(day);
        }
        cell->setProperty("Weekend", day.dayOfWeek() >= 6);
        cell->setProperty("Today", day == QDate::currentDate());
        cell->setProperty("Monday", day.dayOfWeek() == 1);
        // The single row is also the last one, so this is always true.
        cell->setProperty("LastWeekVisible", true);
        cell->setSelected(day == selectedDate);
        visibleDates.append(day);
    }
    emit visibleDatesChanged(visibleDates);
}

void WeeklyCalendar::nextButtonPressed()
{
    // One day past Sunday is the next Monday, and one day before Monday is the previous Sunday, so
    // each press shows the neighbouring week.
    if (!visibleDates.isEmpty())
        setDate(visibleDates.last().addDays(1));
}

void WeeklyCalendar::previousButtonPressed()
{
    if (!visibleDates.isEmpty())
        setDate(visibleDates.first().addDays(-1));
}

} // namespace Vorn
