/*
 * Holds an event's date, colour and description, builds its display node on first request through
 * the overridable makeEventNode, and turns a node move into a new start date plus an eventWasMoved
 * signal. Both node creation and move notification go through weak_from_this, so they work only
 * while a std::shared_ptr owns the event.
 */
#include "calendarevent.h"

#include <QDebug>

#include "ui/calendar/calendarcell.h"
#include "ui/calendar/calendareventnode.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

CalendarEvent::CalendarEvent(const QDate& start, const QColor& eventColor, const QString& eventDescription,
                             QObject* parent)
    : QObject(parent), startDate(start), color(eventColor), description(eventDescription)
{}

CalendarEvent::~CalendarEvent()
{
    // A node already destroyed elsewhere leaves the QPointer null, so nothing is deleted twice.
    delete node.data();
}

CalendarEventNode* CalendarEvent::getEventNode()
{
    if (node)
        return node;
    const std::weak_ptr<CalendarEvent> self = weak_from_this();
    // The weak pointer is empty when the event was never handed to a std::shared_ptr, such as one
    // made on the stack or by plain new.
    if (self.expired()) {
        qCWarning(lcUi) << "CalendarEvent: an event without a shared owner has no node:" << description;
        return nullptr;
    }
    node = makeEventNode(self);
    return node;
}

CalendarEventNode* CalendarEvent::makeEventNode(std::weak_ptr<CalendarEvent> self)
{
    return new CalendarEventNode(std::move(self), startDate);
}

bool CalendarEvent::canDropOnCell(CalendarCell* cell) const
{
    Q_UNUSED(cell)
    return true;
}

QVariant CalendarEvent::getDesiredSectionUserData() const
{
    return QVariant();
}

void CalendarEvent::eventNodeMoved(CalendarCell* cell)
{
    if (!cell)
        return;
    // The date changes even when the signal cannot be sent for lack of a shared owner.
    startDate = cell->getDate();
    const std::shared_ptr<CalendarEvent> self = weak_from_this().lock();
    if (!self) {
        qCWarning(lcUi) << "CalendarEvent: an event without a shared owner cannot move:" << description;
        return;
    }
    emit eventWasMoved(self, cell);
}

} // namespace Vorn
