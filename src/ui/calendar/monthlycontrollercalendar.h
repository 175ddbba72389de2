#pragma once

#include <QPointer>

#include "ui/calendar/monthlycalendar.h"

namespace Vorn {

// A compact month view that steers another calendar: a date picked here shows there, and back.
class MonthlyControllerCalendar : public MonthlyCalendar
{
    Q_OBJECT

public:
    MonthlyControllerCalendar(QWidget* parent, const QDate& date);

    void setCalendarToControl(Calendar* calendar);
    Calendar* controlled() const { return controlledCalendar; }
    void highlightWeek(const QDate& day);
    void dateSelectedOnControlledCalendar(const QDate& day);
    void dateSelected(const QDate& day);
    void cellHasEventHovering(CalendarCell* cell);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CalendarCell* controlledSelectedCell() const;

    // The controlled calendar may go first: it is never reached once gone.
    QPointer<Calendar> controlledCalendar;
};

} // namespace Vorn
