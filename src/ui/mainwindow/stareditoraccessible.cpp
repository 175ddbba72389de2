/*
 * Presents StarEditor to assistive technology as a slider with a value interface. A factory,
 * installed once, maps each StarEditor to a StarEditorAccessible. Its value getters read the
 * editor's rating, and its setter commits through the editor as a key would.
 */
#include "stareditoraccessible.h"

#include "ui/mainwindow/stareditor.h"

namespace Vorn {

namespace {

QAccessibleInterface* starEditorFactory(const QString& className, QObject* object)
{
    // Other classes get null, which leaves them to other factories and the default interfaces.
    if (className != QLatin1String(StarEditor::staticMetaObject.className()))
        return nullptr;
    auto* editor = qobject_cast<StarEditor*>(object);
    return editor ? new StarEditorAccessible(editor) : nullptr;
}

} // namespace

StarEditorAccessible::StarEditorAccessible(StarEditor* editor)
    : QAccessibleWidget(editor, QAccessible::Slider)
{}

void StarEditorAccessible::install()
{
    // A function-local static is initialised once, so the factory is installed once however many
    // editors are built.
    static const bool installed = [] {
        QAccessible::installFactory(starEditorFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

StarEditor* StarEditorAccessible::editor() const
{
    return static_cast<StarEditor*>(widget());
}

void* StarEditorAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// The value is read as words as well as a number: some readers say only the one, some the other.
QString StarEditorAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value || type == QAccessible::Description)
        return editor()->ratingText();
    return QAccessibleWidget::text(type);
}

QVariant StarEditorAccessible::currentValue() const
{
    return editor()->starRating().starCount();
}

void StarEditorAccessible::setCurrentValue(const QVariant& value)
{
    // Goes through commitStarCount(), so the value is clamped to 0 through the places and
    // editingFinished() follows a change.
    editor()->commitStarCount(value.toInt());
}

QVariant StarEditorAccessible::maximumValue() const
{
    return editor()->starRating().maxStarCount();
}

QVariant StarEditorAccessible::minimumValue() const
{
    return 0;
}

QVariant StarEditorAccessible::minimumStepSize() const
{
    return 1;
}

} // namespace Vorn
