/*
 * Shows an event as a small centred label outside the calendar while holding a shared owner of
 * that event. Pressing it drags the event's own node instead of the icon, so a drop moves the real
 * node.
 */
#include "eventnodeicon.h"

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>

#include "ui/calendar/calendarevent.h"

namespace Vorn {

EventNodeIcon::EventNodeIcon(std::shared_ptr<CalendarEvent> shownEvent, const QString& text, QWidget* parent)
    : CalendarEventNode(shownEvent, shownEvent ? shownEvent->getStartDate() : QDate()),
      iconEvent(std::move(shownEvent))
{
    setText(text);
    setParent(parent);
    setAlignment(Qt::AlignCenter);
    setMargin(0);
}

void EventNodeIcon::mousePressEvent(QMouseEvent* mouseEvent)
{
    if (mouseEvent->button() != Qt::LeftButton || !movable || !iconEvent)
        return;
    CalendarEventNode* dragged = iconEvent->getEventNode();
    if (!dragged)
        return;
    // The minimum size is lifted again after rendering so the node can shrink back when a cell
    // lays it out.
    dragged->setMinimumSize(dragIconSize);
    dragged->resize(dragIconSize);
    // The drag belongs to the event's own node; it is rendered at the icon size, then shrinks back.
    QPixmap pixmap(dragIconSize);
    pixmap.fill(Qt::transparent);
    dragged->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    dragged->setMinimumSize(0, 0);
    auto* drag = new QDrag(dragged);
    drag->setMimeData(new QMimeData);
    drag->setPixmap(pixmap);
    drag->setHotSpot(mouseEvent->position().toPoint());
    drag->exec(Qt::MoveAction);
}

} // namespace Vorn
