#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

namespace Vorn {

class StarEditor;

// What a screen reader is told of a StarEditor: a slider from 0 to its places, whose value reads
// "3 of 5 stars", and which it may set. GUI thread.
class StarEditorAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit StarEditorAccessible(StarEditor* editor);

    // Makes the accessibility framework describe every StarEditor this way; once is enough.
    static void install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text type) const override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    StarEditor* editor() const;
};

} // namespace Vorn
