#pragma once

#include <memory>

#include <QColor>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "ui/calendar/calendarcell.h"

namespace Vorn {

class CalendarEventNode;

// A dated, coloured entry of the calendar kit that occupies slots of a day cell through its node.
// Events are held by shared ownership: their node and moves refer back to the owner.
class CalendarEvent : public QObject, public std::enable_shared_from_this<CalendarEvent>
{
    Q_OBJECT

public:
    CalendarEvent(const QDate& start, const QColor& color, const QString& description,
                  QObject* parent = nullptr);
    ~CalendarEvent() override;

    // The node that shows this event, made on first use; none (with a warning) when the event is not
    // held by a shared owner.
    virtual CalendarEventNode* getEventNode();
    virtual bool canDropOnCell(CalendarCell* cell) const;
    virtual QVariant getDesiredSectionUserData() const;

    QDate getStartDate() const { return startDate; }
    QString getDescription() const { return description; }
    QColor getColor() const { return color; }

    // The node moved to this cell: the event takes the cell's date.
    void eventNodeMoved(CalendarCell* cell);

    // Sorts nodes within a cell's slots; the number of slots the node occupies.
    quint32 orderKey = 1;
    quint32 slotSpan = 1;

signals:
    void eventWasMoved(std::shared_ptr<CalendarEvent> event, CalendarCell* toCell);

protected:
    virtual CalendarEventNode* makeEventNode(std::weak_ptr<CalendarEvent> self);

    QPointer<CalendarEventNode> node;
    QDate startDate;
    QColor color;
    QString description;
};

} // namespace Vorn
