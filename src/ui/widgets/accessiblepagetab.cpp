/*
 * Presents a checkable button to screen readers as a page tab. Its name falls back to the button's
 * text, its checked state is reported as selected, and the press action clicks the button.
 */
#include "accessiblepagetab.h"

#include <QAbstractButton>

namespace Vorn {

AccessiblePageTab::AccessiblePageTab(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PageTab)
{}

QAbstractButton* AccessiblePageTab::button() const
{
    return qobject_cast<QAbstractButton*>(object());
}

QString AccessiblePageTab::text(QAccessible::Text kind) const
{
    const QString text = QAccessibleWidget::text(kind);
    if (kind == QAccessible::Name && text.isEmpty())
        return button()->text().remove(QLatin1Char('&'));
    return text;
}

// A tab is selected, not checked: the checked state is how the button shows it.
QAccessible::State AccessiblePageTab::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.selected = button()->isChecked();
    state.checkable = false;
    state.checked = false;
    return state;
}

QStringList AccessiblePageTab::actionNames() const
{
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void AccessiblePageTab::doAction(const QString& actionName)
{
    // Clicking checks the button, so state() reports the tab as selected afterwards.
    if (actionName == pressAction())
        button()->click();
    else
        QAccessibleWidget::doAction(actionName);
}

} // namespace Vorn
