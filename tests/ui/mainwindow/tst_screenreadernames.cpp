// What a screen reader gets of every window on the laptop screen: the main window as start-up builds
// it, each page of the preferences, the release details, project recovery, each page of the set-up
// wizard and the filter dialogs. Read through the accessible interfaces, as the AT-SPI bridge reads
// them, not through the widgets' own properties.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "core/constants.h"
#include "database/querybuilder.h"
#include "monitor/projectmonitor.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/laptopscreen.h"
#include "support/monitorshutdown.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/windowuse.h"
#include "ui/dialogs/addfilterform.h"
#include "ui/dialogs/preferencesdialog.h"
#include "ui/dialogs/recoverdialog.h"
#include "ui/dialogs/releasedialog.h"
#include "ui/dialogs/removefilter.h"
#include "ui/dialogs/wizard.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/filtertype.h"
#include "ui/widgets/iconfont.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;
using OrvelleTest::WindowUse::widget;

namespace {

// The roles a screen reader offers to operate (those the AT-SPI dump counts as interactive).
const QSet<QAccessible::Role> controlRoles = {
    QAccessible::PushButton,   QAccessible::CheckBox,   QAccessible::RadioButton,    QAccessible::ComboBox,
    QAccessible::EditableText, QAccessible::SpinBox,    QAccessible::Slider,         QAccessible::Dial,
    QAccessible::PageTab,      QAccessible::List,       QAccessible::Tree,           QAccessible::Table,
    QAccessible::MenuItem,     QAccessible::ButtonMenu, QAccessible::ButtonDropDown, QAccessible::ScrollBar};

// Lists, trees and tables are named as a whole; their rows and cells are not controls of their own.
bool isItemView(QAccessible::Role role)
{
    return role == QAccessible::List || role == QAccessible::Tree || role == QAccessible::Table;
}

QString describe(QAccessibleInterface* node)
{
    QObject* object = node->object();
    const QString name = object ? object->objectName() : node->text(QAccessible::Name);
    return QStringLiteral("%1 \"%2\" (role %3)")
        .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?"), name,
             QString::number(int(node->role()), 16));
}

// Shows no word of its own: a glyph, or a sign such as "<" or "+".
bool showsNoWord(const QAbstractButton& button)
{
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    return !button.text().contains(letter) && (!button.icon().isNull() || !button.text().trimmed().isEmpty());
}

// Names of the controls seen so far, each with the control that has it.
using NamesSeen = QHash<QString, QString>;

void collectFaults(QAccessibleInterface* node, QStringList& faults, NamesSeen& names)
{
    if (!node || !node->isValid() || node->state().invisible)
        return;
    const QAccessible::Role role = node->role();
    // A scroll bar that takes no focus is only dragged with the mouse.
    const bool control =
        controlRoles.contains(role) && (role != QAccessible::ScrollBar || node->state().focusable);
    if (control) {
        const QString name = node->text(QAccessible::Name).trimmed();
        const QString value = node->text(QAccessible::Value).trimmed();
        if (name.isEmpty())
            faults << describe(node) + QStringLiteral(": no name");
        // An item view answers its name for every text it is asked; it has no value of its own.
        else if (name == value && !isItemView(role))
            faults << describe(node) + QStringLiteral(": named by its value \"%1\"").arg(value);
        // Check boxes were named "  Completed".
        else if (name != node->text(QAccessible::Name))
            faults << describe(node) + QStringLiteral(": blanks around its name");
        // The status glyphs were announced as disabled buttons named like the combos beside them.
        else if (names.contains(name))
            faults << describe(node) + QStringLiteral(": named \"%1\" like %2").arg(name, names.value(name));
        else
            names.insert(name, describe(node));
        // A hidden tab bar's tabs used to be offered as well, beside the buttons that stand in for them.
        if (node->rect().isEmpty())
            faults << describe(node) + QStringLiteral(": offered but takes no room on the screen");
        const auto* button = qobject_cast<const QAbstractButton*>(node->object());
        if (button && showsNoWord(*button) && button->toolTip().isEmpty())
            faults << describe(node) + QStringLiteral(": shows no word and has no tooltip");
    }
    if (isItemView(role))
        return;
    for (int index = 0; index < node->childCount(); ++index)
        collectFaults(node->child(index), faults, names);
}

QStringList screenReaderFaults(QWidget* window)
{
    QStringList faults;
    NamesSeen names;
    collectFaults(QAccessible::queryAccessibleInterface(window), faults, names);
    return faults;
}

int controlCount(QAccessibleInterface* node)
{
    if (!node || !node->isValid() || node->state().invisible)
        return 0;
    int count = controlRoles.contains(node->role()) ? 1 : 0;
    if (!isItemView(node->role())) {
        for (int index = 0; index < node->childCount(); ++index)
            count += controlCount(node->child(index));
    }
    return count;
}

bool exec(const QString& sql)
{
    return CatalogueProbe::exec(sql);
}

} // namespace

class ScreenReaderNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void everyVisibleControlIsNamedForWhatItIs_data();
    void everyVisibleControlIsNamedForWhatItIs();

private:
    // The window of a row, shown and loaded; null when it did not get there in time.
    QSharedPointer<QWidget> openWindow(const QString& window, int variant);
    QSharedPointer<QWidget> openPreferences(int page);
    QSharedPointer<QWidget> openReleaseDetails(bool publiclyReleased);
    QSharedPointer<QWidget> openWizard(int page);
    QSharedPointer<QWidget> openFilterDialog(const QString& window);

    QTemporaryDir m_files;
    Vorn::QueryBuilder m_builder;
    std::shared_ptr<OrvelleTest::AlertSink> alerts;
};

void ScreenReaderNamesTest::initTestCase()
{
    QVERIFY(CatalogueProbe::initialise());
    alerts = OrvelleTest::AlertSink::install();
    // As start-up does, before any window exists.
    registerFonts();
    updateIconFontPalette(QApplication::palette());
    Accessibility::installInterfaces();
    QFile eula(m_files.filePath(QStringLiteral("eula.txt")));
    QVERIFY(eula.open(QIODevice::WriteOnly));
    eula.write("Orvelle agreement, test copy");
}

void ScreenReaderNamesTest::init()
{
    QSettings(settingsFilePath(), QSettings::NativeFormat).clear();
    const QStringList statements = {
        QStringLiteral("DELETE FROM collections_projects_map"), QStringLiteral("DELETE FROM projects"),
        QStringLiteral("DELETE FROM collections"),
        // Values that differ from every label, so that a field named by its value shows.
        QStringLiteral("INSERT INTO projects (project_id, filepath, filename, name, bpm, number_of_tracks, "
                       "sample_rate, artist, release_name, album, ISRC, UPC) VALUES (1, '/music/', "
                       "'Night Drive.logicx', 'Night Drive', 120, 8, 44100, 'The Owls', 'Night Drive', "
                       "'Nocturnes', 'GBAYE2600001', '0123456789012')"),
        QStringLiteral("INSERT INTO collections VALUES (1, 'Live')"),
        QStringLiteral("INSERT INTO collections_projects_map VALUES (1, 1)")};
    for (const QString& statement : statements)
        QVERIFY(exec(statement));
    QVERIFY(CatalogueProbe::execOnRootPaths(QStringLiteral("DELETE FROM root_project_search_paths")));
    QVERIFY(CatalogueProbe::execOnRootPaths(
        QStringLiteral("INSERT INTO root_project_search_paths VALUES ('%1')").arg(m_files.path())));
    alerts->clear();
}

void ScreenReaderNamesTest::cleanup()
{
    QVERIFY(TaskPump::waitForIdle());
}

void ScreenReaderNamesTest::cleanupTestCase()
{
    QVERIFY(OrvelleTest::shutDownProcessMonitor());
}

void ScreenReaderNamesTest::everyVisibleControlIsNamedForWhatItIs_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("variant");

    QTest::newRow("main window, a project selected") << "main" << 0;
    const char* const pages[] = {"General", "Monitor", "Columns", "Status", "Advanced"};
    for (int page = 0; page < 5; ++page)
        QTest::addRow("preferences, %s page", pages[page]) << "preferences" << page;
    QTest::newRow("release details, not released") << "release" << 0;
    QTest::newRow("release details, publicly released") << "release" << 1;
    QTest::newRow("project recovery") << "recover" << 0;
    QTest::newRow("filter dialog, add") << "add filter" << 0;
    QTest::newRow("filter dialog, rename") << "rename filter" << 0;
    QTest::newRow("filter dialog, remove") << "remove filter" << 0;
    // Last: the wizard stops the project monitor, as it does at first start.
    QTest::newRow("set-up wizard, agreement") << "wizard" << 0;
    QTest::newRow("set-up wizard, folders") << "wizard" << 1;
}

// Release Details had 49 unnamed controls, Preferences unnamed lists and page buttons read as check
// boxes, the status combos were read by their current label and the search field's buttons had no
// name at all.
void ScreenReaderNamesTest::everyVisibleControlIsNamedForWhatItIs()
{
    QFETCH(QString, window);
    QFETCH(int, variant);

    const QSharedPointer<QWidget> shown = openWindow(window, variant);
    QVERIFY(shown);
    // Something to check: a window whose tree a screen reader cannot walk would pass unseen.
    QVERIFY(controlCount(QAccessible::queryAccessibleInterface(shown.data())) >= 2);
    const QStringList faults = screenReaderFaults(shown.data());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    QCOMPARE(alerts->count(), 0);
}

QSharedPointer<QWidget> ScreenReaderNamesTest::openWindow(const QString& window, int variant)
{
    if (window == QLatin1String("main")) {
        QSharedPointer<MainWindow> main = OrvelleTest::WindowUse::open();
        if (!main || !OrvelleTest::WindowUse::clickRow(*main, 0, QStringLiteral("Night Drive")))
            return {};
        return main;
    }
    if (window == QLatin1String("preferences"))
        return openPreferences(variant);
    if (window == QLatin1String("release"))
        return openReleaseDetails(variant == 1);
    if (window == QLatin1String("recover")) {
        QSharedPointer<Vorn::RecoverDialog> dialog = Vorn::RecoverDialog::create();
        dialog->show();
        return QTest::qWaitForWindowExposed(dialog.data()) ? dialog : nullptr;
    }
    if (window == QLatin1String("wizard"))
        return openWizard(variant);
    return openFilterDialog(window);
}

QSharedPointer<QWidget> ScreenReaderNamesTest::openPreferences(int page)
{
    QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(&m_builder);
    dialog->show();
    dialog->selectTab(page);
    auto* folders = widget<QListView>(*dialog, "monitoredPathsList");
    auto* labels = widget<QListView>(*dialog, "statusLabelsList");
    const bool loaded = TaskPump::waitUntil([folders, labels] {
        return folders->isEnabled() && labels->model() && labels->model()->rowCount() > 0;
    });
    return loaded ? dialog : nullptr;
}

QSharedPointer<QWidget> ScreenReaderNamesTest::openReleaseDetails(bool publiclyReleased)
{
    if (publiclyReleased &&
        !exec(QStringLiteral("UPDATE projects SET publicly_released=1, release_date=1781568000")))
        return {};
    QSharedPointer<ReleaseDialog> dialog = ReleaseDialog::create(1);
    dialog->show();
    const bool loaded = TaskPump::waitUntil([&dialog] { return dialog->doneButton->isEnabled(); });
    return loaded ? dialog : nullptr;
}

QSharedPointer<QWidget> ScreenReaderNamesTest::openWizard(int page)
{
    const QString eula = m_files.filePath(QStringLiteral("eula.txt"));
    QSharedPointer<Wizard> wizard = Wizard::create([eula] { return eula; });
    wizard->show();
    if (page == 0)
        return wizard;
    QTest::mouseClick(widget<QPushButton>(*wizard, "nextButton"), Qt::LeftButton);
    auto* list = widget<QListView>(*wizard, "monitoredPathsList");
    const bool loaded = wizard->currentTab() == WizardTab::Monitor &&
                        TaskPump::waitUntil([list] { return list->isEnabled(); });
    return loaded ? wizard : nullptr;
}

QSharedPointer<QWidget> ScreenReaderNamesTest::openFilterDialog(const QString& window)
{
    QSharedPointer<QWidget> dialog;
    if (window == QLatin1String("add filter"))
        dialog = AddFilterForm::create(FilterType::COLLECTIONS, QString(), AddFilterForm::EditType::ADD, -1);
    else if (window == QLatin1String("rename filter"))
        dialog = AddFilterForm::create(FilterType::COLLECTIONS, QStringLiteral("Live"),
                                       AddFilterForm::EditType::RENAME, 1);
    else
        dialog = RemoveFilter::create(FilterType::COLLECTIONS, 1, QStringLiteral("Live"));
    dialog->show();
    if (window == QLatin1String("remove filter")) {
        // The list of the projects that use the entry shows once they are counted.
        auto* list = widget<QListView>(*dialog, "listView");
        if (!TaskPump::waitUntil(
                [list] { return list->isVisible() && list->model() && list->model()->rowCount() == 1; }))
            return {};
    }
    return QTest::qWaitForWindowExposed(dialog.data()) ? dialog : nullptr;
}

ORVELLE_LAPTOP_TEST_MAIN(ScreenReaderNamesTest)
#include "tst_screenreadernames.moc"
