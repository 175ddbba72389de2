#include "focusreturn.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QMetaObject>
#include <QWidget>

namespace Vorn {

namespace {

// A key pressed in the window: a focus move from then on is the user's. Qt's own moves (the next
// control after one disabled or hidden) give the reason of a Tab key too, so the reason alone
// cannot tell them apart.
bool isKeyInput(QEvent::Type type)
{
    // A key that triggers a shortcut reaches the focused control only as ShortcutOverride.
    return type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
}

} // namespace

FocusReturn::FocusReturn(QWidget* window) : QObject(window), m_window(window)
{
    // Focus and enabled changes of the window's controls, also while a modal dialog of their own
    // has the focus (Add, once the dialog it opened is done): the window's focus then moves without
    // a focus event.
    qApp->installEventFilter(this);
}

void FocusReturn::setFallback(QWidget* control, QWidget* fallback)
{
    m_fallbacks.insert(control, fallback);
}

void FocusReturn::focusWhenEnabled(QWidget* control)
{
    if (control->isEnabled()) {
        control->setFocus(Qt::OtherFocusReason);
        return;
    }
    waitFor(control, m_window->focusWidget());
}

bool FocusReturn::inWindow(const QWidget* widget) const
{
    return widget && widget->window() == m_window;
}

void FocusReturn::waitFor(QWidget* control, QWidget* holder)
{
    m_waiting = control;
    m_holder = holder;
    m_keyPressed = false;
}

bool FocusReturn::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool keyInput = isKeyInput(type);
    if ((type != QEvent::FocusIn && type != QEvent::EnabledChange && !keyInput) || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!inWindow(widget))
        return false;
    if (keyInput)
        m_keyPressed = true;
    else if (type == QEvent::FocusIn)
        focusedIn(widget, static_cast<QFocusEvent*>(event)->reason());
    else if (!widget->isEnabled())
        disabled(widget);
    else if (m_waiting)
        settleLater();
    return false;
}

void FocusReturn::focusedIn(QWidget* widget, Qt::FocusReason reason)
{
    // A dialog with no control to focus is sent a focus event of its own as it shows (for screen
    // readers), which leaves the focus nowhere.
    if (QApplication::focusWidget() != widget)
        return;
    QWidget* previous = m_last;
    m_last = widget;
    // Moved on by Qt from a control being disabled, maybe more than once in a row.
    if (previous && previous != widget && inWindow(previous) && !previous->isEnabled()) {
        if (!m_waiting || previous != m_holder)
            waitFor(previous, widget);
        m_holder = widget;
        return;
    }
    if (!m_waiting || widget == m_holder)
        return;
    // A click gives the focus before the press reaches any filter; only the user clicks.
    if (m_keyPressed || reason == Qt::MouseFocusReason)
        m_waiting = nullptr;
    else
        m_holder = widget;
}

// The focus left the control without a focus event of the window's: it was dropped, or the
// window was not active.
void FocusReturn::disabled(QWidget* widget)
{
    QWidget* focus = m_window->focusWidget();
    if (widget == m_last && focus != widget && !m_waiting)
        waitFor(widget, focus);
}

// Once every control that the same step enables is enabled: a list is often enabled before its
// buttons.
void FocusReturn::settleLater()
{
    if (m_settleQueued)
        return;
    m_settleQueued = true;
    QMetaObject::invokeMethod(this, &FocusReturn::settle, Qt::QueuedConnection);
}

void FocusReturn::settle()
{
    m_settleQueued = false;
    if (!m_waiting)
        return;
    if (m_window->focusWidget() != m_holder) {
        m_waiting = nullptr;
        return;
    }
    QWidget* target = m_waiting;
    if (!target->isEnabled() || !target->isVisibleTo(m_window)) {
        target = m_fallbacks.value(target);
        if (!target || !target->isEnabled() || !target->isVisibleTo(m_window))
            return;
    }
    m_waiting = nullptr;
    target->setFocus(Qt::OtherFocusReason);
}

} // namespace Vorn
