#pragma once

#include "ui/calendar/calendar.h"

namespace Vorn {

// Six weeks around a month, from the Monday on or before its 1st: always 42 days.
class MonthlyCalendar : public Calendar
{
    Q_OBJECT

public:
    MonthlyCalendar(QWidget* parent, const QDate& date);

    void createCells() override;

protected slots:
    void nextButtonPressed() override;
    void previousButtonPressed() override;

protected:
    struct NoInitialCells
    {
    };
    // For subclasses that build their cells themselves.
    MonthlyCalendar(QWidget* parent, const QDate& date, NoInitialCells);
};

} // namespace Vorn
