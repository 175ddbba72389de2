#pragma once

#include "ui/calendar/calendarevent.h"

namespace Vorn {

// An event other events may occupy: its capacity is the number of slot divisions it offers.
class HabitableEvent : public CalendarEvent
{
    Q_OBJECT

public:
    HabitableEvent(const QDate& start, const QColor& eventColor, const QString& eventDescription,
                   quint32 eventCapacity, QObject* parent = nullptr);

    void setCapacity(quint32 capacity);
    quint32 getCapacity() const { return capacity; }

protected:
    CalendarEventNode* makeEventNode(std::weak_ptr<CalendarEvent> self) override;

private:
    quint32 capacity = 0;
};

} // namespace Vorn
