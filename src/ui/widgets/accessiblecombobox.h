#pragma once

#include <QAccessibleWidget>

class QComboBox;

namespace Vorn {

// What a screen reader gets of a combo box: named by what it sets (its accessible name, else the
// label whose buddy it is), its current item as its value, and its popup list as its child. Qt's own
// interface names a combo box on Linux by its current item, so every combo box of the program would
// be announced as "Unknown" or "Debug" rather than as the setting it changes. GUI thread.
class AccessibleComboBox : public QAccessibleWidget
{
public:
    explicit AccessibleComboBox(QWidget* widget);

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QComboBox* comboBox() const;
    QString currentValue() const;
};

} // namespace Vorn
