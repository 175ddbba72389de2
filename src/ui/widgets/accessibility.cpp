/*
 * Installs one accessible-interface factory for three widget classes, once per run, and names
 * fields after their labels.
 */
#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>

#include "ui/widgets/accessiblecombobox.h"
#include "ui/widgets/accessiblepagetab.h"
#include "ui/widgets/glyphicon.h"
#include "ui/widgets/pagetabbutton.h"

namespace Vorn {

namespace {

// Asked for each class of an object's hierarchy, most derived first.
QAccessibleInterface* programInterface(const QString& className, QObject* object)
{
    // The class name is matched first and qobject_cast confirms it; returning nullptr lets Qt go
    // on to the next base class or its stock interface, so a QComboBox subclass gets
    // AccessibleComboBox once the name reaches QComboBox.
    if (className == QLatin1String("QComboBox")) {
        if (auto* comboBox = qobject_cast<QComboBox*>(object))
            return new AccessibleComboBox(comboBox);
    }
    if (className == QLatin1String(GlyphIcon::staticMetaObject.className())) {
        if (auto* glyph = qobject_cast<GlyphIcon*>(object))
            return new QAccessibleWidget(glyph, QAccessible::Graphic);
    }
    if (className == QLatin1String(PageTabButton::staticMetaObject.className())) {
        if (auto* button = qobject_cast<PageTabButton*>(object))
            return new AccessiblePageTab(button);
    }
    return nullptr;
}

} // namespace

namespace Accessibility {

void installInterfaces()
{
    static bool installed = false;
    if (installed)
        return;
    // Set before installing, so repeated calls register the factory only once.
    installed = true;
    QAccessible::installFactory(&programInterface);
}

void nameByLabel(QLabel* label, QWidget* field)
{
    label->setBuddy(field);
    // Example: &Name: becomes Name: and then Name.
    QString name = label->text().remove(QLatin1Char('&')).trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    field->setAccessibleName(name);
}

} // namespace Accessibility

} // namespace Vorn
