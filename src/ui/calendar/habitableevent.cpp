/*
 * Adds a capacity to an event and makes its node a HabitableEventNode, passing any change of
 * capacity on to that node.
 */
#include "habitableevent.h"

#include "ui/calendar/habitableeventnode.h"

namespace Vorn {

HabitableEvent::HabitableEvent(const QDate& start, const QColor& eventColor, const QString& eventDescription,
                               quint32 eventCapacity, QObject* parent)
    : CalendarEvent(start, eventColor, eventDescription, parent), capacity(eventCapacity)
{}

void HabitableEvent::setCapacity(quint32 newCapacity)
{
    capacity = newCapacity;
    // Before a node exists only the stored value changes; makeEventNode passes it on when the node
    // is built.
    if (auto* habitableNode = qobject_cast<HabitableEventNode*>(node.data()))
        habitableNode->setCapacity(newCapacity);
}

CalendarEventNode* HabitableEvent::makeEventNode(std::weak_ptr<CalendarEvent> self)
{
    auto* habitableNode = new HabitableEventNode(std::static_pointer_cast<HabitableEvent>(self.lock()));
    habitableNode->setCapacity(capacity);
    return habitableNode;
}

} // namespace Vorn
