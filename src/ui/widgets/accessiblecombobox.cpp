/*
 * Presents a QComboBox to assistive technology as a combo box. Its value is the shown or typed
 * text, its state reports whether the popup list is visible, and its children are the list view
 * and, when the box is editable, the line edit. child, childCount and indexOfChild all use that
 * same order, and doAction opens or closes the popup.
 */
#include "accessiblecombobox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

namespace Vorn {

AccessibleComboBox::AccessibleComboBox(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ComboBox)
{}

QComboBox* AccessibleComboBox::comboBox() const
{
    return qobject_cast<QComboBox*>(object());
}

QString AccessibleComboBox::currentValue() const
{
    const QComboBox* box = comboBox();
    // An editable box reports the typed text, which can differ from the current item's text.
    return box->isEditable() && box->lineEdit() ? box->lineEdit()->text() : box->currentText();
}

QString AccessibleComboBox::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return currentValue();
    const QString text = QAccessibleWidget::text(kind);
    // A combo box nobody named is at least announced by what it shows.
    if (kind == QAccessible::Name && text.isEmpty())
        return currentValue();
    return text;
}

QAccessible::State AccessibleComboBox::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    const QComboBox* box = comboBox();
    state.expandable = true;
    // Expanded exactly while the popup view is visible; collapsed is always its opposite.
    state.expanded = box->view() && box->view()->isVisible();
    state.collapsed = !state.expanded;
    state.editable = box->isEditable();
    return state;
}

// The popup list first, then the line edit of an editable combo box.
int AccessibleComboBox::childCount() const
{
    const QComboBox* box = comboBox();
    // Example: a plain box has 1 child, the list; an editable one has 2, the list and then the
    // line edit.
    return (box->view() ? 1 : 0) + (box->isEditable() && box->lineEdit() ? 1 : 0);
}

QAccessibleInterface* AccessibleComboBox::child(int index) const
{
    QComboBox* box = comboBox();
    if (index == 0 && box->view())
        return QAccessible::queryAccessibleInterface(box->view());
    // The line edit is always the last index, so with no view it becomes index 0.
    if (index == childCount() - 1 && box->isEditable() && box->lineEdit())
        return QAccessible::queryAccessibleInterface(box->lineEdit());
    return nullptr;
}

int AccessibleComboBox::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child)
        return -1;
    for (int index = 0; index < childCount(); ++index) {
        if (this->child(index) == child)
            return index;
    }
    return -1;
}

QAccessibleInterface* AccessibleComboBox::childAt(int x, int y) const
{
    QComboBox* box = comboBox();
    if (box->isEditable() && box->lineEdit()) {
        QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(box->lineEdit());
        // Only the line edit is hit-tested, so the popup list is never found by position.
        if (edit && edit->rect().contains(x, y))
            return edit;
    }
    return nullptr;
}

QStringList AccessibleComboBox::actionNames() const
{
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
}

void AccessibleComboBox::doAction(const QString& actionName)
{
    if (actionName != showMenuAction() && actionName != pressAction()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    QComboBox* box = comboBox();
    // Both actions toggle the popup: a visible popup is closed, otherwise it is opened.
    if (box->view() && box->view()->isVisible())
        box->hidePopup();
    else
        box->showPopup();
}

} // namespace Vorn
