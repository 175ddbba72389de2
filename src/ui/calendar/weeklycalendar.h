#pragma once

#include "ui/calendar/calendar.h"

namespace Vorn {

// One week, Monday to Sunday.
class WeeklyCalendar : public Calendar
{
    Q_OBJECT

public:
    WeeklyCalendar(QWidget* parent, const QDate& date);

    void createCells() override;

protected slots:
    void nextButtonPressed() override;
    void previousButtonPressed() override;
};

} // namespace Vorn
