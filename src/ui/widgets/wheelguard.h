#pragma once

#include <QObject>

class QWidget;

namespace Vorn {

// Keeps the mouse wheel from changing a value widget (combo box, slider, spin box, date edit) that
// the pointer merely passes over: without the keyboard focus the widget lets the wheel go on to its
// parents, which scroll if they can. Once the user has clicked or tabbed into it, the wheel changes
// its value as usual. GUI thread.
class WheelGuard : public QObject
{
    Q_OBJECT

public:
    // Guards `widget` for its lifetime: the wheel no longer gives it the focus either.
    static void protect(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelGuard(QObject* parent);
};

} // namespace Vorn
