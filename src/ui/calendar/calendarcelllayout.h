#pragma once

#include <QGridLayout>

namespace Vorn {

// The slot grid of a day cell: it never asks for room, so slots never make a cell larger.
class CalendarCellLayout : public QGridLayout
{
    Q_OBJECT

public:
    using QGridLayout::QGridLayout;

    QSize minimumSize() const override { return QSize(0, 0); }
};

} // namespace Vorn
