#pragma once

#include <QAccessibleWidget>

class QAbstractButton;

namespace Vorn {

// A PageTabButton as a screen reader gets it: a page tab named by its text, selected while checked,
// which the press action selects. GUI thread.
class AccessiblePageTab : public QAccessibleWidget
{
public:
    explicit AccessiblePageTab(QWidget* widget);

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QAbstractButton* button() const;
};

} // namespace Vorn
