#include "wheelguard.h"

#include <QEvent>
#include <QWidget>

namespace Vorn {

WheelGuard::WheelGuard(QObject* parent) : QObject(parent)
{}

void WheelGuard::protect(QWidget* widget)
{
    if (!widget)
        return;
    if (widget->focusPolicy() == Qt::WheelFocus)
        widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(new WheelGuard(widget));
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->hasFocus())
        return false;
    // Not taken here and not accepted: the application hands the wheel on to the parent.
    event->ignore();
    return true;
}

} // namespace Vorn
