/*
 * Paints a habitable event's node from its style sheet, then adds dashed lines that divide its
 * cell into capacity parts, then draws the description.
 */
#include "habitableeventnode.h"

#include <QPainter>
#include <QStyleOption>

#include "ui/calendar/calendarcell.h"
#include "ui/calendar/habitableevent.h"

namespace Vorn {

HabitableEventNode::HabitableEventNode(const std::shared_ptr<HabitableEvent>& habitableEvent)
    : CalendarEventNode(std::weak_ptr<CalendarEvent>(habitableEvent),
                        habitableEvent ? habitableEvent->getStartDate() : QDate()),
      capacity(habitableEvent ? habitableEvent->getCapacity() : 0)
{}

void HabitableEventNode::setCapacity(quint32 newCapacity)
{
    capacity = newCapacity;
    update();
}

QList<int> HabitableEventNode::divisionLines(int cellHeight) const
{
    QList<int> lines;
    // A capacity of 0 or 1 needs no lines.
    if (capacity < 2)
        return lines;
    // The node sits at the bottom of its cell: lines above its top are dropped.
    const int offset = cellHeight - height();
    for (quint32 i = 1; i < capacity; ++i) {
        const int y = static_cast<int>(qint64(i) * cellHeight / capacity);
        if (y >= offset)
            lines.append(y - offset);
    }
    return lines;
}

void HabitableEventNode::paintEvent(QPaintEvent* paintEvent)
{
    Q_UNUSED(paintEvent)
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // Draws the style sheet background and border, since this override replaces QLabel's own
    // painting.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (capacity >= 2 && occupiedCell) {
        QPen pen(QColor(0x949494), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(pen);
        // Each line is inset 10px from both sides of the node.
        for (const int y : divisionLines(occupiedCell->height()))
            painter.drawLine(10, y, width() - 10, y);
    }
    painter.setPen(textColor);
    painter.drawText(rect(), 0xC4, text());
}

} // namespace Vorn
