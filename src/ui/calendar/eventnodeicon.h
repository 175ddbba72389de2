#pragma once

#include <memory>

#include <QSize>

#include "ui/calendar/calendareventnode.h"

namespace Vorn {

// A small stand-in for an event outside any calendar (a palette of events to drag in): dragging it
// drags the event's own node.
class EventNodeIcon : public CalendarEventNode
{
    Q_OBJECT

public:
    EventNodeIcon(std::shared_ptr<CalendarEvent> shownEvent, const QString& text, QWidget* parent);

    void disableDrag() { movable = false; }
    void setDragIconSize(const QSize& size) { dragIconSize = size; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<CalendarEvent> iconEvent;
    QSize dragIconSize{200, 200};
};

} // namespace Vorn
