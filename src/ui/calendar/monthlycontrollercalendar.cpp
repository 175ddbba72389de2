/*
 * Drives a second calendar from a compact month grid: picking a date here moves and selects it
 * there, and a selection there moves this grid. It builds its own cells with short names and no
 * bottom labels, and passes drags from event nodes on to the controlled calendar's selected cell.
 * The controlled calendar is held in a QPointer, and each use checks that it is still there.
 */
#include "monthlycontrollercalendar.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>

#include "ui/calendar/calendarcell.h"
#include "ui/calendar/calendareventnode.h"

namespace Vorn {

MonthlyControllerCalendar::MonthlyControllerCalendar(QWidget* parent, const QDate& initialDate)
    : MonthlyCalendar(parent, initialDate, NoInitialCells{})
{
    // Sets the date field and updates the labels first, then sends the will-change signal before
    // createCells sends the changed one.
    date = initialDate;
    useShortMonthNames = true;
    useNarrowDayNames = true;
    centreDayLabels = true;
    updateLabels();
    emit visibleDatesWillChange();
    createCells();
    updateTabStop();
    setAcceptDrops(false);
    // createCells made the cells on this first call, so every bottom label can be hidden here
    // once.
    for (CalendarCell* cell : std::as_const(cells))
        cell->getBottomLabel()->hide();
}

void MonthlyControllerCalendar::setCalendarToControl(Calendar* calendar)
{
    // Returns early for null or for the calendar already controlled, so the two connections are
    // not made twice for it.
    if (!calendar || calendar == controlledCalendar)
        return;
    controlledCalendar = calendar;
    connect(calendar, &Calendar::dateWasSelected, this,
            &MonthlyControllerCalendar::dateSelectedOnControlledCalendar);
    connect(this, &Calendar::dateWasSelected, this, &MonthlyControllerCalendar::dateSelected);
}

void MonthlyControllerCalendar::dateSelectedOnControlledCalendar(const QDate& day)
{
    // While the controlled calendar reports a special event, its selections do not move this grid.
    if (controlledCalendar && controlledCalendar->getSpecialEvent())
        return;
    // setDate moves the grid to the day's month before selectDate marks the day in it.
    setDate(day);
    selectDate(day);
}

void MonthlyControllerCalendar::dateSelected(const QDate& day)
{
    if (!controlledCalendar)
        return;
    controlledCalendar->setDate(day);
    controlledCalendar->selectDate(day);
}

void MonthlyControllerCalendar::highlightWeek(const QDate& day)
{
    // Unlike dateSelected, this only moves the controlled calendar's date and leaves its selection
    // alone.
    selectDate(day);
    if (controlledCalendar)
        controlledCalendar->setDate(day);
}

void MonthlyControllerCalendar::cellHasEventHovering(CalendarCell* cell)
{
    Q_UNUSED(cell)
}

CalendarCell* MonthlyControllerCalendar::controlledSelectedCell() const
{
    // Null when nothing is controlled; otherwise whatever getCellForDate returns for the
    // controlled selected date.
    return controlledCalendar ? controlledCalendar->getCellForDate(controlledCalendar->getSelectedDate())
                              : nullptr;
}

void MonthlyControllerCalendar::dragEnterEvent(QDragEnterEvent* event)
{
    CalendarCell* cell = controlledSelectedCell();
    // Only drags whose source is an event node are sent on, and only when the controlled calendar
    // has a cell for its selected date.
    if (cell && qobject_cast<CalendarEventNode*>(event->source()))
        QApplication::sendEvent(cell, event);
}

void MonthlyControllerCalendar::dragLeaveEvent(QDragLeaveEvent* event)
{
    // Leave goes to every cell of this grid, so any hover state a cell set during the drag is
    // cleared.
    for (CalendarCell* cell : std::as_const(cells))
        QApplication::sendEvent(cell, event);
}

void MonthlyControllerCalendar::dropEvent(QDropEvent* event)
{
    CalendarCell* cell = controlledSelectedCell();
    if (cell && qobject_cast<CalendarEventNode*>(event->source()))
        QApplication::sendEvent(cell, event);
}

} // namespace Vorn
