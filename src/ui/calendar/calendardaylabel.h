#pragma once

#include <QDate>

#include "ui/calendar/circlelabel.h"

namespace Vorn {

// The day number of a calendar cell in a round label.
class CalendarDayLabel : public CircleLabel
{
    Q_OBJECT
    Q_PROPERTY(QString class READ styleClass CONSTANT)

public:
    explicit CalendarDayLabel(QWidget* parent = nullptr);

    void setDate(const QDate& date);
    QDate getDate() const { return date; }

    QString styleClass() const override { return QStringLiteral("CalendarDayLabel"); }

private:
    QDate date = QDate::currentDate();
};

} // namespace Vorn
