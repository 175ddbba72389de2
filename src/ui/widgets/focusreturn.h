#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

namespace Vorn {

// Gives the keyboard focus back to a control of one window that lost it by being disabled (an Add
// button while its list reloads, Find while its search runs) once that control is enabled again,
// unless the user has moved the focus on meanwhile. Qt hands the focus of a disabled control to the
// next one in the Tab chain, or drops it, and a keyboard user would go on from a control they never
// chose. GUI thread; lives as long as `window`, whose child it becomes.
class FocusReturn : public QObject
{
    Q_OBJECT

public:
    explicit FocusReturn(QWidget* window);

    // Where the focus goes instead when `control` lost it and is still disabled once `fallback` is
    // enabled (Remove, once the row it removed is gone: the list).
    void setFallback(QWidget* control, QWidget* fallback);
    // Focuses `control` now, or once it is enabled (a field that a load fills), unless the user has
    // moved the focus by then.
    void focusWhenEnabled(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusedIn(QWidget* widget, Qt::FocusReason reason);
    void disabled(QWidget* widget);
    void waitFor(QWidget* control, QWidget* holder);
    void settleLater();
    void settle();
    bool inWindow(const QWidget* widget) const;

    QWidget* m_window;
    // The last control of the window that had the focus, also while another window has it.
    QPointer<QWidget> m_last;
    // The control waiting for the focus, and where the focus was put meanwhile without the user
    // choosing it (null: nowhere).
    QPointer<QWidget> m_waiting;
    QPointer<QWidget> m_holder;
    // A key pressed in the window since the wait began: a move of the focus now is the user's.
    bool m_keyPressed = false;
    QHash<QWidget*, QPointer<QWidget>> m_fallbacks;
    bool m_settleQueued = false;
};

} // namespace Vorn
