#pragma once

#include <memory>

#include "ui/calendar/calendareventnode.h"

namespace Vorn {

class HabitableEvent;

// The node of a habitable event: dashed lines divide the cell it fills into its capacity.
class HabitableEventNode : public CalendarEventNode
{
    Q_OBJECT

public:
    explicit HabitableEventNode(const std::shared_ptr<HabitableEvent>& event);

    void setCapacity(quint32 newCapacity);
    quint32 getCapacity() const { return capacity; }

    // The y positions of the division lines in this node's coordinates, for a cell of this height.
    QList<int> divisionLines(int cellHeight) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    quint32 capacity = 0;
};

} // namespace Vorn
