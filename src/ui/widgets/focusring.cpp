/*
 * Two event filters, each a child of the widget it watches and so deleted with it. One sets a
 * window's keyboard-focus-change flag each time the window shows, so the style draws the focus.
 * The other puts one QFocusFrame, made at first focus, onto a control as it gains the focus, and
 * takes it off as the control loses the focus or hides.
 */
#include "focusring.h"

#include <QEvent>
#include <QFocusFrame>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace Vorn {

namespace {

// Showing a window clears its record of a keyboard focus change: it is set again once shown.
class FocusAlwaysDrawn : public QObject
{
public:
    explicit FocusAlwaysDrawn(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent())
            static_cast<QWidget*>(watched)->setAttribute(Qt::WA_KeyboardFocusChange);
        return false;
    }
};

class Ring : public QObject
{
public:
    explicit Ring(QWidget* control) : QObject(control), m_control(control)
    {
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_control)
            return false;
        if (event->type() == QEvent::FocusIn) {
            // QPointer becomes null if the frame is deleted, so a new one is made then.
            if (!m_frame)
                m_frame = new QFocusFrame(m_control);
            m_frame->setWidget(m_control);
        } else if ((event->type() == QEvent::FocusOut || event->type() == QEvent::Hide) && m_frame) {
            m_frame->setWidget(nullptr);
        }
        return false;
    }

private:
    QWidget* m_control;
    QPointer<QFocusFrame> m_frame;
};

} // namespace

namespace FocusRing {

void drawFocusAlways(QWidget* window)
{
    new FocusAlwaysDrawn(window);
    // A window that is already shown gets no Show event, so the flag is set now.
    if (window->isVisible())
        window->setAttribute(Qt::WA_KeyboardFocusChange);
}

void ringWhenFocused(QWidget* control)
{
    new Ring(control);
}

} // namespace FocusRing

} // namespace Vorn
