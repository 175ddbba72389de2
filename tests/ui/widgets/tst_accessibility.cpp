/*
 * Tests the interfaces that Accessibility::installInterfaces adds in front of Qt's own. For a
 * combo box, the name comes from an accessible name or buddy label rather than the current item,
 * the popup view and line edit stay as children, and a show-menu action is offered. A
 * PageTabButton reads as a selectable page tab, not a check box. nameByLabel makes a label the
 * buddy of a field that is not its sibling. Each test builds its widgets in a local window and
 * reads them through QAccessible, as a screen reader would, after initTestCase has installed the
 * interfaces.
 */
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "support/testenvironment.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/pagetabbutton.h"

using namespace Vorn;

namespace {

// Returns an empty string for an object that has no accessible interface.
QString accessibleText(QObject* object, QAccessible::Text kind)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(object);
    return interface ? interface->text(kind) : QString();
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void comboIsNamedByWhatItSetsNotByItsItem_data();
    void comboIsNamedByWhatItSetsNotByItsItem();
    void comboKeepsItsPopupAndOpensIt();
    void pageTabButtonIsASelectableTabNotACheckBox();
    void labelNamesAFieldThatIsNotItsSibling();
};

void TestAccessibility::initTestCase()
{
    Accessibility::installInterfaces();
    // A second call must not put a second factory in front of the first.
    Accessibility::installInterfaces();
}

void TestAccessibility::comboIsNamedByWhatItSetsNotByItsItem_data()
{
    // how picks the naming: "name" sets an accessible name, "buddy" makes the label the combo's
    // buddy, and anything else leaves it unnamed.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("name");

    QTest::newRow("accessible name") << "name" << false << "Arrangement status";
    // "Log &Level:" is read with the ampersand dropped but the colon kept.
    QTest::newRow("buddy label, its mnemonic dropped") << "buddy" << false << "Log Level:";
    QTest::newRow("editable, accessible name") << "name" << true << "Arrangement status";
    // Nothing better to say: at least what it shows.
    QTest::newRow("nobody named it") << "none" << false << "Unknown";
}

// Qt names a combo box on Linux by its current item: every status combo was read as "Unknown".
void TestAccessibility::comboIsNamedByWhatItSetsNotByItsItem()
{
    QFETCH(QString, how);
    QFETCH(bool, editable);
    QFETCH(QString, name);

    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Log &Level:"), &window);
    auto* combo = new QComboBox(&window);
    combo->setEditable(editable);
    // The value follows the current item, so it starts as "Unknown"; the unnamed row expects its
    // name to be that same item.
    combo->addItems({QStringLiteral("Unknown"), QStringLiteral("Needs Bridge")});
    layout->addWidget(label);
    layout->addWidget(combo);
    if (how == QLatin1String("name"))
        combo->setAccessibleName(name);
    else if (how == QLatin1String("buddy"))
        label->setBuddy(combo);

    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(combo);
    QVERIFY(interface);
    QCOMPARE(interface->role(), QAccessible::ComboBox);
    QCOMPARE(interface->text(QAccessible::Name), name);
    QCOMPARE(interface->text(QAccessible::Value), QStringLiteral("Unknown"));
    QCOMPARE(interface->state().editable, editable);

    // After the switch the value must follow; the name is checked again only where something named
    // the combo, since an unnamed one is named by what it shows.
    combo->setCurrentIndex(1);
    QCOMPARE(interface->text(QAccessible::Value), QStringLiteral("Needs Bridge"));
    if (how != QLatin1String("none"))
        QCOMPARE(interface->text(QAccessible::Name), name);
}

void TestAccessibility::comboKeepsItsPopupAndOpensIt()
{
    QWidget window;
    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("Debug"), QStringLiteral("Info")});
    combo->setEditable(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(combo);
    // The popup view comes first and the editable combo's line edit second; indexOfChild must map
    // each child back to its own index.
    QCOMPARE(interface->childCount(), 2);
    QCOMPARE(interface->child(0)->object(), combo->view());
    QCOMPARE(interface->child(1)->object(), combo->lineEdit());
    for (int index = 0; index < interface->childCount(); ++index)
        QCOMPARE(interface->indexOfChild(interface->child(index)), index);
    QVERIFY(interface->state().collapsed);

    QAccessibleActionInterface* actions = interface->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    // Opening goes through the event loop, so the popup's visibility is awaited; once it shows,
    // the combo must report expanded, and a press then closes it.
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(combo->view()->isVisible());
    QVERIFY(interface->state().expanded);
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(!combo->view()->isVisible());
}

// The preferences' page buttons were read as check boxes, "checked" or "not checked".
void TestAccessibility::pageTabButtonIsASelectableTabNotACheckBox()
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* general = new PageTabButton(&window);
    general->setText(QStringLiteral("&General"));
    auto* monitor = new PageTabButton(&window);
    monitor->setText(QStringLiteral("Monitor"));
    layout->addWidget(general);
    layout->addWidget(monitor);
    // Only the first button is checked; its tab must read as selected but neither checkable nor
    // checked.
    general->setChecked(true);

    QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(general);
    QVERIFY(tab);
    QCOMPARE(tab->role(), QAccessible::PageTab);
    // The mnemonic ampersand in "&General" is dropped from the name.
    QCOMPARE(tab->text(QAccessible::Name), QStringLiteral("General"));
    QVERIFY(tab->state().selectable);
    QVERIFY(tab->state().selected);
    QVERIFY(!tab->state().checkable);
    QVERIFY(!tab->state().checked);

    QAccessibleInterface* other = QAccessible::queryAccessibleInterface(monitor);
    QVERIFY(!other->state().selected);
    QSignalSpy clicked(monitor, &QAbstractButton::clicked);
    // Pressing through the action interface clicks the button once, and the tab must read as
    // selected afterwards.
    other->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.size(), 1);
    QVERIFY(other->state().selected);
}

// Qt finds a buddy's name only among its siblings; a field in a frame of its own had none.
void TestAccessibility::labelNamesAFieldThatIsNotItsSibling()
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Release &name:"), &window);
    auto* frame = new QWidget(&window);
    // The field sits inside a frame and the label outside it, so the two are not siblings.
    auto* field = new QLineEdit(frame);
    field->setText(QStringLiteral("Night Drive"));
    layout->addWidget(label);
    layout->addWidget(frame);

    QVERIFY(accessibleText(field, QAccessible::Name).isEmpty());
    Accessibility::nameByLabel(label, field);
    // nameByLabel makes the field the label's buddy; the name then drops both the mnemonic and the
    // trailing colon, so "Release &name:" becomes "Release name", unlike the combo buddy row
    // above, which keeps the colon.
    QCOMPARE(label->buddy(), field);
    QCOMPARE(accessibleText(field, QAccessible::Name), QStringLiteral("Release name"));
    QCOMPARE(accessibleText(field, QAccessible::Value), QStringLiteral("Night Drive"));
}

ORVELLE_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
