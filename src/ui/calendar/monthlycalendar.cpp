/*
 * Lays out a month as a grid of six rows of seven cells, starting on the Monday on or before the
 * 1st, and tags each cell with properties for styling. The first createCells call builds the cells
 * through makeCell; later calls reuse them by index and only redate them. Each call refills
 * visibleDates in grid order and announces it once it is full. The step buttons work out their new
 * date from the first or last visible date.
 */
#include "monthlycalendar.h"

#include "ui/calendar/calendarcell.h"
#include "ui/calendar/calendardaylabel.h"

namespace Vorn {

MonthlyCalendar::MonthlyCalendar(QWidget* parent, const QDate& initialDate) : Calendar(parent, initialDate)
{
    nameStepButtons(tr("Previous month"), tr("Next month"));
    setDate(initialDate);
}

MonthlyCalendar::MonthlyCalendar(QWidget* parent, const QDate& initialDate, NoInitialCells)
    : Calendar(parent, initialDate)
{
    nameStepButtons(tr("Previous month"), tr("Next month"));
}

void MonthlyCalendar::createCells()
{
    const QDate first(date.year(), date.month(), 1);
    const QDate last(date.year(), date.month(), date.daysInMonth());
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, so the grid starts that many days minus
    // one before the 1st: a 1st on a Thursday (4) starts three days earlier, on the Monday.
    const QDate start = first.addDays(-(first.dayOfWeek() - 1));
    // Later calls take the cell at 7 * row + column, so cells must hold all 42 cells in this
    // row-major order.
    const bool firstCall = cells.isEmpty();
    visibleDates.clear();
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 7; ++column) {
            const QDate day = start.addDays(7 * row + column);
            CalendarCell* cell = firstCall ? makeCell(day, row, column) : cells.at(7 * row + column);
            if (!firstCall)
                cell->setDate(day);
            cell->setProperty("LastMonth", day < first);
            // With 42 cells and a month of at most 31 days starting at most six days late, at
            // least five cells always fall in the next month.
            cell->setProperty("NextMonth", day > last);
            cell->setProperty("Weekend", day.dayOfWeek() >= 6);
            cell->setProperty("Today", day == QDate::currentDate());
            cell->setProperty("LastWeekVisible", row == 5);
            cell->setProperty("Monday", column == 0);
            // The checked state follows the look, so a later click on this cell is seen.
            cell->setSelected(day == selectedDate);
            restyle(cell);
            restyle(cell->getDayLabel());
            visibleDates.append(day);
        }
    }
    emit visibleDatesChanged(visibleDates);
}

void MonthlyCalendar::nextButtonPressed()
{
    // The last visible day is at least the fifth of the next month, so one day later is still in
    // that month. One day before the first visible day is always in the previous month.
    // visibleDates is empty only before createCells has run.
    if (!visibleDates.isEmpty())
        setDate(visibleDates.last().addDays(1));
}

void MonthlyCalendar::previousButtonPressed()
{
    if (!visibleDates.isEmpty())
        setDate(visibleDates.first().addDays(-1));
}

} // namespace Vorn
