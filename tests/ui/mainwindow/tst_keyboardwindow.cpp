// The main window as start-up builds it (MainWindow::create() over the real sidebar model, details
// controller, task queue and catalogue), on a 1,366 x 768 laptop screen, used by someone who does not
// use a mouse or does not see the screen: Tab and Shift+Tab through the window and its dialogs (the
// preferences, the set-up wizard as start-up runs it, the filter and release dialogs), the arrows in
// the sidebar and the lists, Return and Escape, the menu key, the rating from the keyboard and as a
// screen reader reads it; and the long names and clicks a laptop user meets: long names in the
// sidebar and in tooltips, a click on the progress groove, the window's minimum width.

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

#include "app/setupwizardrun.h"
#include "core/settings.h"
#include "database/querybuilder.h"
#include "monitor/projectmonitor.h"
#include "support/catalogueprobe.h"
#include "support/laptopscreen.h"
#include "support/laptopwindowfixture.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/whenshown.h"
#include "support/windowuse.h"
#include "ui/dialogs/addfilterform.h"
#include "ui/dialogs/preferencesdialog.h"
#include "ui/dialogs/releasedialog.h"
#include "ui/dialogs/removefilter.h"
#include "ui/dialogs/wizard.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/mainwindow/stareditor.h"
#include "ui/widgets/filtertype.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;
using OrvelleTest::whenShown;
using OrvelleTest::WindowUse::shownName;
using OrvelleTest::WindowUse::table;
using OrvelleTest::WindowUse::widget;

namespace {

// Every wait on the window or the catalogue in this test uses the shared WindowUse timeout.
constexpr int windowWaitMs = OrvelleTest::WindowUse::waitMs;

// In id order, which is the table's order while no column sorts it.
const QStringList projectNames = {QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Cello"),
                                  QStringLiteral("Delta")};

// Reads one value from the test catalogue through the probe; a short name for the many checks
// below.
QVariant value(const QString& sql)
{
    return CatalogueProbe::value(sql);
}

// Runs one statement on the test catalogue and returns the probe's result.
bool exec(const QString& sql)
{
    return CatalogueProbe::exec(sql);
}

// The projects above, Bravo with two stars, all tagged "#live"; no other names of the user's.
QStringList catalogueStatements()
{
    // Tag 1 is the only tag, and each project gets a row in project_tag_map for it.
    QStringList statements = {QStringLiteral("INSERT INTO tags VALUES (1, '#live')")};
    // Project ids are i + 1, so Alpha is 1 and Bravo 2, the one project whose star rating is not
    // 0.
    for (int i = 0; i < projectNames.size(); ++i) {
        statements << QStringLiteral("INSERT INTO projects (project_id, filepath, filename, name, bpm, "
                                     "song_signature_numerator, song_signature_denominator, song_key, "
                                     "number_of_tracks, sample_rate, star_rating) VALUES (%1, '/music/', "
                                     "'%2.logicx', '%2', 90, 4, 4, 'Cmajor', 8, 44100, %3)")
                          .arg(QString::number(i + 1), projectNames.at(i), QString::number(i == 1 ? 2 : 0));
        statements
            << QStringLiteral("INSERT INTO project_tag_map VALUES (%1, 1)").arg(QString::number(i + 1));
    }
    return statements;
}

// The application's focus widget, which is null while no window of the application has the focus.
QWidget* focused()
{
    return QApplication::focusWidget();
}

QString focusedName()
{
    // Object name of the focused widget, or "(none)", so a missing focus still reads clearly in a
    // failed comparison.
    return focused() ? focused()->objectName() : QStringLiteral("(none)");
}

// The controls that Tab (or Shift+Tab) reaches from the focused one, in order, until it comes back;
// stops after `limit` keys when it never does.
QStringList tabWalk(bool forward, int limit = 40)
{
    // The starting control itself is not listed: the walk ends on reaching it again, so a chain of
    // one control gives an empty list.
    const QWidget* start = focused();
    QStringList walked;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(focused(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
        if (focused() == start)
            return walked;
        walked << focusedName();
    }
    // Marks a walk that never returned, so the comparison fails while still showing the controls
    // reached.
    walked << QStringLiteral("(never came back)");
    return walked;
}

// Where the focus is once a dialog over another has closed. The window manager then gives the
// focus back to the dialog below; the headless screen has none, so the test does.
QString focusedAfterDialogs()
{
    // Only when nothing has the focus is the active modal window activated and the focus awaited;
    // otherwise the current focus is kept.
    if (!focused()) {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->activateWindow();
        // Nothing focused by then shows in the name returned.
        (void)QTest::qWaitFor([] { return focused() != nullptr; }, windowWaitMs);
    }
    return focusedName();
}

// Presses a key where the focus is.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Repairs a lost focus first, so a key pressed just after a dialog closed reaches the dialog
    // below; if nothing is focused even then, the key is dropped.
    focusedAfterDialogs();
    if (focused())
        QTest::keyClick(focused(), key, modifiers);
}

// The preferences opened with their key over `window`, once both their lists are in; `step` drives
// them and returns whether it closed them itself (they are closed otherwise). False when they
// never showed or did not load.
bool withPreferences(const std::function<bool(PreferencesDialog*)>& step)
{
    bool loaded = false;
    // The handler runs when the dialog shows: it waits for the dialog to be active and for both
    // lists to be enabled before `step` drives it.
    whenShown<PreferencesDialog>([&](PreferencesDialog* dialog) {
        auto* folders = dialog->findChild<QListView*>(QStringLiteral("monitoredPathsList"));
        auto* labels = dialog->findChild<QListView*>(QStringLiteral("statusLabelsList"));
        loaded = QTest::qWaitForWindowActive(dialog) &&
                 TaskPump::waitUntil([&] { return folders->isEnabled() && labels->isEnabled(); });
        // `step` runs only once the dialog has loaded, and its result goes back to whenShown.
        return loaded && step(dialog);
    });
    // Ctrl+, as on the desktops.
    press(Qt::Key_Comma, Qt::ControlModifier);
    return loaded;
}

// Answers the next message box from the keyboard: Escape for NoButton, else Space on `answer`;
// its text goes to `asked`, which must outlive the box.
void answerNextMessageBox(QMessageBox::StandardButton answer, QString* asked)
{
    // `answer` and `asked` are captured by value, so only the string that `asked` points to has to
    // stay alive until the box shows.
    whenShown<QMessageBox>([answer, asked](QMessageBox* box) {
        *asked = box->text();
        if (!QTest::qWaitForWindowActive(box))
            return false;
        if (answer == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::keyClick(box->button(answer), Qt::Key_Space);
        return true;
    });
}

QModelIndex sidebarEntry(QTreeView* tree, FilterType folder, int row)
{
    // An entry is a child of the folder row whose number is its FilterType value.
    return tree->model()->index(row, 0, tree->model()->index(int(folder), 0));
}

void clickSidebar(QTreeView* tree, const QModelIndex& index)
{
    // Scrolling first puts the row inside the viewport, so the click at its visual centre lands on
    // it.
    tree->scrollTo(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
}

} // namespace

class KeyboardWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void tabWalksEveryControlWithoutMovingSelectionOrFilter_data();
    void tabWalksEveryControlWithoutMovingSelectionOrFilter();
    void arrowsInTheSidebarShowTheEntryTheyReach();
    void ratingIsSetFromTheKeyboardAndReadAsStars_data();
    void ratingIsSetFromTheKeyboardAndReadAsStars();
    void longSidebarNameKeepsTheWindowWithinTheScreen_data();
    void longSidebarNameKeepsTheWindowWithinTheScreen();
    void longNameTooltipWrapsWithinTheScreen();
    void clickOnTheProgressGrooveSetsTheValueClicked();
    void selectingAProjectKeepsTheMinimumWidth();
    void nameThatFitsIsShownWhole();
    void sidebarButtonsSayWhatTheyAddAndRemove_data();
    void sidebarButtonsSayWhatTheyAddAndRemove();
    void windowOpensOnTheTableAndEscapeEmptiesTheSearch();
    void hidingAPaneTakesTheFocusOutOfIt_data();
    void hidingAPaneTakesTheFocusOutOfIt();
    void menuKeyInTheTableFilesTheRowTheKeysStandOn();
    void preferencesTabChainRunsThroughThePageShown_data();
    void preferencesTabChainRunsThroughThePageShown();
    void removeAndRenameActOnTheRowTheKeysChose_data();
    void removeAndRenameActOnTheRowTheKeysChose();
    void escapeOnPreferencesKeepsAColumnChange();
    void returnInPreferencesPressesNoButtonItHasNotFocused_data();
    void returnInPreferencesPressesNoButtonItHasNotFocused();
    void returnPressesTheSafeOrTheForwardButton_data();
    void returnPressesTheSafeOrTheForwardButton();
    // Last: the wizard stops the project monitor, as it does at first start.
    void wizardGoesForwardByKeysAndAsksBeforeQuitting();

private:
    // Each test opens its own main window through the laptop fixture.
    static QSharedPointer<MainWindow> openWindow() { return OrvelleTest::LaptopWindowFixture::openWindow(); }
    static bool clickRow(MainWindow& window, int row)
    {
        // The helper gets the name that row's project must show, taken from projectNames in id
        // order.
        return OrvelleTest::WindowUse::clickRow(window, row, projectNames.at(row));
    }

    // setUpCase runs once for the case, setUpTest runs before each test with the catalogue rows
    // above, and tearDownCase undoes the case.
    OrvelleTest::LaptopWindowFixture fixture;
};

void KeyboardWindowTest::initTestCase()
{
    QVERIFY(fixture.setUpCase());
}

void KeyboardWindowTest::init()
{
    QVERIFY(fixture.setUpTest(catalogueStatements()));
}

void KeyboardWindowTest::cleanup()
{
    // Each test must end with the task queue idle and no alert raised; the monitored root paths,
    // which some tests insert, are cleared in their own database.
    QVERIFY(TaskPump::waitForIdle());
    QVERIFY(CatalogueProbe::execOnRootPaths(QStringLiteral("DELETE FROM root_project_search_paths")));
    QCOMPARE(fixture.alertTitles(), QStringList());
}

void KeyboardWindowTest::cleanupTestCase()
{
    QVERIFY(fixture.tearDownCase());
}

void KeyboardWindowTest::tabWalksEveryControlWithoutMovingSelectionOrFilter_data()
{
    QTest::addColumn<bool>("selectProject");
    QTest::addColumn<bool>("filterByTag");

    // Tab entered the sidebar and walked its entries, filtering by each; in the table it walked the
    // cells, then the rows, showing each project; the details pane was out of reach.
    QTest::newRow("project selected, tag filter") << true << true;
    // With no sidebar entry chosen, the add and remove buttons are not in the chain.
    QTest::newRow("project selected, all projects") << true << false;
    // Taking the focus made the first row current, and the pane showed its project unselected.
    QTest::newRow("nothing selected") << false << false;
}

void KeyboardWindowTest::tabWalksEveryControlWithoutMovingSelectionOrFilter()
{
    QFETCH(bool, selectProject);
    QFETCH(bool, filterByTag);

    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    if (filterByTag) {
        // Expanding the tags folder gives its first entry, #live, a visual rectangle to click.
        tree->expand(tree->model()->index(int(FilterType::TAGS), 0));
        clickSidebar(tree, sidebarEntry(tree, FilterType::TAGS, 0));
        // The status line confirms the filter before the state is recorded.
        QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QStringLiteral("Tag '#live' (4 found)"),
                                  windowWaitMs);
    }
    if (selectProject)
        QVERIFY(clickRow(*window, 1));
    QVERIFY(TaskPump::waitForIdle());
    // The status, the selected project, the table and sidebar selections and the stored values are
    // recorded here, so the walks below can be shown to change none of them.
    const QString status = window->statusText();
    const qint64 project = window->selectedProject();
    const QModelIndexList rows = table(*window)->selectionModel()->selectedRows();
    const QModelIndexList treeSelected = tree->selectionModel()->selectedIndexes();
    // One value that joins every project's notes, rating and progress, with '-' for no progress,
    // so any stored change shows as a difference.
    const QVariant stored = value(QStringLiteral("SELECT group_concat(notes || star_rating || "
                                                 "ifnull(progress, '-'), '|') FROM projects"));

    // The walk starts at the search field, entered as Tab would enter it.
    widget<QLineEdit>(*window, "searchEdit")->setFocus(Qt::TabFocusReason);
    QCOMPARE(focusedName(), QStringLiteral("searchEdit"));
    const QStringList forward = tabWalk(true);
    // The chain Tab must take from the search field back to it.
    QStringList expected = {"filterTreeView"};
    if (filterByTag)
        expected << "addFilterButton"
                 << "removeFilterButton";
    expected << "projectsTableView";
    // The details pane's controls are reached only while a project is selected.
    if (selectProject)
        expected << "projectStarEditWidget"
                 << "openProjectButton_2"
                 << "releaseButton"
                 << "projectProgressSlider"
                 << "arrangementCombo"
                 << "lyricsCombo"
                 << "recordingCombo"
                 << "mixMasterCombo"
                 << "notesEdit";
    // The two pane toggles follow in every case.
    expected << "sidebarToggleButton"
             << "projectInfoToggle";
    // Nothing to open without a project.
    if (selectProject)
        expected << "openProjectButton";
    QCOMPARE(forward, expected);

    // The backward walk, reversed, must give the same chain.
    QStringList backward = tabWalk(false);
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, expected);

    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(window->statusText(), status);
    QCOMPARE(window->selectedProject(), project);
    QCOMPARE(table(*window)->selectionModel()->selectedRows(), rows);
    QCOMPARE(tree->selectionModel()->selectedIndexes(), treeSelected);
    // Only a selected project is shown in the details pane; without one the shown name is empty.
    QCOMPARE(shownName(*window), selectProject ? projectNames.at(1) : QString());
    QCOMPARE(value(QStringLiteral("SELECT group_concat(notes || star_rating || ifnull(progress, '-'), '|') "
                                  "FROM projects")),
             stored);
}

// The keys moved the highlighted entry while the table went on showing the filter clicked before,
// and the + and - buttons stayed as that filter had left them.
void KeyboardWindowTest::arrowsInTheSidebarShowTheEntryTheyReach()
{
    // A second tag, on no project, gives Down a second entry to reach.
    QVERIFY(exec(QStringLiteral("INSERT INTO tags VALUES (2, '#studio')")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    tree->expand(tree->model()->index(int(FilterType::TAGS), 0));
    // Clicking All Projects first shows the table unfiltered and leaves the add button disabled.
    clickSidebar(tree, tree->model()->index(int(FilterType::ALL), 0));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QStringLiteral("All Projects (4 found)"), windowWaitMs);
    QVERIFY(!widget<QToolButton>(*window, "addFilterButton")->isEnabled());

    tree->setFocus(Qt::TabFocusReason);
    // Setting the current index moves the highlight without a click, so the filter does not change
    // until an arrow moves it.
    tree->setCurrentIndex(tree->model()->index(int(FilterType::TAGS), 0));
    // Down from the expanded folder reaches its first entry, #live.
    QTest::keyClick(tree, Qt::Key_Down);
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QStringLiteral("Tag '#live' (4 found)"), windowWaitMs);
    QVERIFY(widget<QToolButton>(*window, "addFilterButton")->isEnabled());
    QTest::keyClick(tree, Qt::Key_Down);
    // #studio is on no project, so the count drops to 0.
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QStringLiteral("Tag '#studio' (0 found)"), windowWaitMs);
}

void KeyboardWindowTest::ratingIsSetFromTheKeyboardAndReadAsStars_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("stars");

    // Bravo has two stars. The stars took no focus and no key.
    QTest::newRow("right adds one") << "R" << 3;
    QTest::newRow("up adds one") << "U" << 3;
    QTest::newRow("left takes one away") << "L" << 1;
    QTest::newRow("a digit sets that many") << "4" << 4;
    QTest::newRow("zero clears") << "0" << 0;
    QTest::newRow("end gives all") << "E" << 5;
    QTest::newRow("home gives none") << "H" << 0;
    // 5, then two Rights that stay at the top.
    QTest::newRow("no more than five") << "5RR" << 5;
    QTest::newRow("no fewer than none") << "LLLL" << 0;
    // 9 is past the range, so Bravo keeps its two stars.
    QTest::newRow("a digit past five changes nothing") << "9" << 2;
}

void KeyboardWindowTest::ratingIsSetFromTheKeyboardAndReadAsStars()
{
    QFETCH(QString, keys);
    QFETCH(int, stars);

    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 1));
    QVERIFY(TaskPump::waitForIdle());
    // The table takes the focus, and Tab moves it to the first control of the details pane.
    table(*window)->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(focused(), Qt::Key_Tab);
    // Null when Tab landed elsewhere, in which case the focused widget's name is printed.
    auto* editor = qobject_cast<StarEditor*>(focused());
    QVERIFY2(editor, qPrintable(focusedName()));

    // A screen reader sees the editor as a focusable slider whose value text counts stars out of
    // five.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(editor);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Slider);
    QVERIFY(accessible->state().focusable);
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("2 of 5 stars"));

    const QHash<QChar, Qt::Key> named = {{'R', Qt::Key_Right},
                                         {'L', Qt::Key_Left},
                                         {'U', Qt::Key_Up},
                                         {'E', Qt::Key_End},
                                         {'H', Qt::Key_Home}};
    // Named keys are clicked as keys; any other character is typed as text.
    for (const QChar key : keys) {
        if (named.contains(key))
            QTest::keyClick(editor, named.value(key));
        else
            QTest::keyClicks(editor, QString(key));
    }
    QVERIFY(TaskPump::waitForIdle());
    // The rating reaches the catalogue for project 2, Bravo, and the accessible value and text
    // agree with it.
    QCOMPARE(value(QStringLiteral("SELECT star_rating FROM projects WHERE project_id=2")).toInt(), stars);
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("%1 of 5 stars").arg(stars));
    QCOMPARE(accessible->valueInterface()->currentValue().toInt(), stars);
    QCOMPARE(accessible->valueInterface()->maximumValue().toInt(), 5);

    // A screen reader may set the value itself.
    accessible->valueInterface()->setCurrentValue(1);
    // A value set through the accessible interface is stored asynchronously, so the comparison
    // retries.
    QTRY_COMPARE_WITH_TIMEOUT(
        value(QStringLiteral("SELECT star_rating FROM projects WHERE project_id=2")).toInt(), 1,
        windowWaitMs);
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("1 of 5 stars"));
}

void KeyboardWindowTest::longSidebarNameKeepsTheWindowWithinTheScreen_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("insert");

    // The status line showed the whole name: the window's minimum width became 2,023-2,157 px.
    QTest::newRow("collection") << int(FilterType::COLLECTIONS) << "INSERT INTO collections VALUES (7, '%1')";
    QTest::newRow("genre") << int(FilterType::GENRES) << "INSERT INTO genres VALUES (7, '%1', NULL)";
    QTest::newRow("tag") << int(FilterType::TAGS) << "INSERT INTO tags VALUES (7, '#%1')";
    QTest::newRow("saved search") << int(FilterType::SAVED_SEARCH)
                                  << "INSERT INTO saved_searches VALUES (7, '%1')";
}

void KeyboardWindowTest::longSidebarNameKeepsTheWindowWithinTheScreen()
{
    QFETCH(int, folder);
    QFETCH(QString, insert);

    // 5 + 295 = 300 characters, far wider than the screen.
    const QString longName = QStringLiteral("Long ") + QString(295, QLatin1Char('n'));
    QVERIFY(exec(insert.arg(longName)));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    // Even when maximized, the window must fit within the screen's available width.
    window->showMaximized();
    const QRect screen = window->screen()->availableGeometry();
    QTRY_VERIFY_WITH_TIMEOUT(window->width() <= screen.width(), windowWaitMs);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    const QModelIndex folderIndex = tree->model()->index(folder, 0);
    tree->expand(folderIndex);
    QModelIndex entry;
    // Finds the row by the start of the name; the last matching row is kept.
    for (int row = 0; row < tree->model()->rowCount(folderIndex); ++row) {
        if (tree->model()->index(row, 0, folderIndex).data().toString().contains(QStringLiteral("Long nnn")))
            entry = tree->model()->index(row, 0, folderIndex);
    }
    QVERIFY(entry.isValid());
    clickSidebar(tree, entry);
    // The status line names the entry once the filter is applied.
    QTRY_VERIFY_WITH_TIMEOUT(window->statusText().contains(QStringLiteral("Long nnn")), windowWaitMs);
    QVERIFY(TaskPump::waitForIdle());
    // Lets pending layout events settle before the size hints are read.
    QCoreApplication::processEvents();

    // The minimum width and the frame must both fit the available width; a failure prints the
    // width found.
    QVERIFY2(window->minimumSizeHint().width() <= screen.width(),
             qPrintable(QString::number(window->minimumSizeHint().width())));
    QVERIFY2(window->frameGeometry().width() <= screen.width(),
             qPrintable(QString::number(window->frameGeometry().width())));
    QVERIFY(window->isMaximized());
    // Cut in the middle, as the sidebar and the menus cut it; the count stays in view.
    QVERIFY(window->statusText().contains(QChar(0x2026)));
    // The count at the end of the status text stays whole.
    QVERIFY(window->statusText().endsWith(QStringLiteral("found)")));
    // The label's own text is checked too, not just what statusText returns.
    auto* status = widget<QLabel>(*window, "statusLabel");
    QVERIFY(status->text().endsWith(QStringLiteral("found)")));
}

// A 300-character tag's tooltip was one line 1,850 px wide, cut at the screen's edge.
void KeyboardWindowTest::longNameTooltipWrapsWithinTheScreen()
{
    // 1 + 150 + 5 + 150 = 306 characters, whose only spaces are the two around "and" in the
    // middle.
    const QString longTag = QStringLiteral("#") + QString(150, QLatin1Char('x')) + QStringLiteral(" and ") +
                            QString(150, QLatin1Char('y'));
    QVERIFY(exec(QStringLiteral("INSERT INTO tags VALUES (2, '%1')").arg(longTag)));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    // Each tag has an action in the window's tag menu, and this test compares that action's
    // tooltip with the full name.
    auto* tags = widget<QMenu>(*window, "tagMenu");
    QAction* entry = nullptr;
    for (QAction* action : tags->actions()) {
        if (action->text().startsWith(QStringLiteral("#xxx")))
            entry = action;
    }
    QVERIFY(entry);
    const QRect screen = window->screen()->availableGeometry();
    // Shown at the screen's centre, so only the tooltip's width decides whether it fits.
    QToolTip::showText(screen.center(), entry->toolTip(), window.data());
    QWidget* tip = nullptr;
    // Retries until a visible QTipLabel top-level widget appears; the lambda gives null until
    // then.
    QTRY_VERIFY_WITH_TIMEOUT((tip =
                                  [] {
                                      for (QWidget* top : QApplication::topLevelWidgets())
                                          if (top->inherits("QTipLabel") && top->isVisible())
                                              return top;
                                      return static_cast<QWidget*>(nullptr);
                                  }()),
                             windowWaitMs);
    // The tooltip must be at most half the screen wide and lie wholly inside it; a failure prints
    // the width.
    QVERIFY2(tip->width() <= screen.width() / 2, qPrintable(QString::number(tip->width())));
    QVERIFY(screen.contains(tip->geometry()));
    // Every character of the name is in it.
    QCOMPARE(qobject_cast<QLabel*>(tip)->text().remove(QLatin1Char('\n')), longTag);
    QToolTip::hideText();
}

// The groove moved the handle by its page step: a click at 77 % set 1 %.
void KeyboardWindowTest::clickOnTheProgressGrooveSetsTheValueClicked()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 1));
    QVERIFY(TaskPump::waitForIdle());
    auto* slider = widget<QSlider>(*window, "projectProgressSlider");
    // Filled from the slider's own orientation, range and position, so the style computes its
    // groove and handle rectangles.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    const QRect groove =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // The handle's centre for the value 77 is half a handle in, plus 77 % of the groove less one
    // handle; for a 200 px groove and a 20 px handle that is 10 + 139 px.
    const int x = groove.x() + handle.width() / 2 +
                  QStyle::sliderPositionFromValue(0, 100, 77, groove.width() - handle.width());
    // The click must miss the handle, where a press would grab the handle instead of clicking the
    // groove.
    QVERIFY(!handle.contains(QPoint(x, groove.center().y())));

    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, groove.center().y()));
    QCOMPARE(slider->value(), 77);
    // Progress is stored as a fraction, so it is scaled to a percentage and rounded before the
    // comparison.
    QTRY_COMPARE_WITH_TIMEOUT(qRound(value(QStringLiteral("SELECT progress * 100 FROM projects WHERE "
                                                          "project_id=2"))
                                         .toDouble()),
                              77, windowWaitMs);
    QCOMPARE(widget<QLabel>(*window, "projectProgressLabel")->text(), QStringLiteral("Progress: 77%"));
}

// 344 px with no project shown, 920 px once one was: a window beside another on the screen was
// pushed wider when a row was clicked.
void KeyboardWindowTest::selectingAProjectKeepsTheMinimumWidth()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QCoreApplication::processEvents();
    // The minimum width with nothing selected, read after pending layouts ran.
    const int before = window->minimumSizeHint().width();
    QVERIFY(clickRow(*window, 1));
    QVERIFY(TaskPump::waitForIdle());
    QCoreApplication::processEvents();
    const int after = window->minimumSizeHint().width();
    // Once a project is selected, the minimum width must fit in half the screen and be no larger
    // than before.
    const int halfScreen = window->screen()->availableGeometry().width() / 2;
    QVERIFY2(after <= halfScreen, qPrintable(QStringLiteral("%1 px").arg(QString::number(after))));
    QVERIFY2(
        after - before <= 0,
        qPrintable(QStringLiteral("%1 px, then %2 px").arg(QString::number(before), QString::number(after))));
}

// "Glitter Balloons Extended Mix" was cut with half the pane free beside it.
void KeyboardWindowTest::nameThatFitsIsShownWhole()
{
    const QString name = QStringLiteral("Glitter Balloons Extended Mix (Live)");
    // Renames project 3, Cello, shown at row 2.
    QVERIFY(exec(QStringLiteral("UPDATE projects SET name='%1' WHERE project_id=3").arg(name)));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    // The row is clicked with the whole name given as the name to expect.
    QVERIFY(OrvelleTest::WindowUse::clickRow(*window, 2, name));
}

void KeyboardWindowTest::sidebarButtonsSayWhatTheyAddAndRemove_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("add");
    QTest::addColumn<QString>("remove");
    QTest::addColumn<bool>("removable");

    // Both said "Add an entry to the selected folder" and "Remove the selected entry", whatever
    // was selected.
    QTest::newRow("tag") << int(FilterType::TAGS) << "#live"
                         << "Add Tag"
                         << "Remove Tag '#live'" << true;
    // The folder itself: Remove names only the kind of entry and stays disabled.
    QTest::newRow("tags folder") << int(FilterType::TAGS) << ""
                                 << "Add Tag"
                                 << "Remove Tag" << false;
    // The buttons are off for a status, and offered "Remove Lyrics Status 'Needs Lyrics'".
    QTest::newRow("status") << int(FilterType::LYRICS_STATUS) << "Needs Lyrics"
                            << "Status labels are added in Preferences, on the Status page"
                            << "Status labels are removed in Preferences, on the Status page" << false;
    // The saved search folder holds no entry here, so only the folder is clicked.
    QTest::newRow("saved search") << int(FilterType::SAVED_SEARCH) << ""
                                  << "Save Search"
                                  << "Remove Saved Search" << false;
}

void KeyboardWindowTest::sidebarButtonsSayWhatTheyAddAndRemove()
{
    QFETCH(int, folder);
    QFETCH(QString, entry);
    QFETCH(QString, add);
    QFETCH(QString, remove);
    QFETCH(bool, removable);

    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    const QModelIndex folderIndex = tree->model()->index(folder, 0);
    tree->expand(folderIndex);
    QModelIndex clicked = folderIndex;
    // Looks for the named entry; with no name, or no match, the folder stays the one to click.
    for (int row = 0; row < tree->model()->rowCount(folderIndex); ++row) {
        if (tree->model()->index(row, 0, folderIndex).data().toString() == entry)
            clicked = tree->model()->index(row, 0, folderIndex);
    }
    // Confirms the entry was found exactly when one was named.
    QCOMPARE(clicked != folderIndex, !entry.isEmpty());
    clickSidebar(tree, clicked);
    // The tooltips change once the click has been handled, so the comparison retries.
    QTRY_COMPARE_WITH_TIMEOUT(widget<QToolButton>(*window, "addFilterButton")->toolTip(), add, windowWaitMs);
    QCOMPARE(widget<QToolButton>(*window, "removeFilterButton")->toolTip(), remove);
    // A folder was offered for removal, and Remove then did nothing.
    QCOMPARE(widget<QToolButton>(*window, "removeFilterButton")->isEnabled(), removable);
}

// The focus sat on the "Filter sidebar" toggle, so Space hid the sidebar; Escape in the search field
// left the search standing.
void KeyboardWindowTest::windowOpensOnTheTableAndEscapeEmptiesTheSearch()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    // The window opens with the focus on the project table.
    QCOMPARE(focusedName(), QStringLiteral("projectsTableView"));
    // Nothing acts on a project before one is chosen.
    QVERIFY(!widget<QToolButton>(*window, "openProjectButton")->isEnabled());
    QVERIFY(!widget<QAction>(*window, "openAction")->isEnabled());

    // Ctrl+F moves the focus to the search field.
    press(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(focusedName(), QStringLiteral("searchEdit"));
    QTest::keyClicks(focused(), QStringLiteral("Bravo"));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QStringLiteral("All Projects matching 'Bravo' (1 found)"),
                              windowWaitMs);
    // Escape clears the search, the table goes back to all four projects, and the focus stays in
    // the field.
    press(Qt::Key_Escape);
    QCOMPARE(widget<QLineEdit>(*window, "searchEdit")->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QStringLiteral("All Projects (4 found)"), windowWaitMs);
    QCOMPARE(focusedName(), QStringLiteral("searchEdit"));
}

void KeyboardWindowTest::hidingAPaneTakesTheFocusOutOfIt_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("paneControls");

    // Ctrl+[ left the focus in the hidden tree, and Tab still went through both hidden panes.
    QTest::newRow("sidebar") << "filterTreeView" << int(Qt::Key_BracketLeft)
                             << QStringList{"filterTreeView", "addFilterButton", "removeFilterButton"};
    // Ctrl+D hides the details pane as Ctrl+[ hides the sidebar; the same key shows the pane
    // again.
    QTest::newRow("details") << "notesEdit" << int(Qt::Key_D)
                             << QStringList{"projectStarEditWidget", "releaseButton", "notesEdit",
                                            "arrangementCombo"};
}

void KeyboardWindowTest::hidingAPaneTakesTheFocusOutOfIt()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(QStringList, paneControls);

    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 1));
    QVERIFY(TaskPump::waitForIdle());
    // The focus starts inside the pane that is about to be hidden.
    widget<QWidget>(*window, control.toLatin1().constData())->setFocus(Qt::TabFocusReason);
    press(Qt::Key(key), Qt::ControlModifier);
    // Hiding the pane moves the focus to the project table.
    QCOMPARE(focusedName(), QStringLiteral("projectsTableView"));
    const QStringList walked = tabWalk(true);
    for (const QString& hidden : paneControls)
        QVERIFY2(!walked.contains(hidden), qPrintable(walked.join(QLatin1Char(' '))));

    // Shown again, it is in the walk again.
    press(Qt::Key(key), Qt::ControlModifier);
    QVERIFY(tabWalk(true).contains(control));
}

// After Tab into the table (its first row current, not selected), Add Tag and Set Genre in the
// context menu stored nothing and said nothing.
void KeyboardWindowTest::menuKeyInTheTableFilesTheRowTheKeysStandOn()
{
    QVERIFY(exec(QStringLiteral("INSERT INTO tags VALUES (2, '#studio')")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QTableView* view = table(*window);
    widget<QLineEdit>(*window, "searchEdit")->setFocus(Qt::TabFocusReason);
    // Search field, then sidebar, then table: with no filter chosen the sidebar buttons are
    // skipped.
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget*>(view));
    // Tab made the first row current without selecting it.
    QCOMPARE(view->currentIndex().row(), 0);
    QVERIFY(view->selectionModel()->selectedRows().isEmpty());

    QString tagMenuTitle;
    bool filingOffered = false;
    // Runs when the context menu shows: it records whether the Add Tag submenu is offered and
    // enabled, then picks a tag by keys.
    whenShown<QMenu>([&](QMenu* menu) {
        for (QAction* entry : menu->actions()) {
            if (entry->menu() && entry->text() == QLatin1String("Add &Tag")) {
                tagMenuTitle = entry->text();
                filingOffered = entry->isEnabled();
            }
        }
        // The mnemonic opens Add Tag on its first entry, "#live"; Down, then Return.
        QTest::keyClick(menu, Qt::Key_T);
        // The submenu is now the active popup; if the active popup is still the same menu, the
        // mnemonic did not open the submenu.
        QWidget* tags = QApplication::activePopupWidget();
        if (!tags || tags == menu)
            return false;
        // Down moves from #live to the second tag, #studio, which project 1 does not have.
        QTest::keyClick(tags, Qt::Key_Down);
        QTest::keyClick(tags, Qt::Key_Return);
        return true;
    });
    // A keyboard context-menu event at the current cell, as the menu key sends it.
    const QRect cell = view->visualRect(view->currentIndex());
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, cell.center(),
                              view->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(view->viewport(), &menuKey);
    QVERIFY(filingOffered);
    // Project 1, Alpha in row 0, is now tagged #studio.
    QTRY_COMPARE_WITH_TIMEOUT(
        value(QStringLiteral("SELECT count(*) FROM project_tag_map WHERE project_id=1 AND tag_id=2")).toInt(),
        1, windowWaitMs);
    // Filing from the keys also shows that project in the pane and enables Open.
    QTRY_COMPARE_WITH_TIMEOUT(shownName(*window), projectNames.at(0), windowWaitMs);
    QVERIFY(widget<QToolButton>(*window, "openProjectButton")->isEnabled());
}

void KeyboardWindowTest::preferencesTabChainRunsThroughThePageShown_data()
{
    QTest::addColumn<int>("arrows");
    QTest::addColumn<QString>("pageButton");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("chain");

    // Forward Tab walked the page buttons and stayed on the last; the page's controls were reached
    // only backwards. Arrows from the Monitor button, which has the focus when they open.
    QTest::newRow("general") << -1 << "generalTabButton"
                             << "generalTab" << QStringList();
    QTest::newRow("monitor") << 0 << "monitorTabButton"
                             << "monitorTab"
                             << QStringList{"monitoredPathsList", "addMonitoredPathButton",
                                            "removeMonitoredPathButton", "searchForProjectsButton",
                                            "genreFromDirCheck"};
    QTest::newRow("columns") << 1 << "columnsTabButton"
                             << "columnsTab" << QStringList{"fieldsListWidget"};
    QTest::newRow("status") << 2 << "statusTabButton"
                            << "statusTab"
                            << QStringList{"statusLabelsCombo", "statusLabelsList", "addStatusLabelButton",
                                           "removeStatusLabelButton", "renameStatusLabelButton"};
    QTest::newRow("advanced") << 3 << "advancedTabButton"
                              << "advancedTab" << QStringList{"logLevelCombo"};
}

void KeyboardWindowTest::preferencesTabChainRunsThroughThePageShown()
{
    QFETCH(int, arrows);
    QFETCH(QString, pageButton);
    QFETCH(QString, page);
    QFETCH(QStringList, chain);

    // Two monitored folders give the folder list rows to walk.
    QVERIFY(CatalogueProbe::execOnRootPaths(
        QStringLiteral("INSERT INTO root_project_search_paths VALUES ('/music/a'), ('/music/b')")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QString opening;
    QString shownPage;
    QStringList forward;
    QStringList backward;
    QVERIFY(withPreferences([&](PreferencesDialog* dialog) {
        // Which control has the focus when the dialog opens.
        opening = focusedName();
        for (int i = 0; i < std::abs(arrows); ++i)
            press(arrows < 0 ? Qt::Key_Left : Qt::Key_Right);
        // Goes on only when the arrows landed on the page's button and checked it.
        if (focusedName() != pageButton || !qobject_cast<QAbstractButton*>(focused())->isChecked())
            return false;
        // The tab widget's current page must be the one the checked button stands for.
        shownPage =
            dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->currentWidget()->objectName();
        forward = tabWalk(true);
        backward = tabWalk(false);
        // False leaves the closing to withPreferences.
        return false;
    }));
    QCOMPARE(opening, QStringLiteral("monitorTabButton"));
    QCOMPARE(shownPage, page);
    QCOMPARE(forward, chain);
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, chain);
}

void KeyboardWindowTest::removeAndRenameActOnTheRowTheKeysChose_data()
{
    QTest::addColumn<int>("arrows");
    QTest::addColumn<int>("tabsToButton");
    QTest::addColumn<QString>("button");

    // Selecting with the arrows, Space or Ctrl+Space left Remove and Rename disabled.
    QTest::newRow("remove a monitored folder") << 0 << 2 << "removeMonitoredPathButton";
    QTest::newRow("remove a status label") << 2 << 2 << "removeStatusLabelButton";
    QTest::newRow("rename a status label") << 2 << 3 << "renameStatusLabelButton";
}

void KeyboardWindowTest::removeAndRenameActOnTheRowTheKeysChose()
{
    QFETCH(int, arrows);
    QFETCH(int, tabsToButton);
    QFETCH(QString, button);

    QVERIFY(CatalogueProbe::execOnRootPaths(
        QStringLiteral("INSERT INTO root_project_search_paths VALUES ('/music/a'), ('/music/b')")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QString chosen;
    QString asked;
    QVERIFY(withPreferences([&](PreferencesDialog*) {
        for (int i = 0; i < arrows; ++i)
            press(Qt::Key_Right);
        // Into the list, down one row.
        press(Qt::Key_Tab);
        // On the Status page the label combo comes before the list, so one more Tab is needed.
        if (arrows > 0)
            press(Qt::Key_Tab);
        auto* list = qobject_cast<QListView*>(focused());
        if (!list)
            return false;
        press(Qt::Key_Down);
        // The text of the row Down moved to; each prompt below must name it.
        chosen = list->currentIndex().data().toString();
        for (int i = 0; i < tabsToButton; ++i)
            press(Qt::Key_Tab);
        if (focusedName() != button)
            return false;
        // Each button opens its own prompt: a message box answered with Escape, a removal dialog
        // whose prompt is read, or a form whose name field is read.
        if (button == QLatin1String("removeMonitoredPathButton")) {
            answerNextMessageBox(QMessageBox::NoButton, &asked);
        } else if (button == QLatin1String("removeStatusLabelButton")) {
            whenShown<RemoveFilter>([&asked](RemoveFilter* removal) {
                asked = removal->findChild<QLabel*>(QStringLiteral("promptLabel"))->text();
                return false;
            });
        } else {
            whenShown<AddFilterForm>([&asked](AddFilterForm* form) {
                asked = form->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->text();
                return false;
            });
        }
        // Space presses the focused button.
        press(Qt::Key_Space);
        return false;
    }));
    QVERIFY(!chosen.isEmpty());
    // The monitored-folder question names the folder, the removal prompt ends with the label, and
    // the rename form starts with the label's name.
    if (button == QLatin1String("removeMonitoredPathButton"))
        QCOMPARE(asked, QStringLiteral("Do you want Orvelle to stop monitoring projects in %1?").arg(chosen));
    else if (button == QLatin1String("removeStatusLabelButton"))
        QVERIFY2(asked.endsWith(QStringLiteral(" '%1'?").arg(chosen)), qPrintable(asked));
    else
        QCOMPARE(asked, chosen);
}

// Escape, the natural way out of a dialog without a Close button, dropped a column shown or hidden
// on the Table page; the window's close button kept it.
void KeyboardWindowTest::escapeOnPreferencesKeepsAColumnChange()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    // The column settings before the dialog opens.
    const QList<Vorn::Field> before = window->projectsQueryBuilder()->getFields();
    QString toggled;
    QVERIFY(withPreferences([&](PreferencesDialog*) {
        // Right moves from Monitor to the Columns page, and Tab moves into its field list.
        press(Qt::Key_Right);
        press(Qt::Key_Tab);
        auto* columns = qobject_cast<QListWidget*>(focused());
        if (!columns)
            return false;
        press(Qt::Key_Down);
        toggled = columns->currentItem()->text();
        // Space toggles the column at the current row; Escape then closes the dialog.
        press(Qt::Key_Space);
        press(Qt::Key_Escape);
        // True, because the step closed the dialog itself.
        return true;
    }));
    QVERIFY(!toggled.isEmpty());
    bool wasVisible = false;
    for (const Vorn::Field& field : before) {
        if (field.displayName == toggled)
            wasVisible = field.visible;
    }
    // Starts at the old state, so a field that disappeared counts as unchanged and fails the
    // comparison.
    bool isVisible = wasVisible;
    for (const Vorn::Field& field : window->projectsQueryBuilder()->getFields()) {
        if (field.displayName == toggled)
            isVisible = field.visible;
    }
    QCOMPARE(isVisible, !wasVisible);
}

void KeyboardWindowTest::returnInPreferencesPressesNoButtonItHasNotFocused_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("focus");

    // Add, the first button, was the default: Return opened the folder picker.
    QTest::newRow("page button") << 0 << "monitorTabButton";
    // One Tab moves from the page button into the folder list.
    QTest::newRow("folder list") << 1 << "monitoredPathsList";
}

void KeyboardWindowTest::returnInPreferencesPressesNoButtonItHasNotFocused()
{
    QFETCH(int, tabs);
    QFETCH(QString, focus);

    QVERIFY(CatalogueProbe::execOnRootPaths(
        QStringLiteral("INSERT INTO root_project_search_paths VALUES ('/music/a')")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QString reached;
    bool picked = false;
    bool stayedOpen = false;
    QVERIFY(withPreferences([&](PreferencesDialog* dialog) {
        // A folder picker that only records the call, so a Return that reaches Add shows up as
        // picked without opening a dialog.
        dialog->setFolderPicker([&picked] {
            picked = true;
            return QString();
        });
        for (int i = 0; i < tabs; ++i)
            press(Qt::Key_Tab);
        reached = focusedName();
        press(Qt::Key_Return);
        // Lets the Return's effects run before the dialog's visibility is read.
        QCoreApplication::processEvents();
        stayedOpen = dialog->isVisible();
        return false;
    }));
    QCOMPARE(reached, focus);
    QVERIFY(!picked);
    QVERIFY(stayedOpen);
}

void KeyboardWindowTest::returnPressesTheSafeOrTheForwardButton_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("stored");

    // Remove was the default of Remove Saved Search: Return deleted it.
    QTest::newRow("remove saved search: Cancel") << "remove saved search"
                                                 << "SELECT count(*) FROM saved_searches";
    QTest::newRow("remove tag: Cancel") << "remove tag"
                                        << "SELECT count(*) FROM tags";
    // Its button read "Add".
    QTest::newRow("save search: Save") << "save search"
                                       << "SELECT count(*) FROM saved_searches";
    QTest::newRow("release details: Save") << "release"
                                           << "SELECT count(*) FROM projects WHERE release_name='Owls'";
}

void KeyboardWindowTest::returnPressesTheSafeOrTheForwardButton()
{
    QFETCH(QString, dialog);
    QFETCH(QString, stored);

    // A saved search gives the remove case an entry to select.
    QVERIFY(exec(QStringLiteral("INSERT INTO saved_searches VALUES (1, 'Cello')")));
    // The row count before; each case expects it unchanged or larger by one.
    const int before = value(stored).toInt();
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    QString defaultText;
    QString focusedAtOpening;
    // Runs when the dialog shows: it waits for the dialog to be active and the queue idle, records
    // the focus and the default button's text, types Owls in the release case, and presses Return.
    const auto returnInDialog = [&](QDialog* shown) {
        if (!QTest::qWaitForWindowActive(shown) || !TaskPump::waitForIdle())
            return false;
        QCoreApplication::processEvents();
        focusedAtOpening = focusedName();
        for (QPushButton* button : shown->findChildren<QPushButton*>()) {
            if (button->isDefault())
                defaultText = button->text();
        }
        if (dialog == QLatin1String("release"))
            QTest::keyClicks(focused(), QStringLiteral("Owls"));
        press(Qt::Key_Return);
        return true;
    };
    // The remove cases select the folder's first entry, wait for Remove to be enabled and put the
    // focus on it.
    if (dialog.startsWith(QLatin1String("remove"))) {
        const FilterType folder =
            dialog.endsWith(QLatin1String("tag")) ? FilterType::TAGS : FilterType::SAVED_SEARCH;
        tree->expand(tree->model()->index(int(folder), 0));
        clickSidebar(tree, sidebarEntry(tree, folder, 0));
        QTRY_VERIFY_WITH_TIMEOUT(widget<QToolButton>(*window, "removeFilterButton")->isEnabled(),
                                 windowWaitMs);
        whenShown<RemoveFilter>(returnInDialog);
        widget<QToolButton>(*window, "removeFilterButton")->setFocus(Qt::TabFocusReason);
    } else if (dialog == QLatin1String("save search")) {
        clickSidebar(tree, tree->model()->index(int(FilterType::SAVED_SEARCH), 0));
        widget<QLineEdit>(*window, "searchEdit")->setText(QStringLiteral("Delta"));
        QTRY_VERIFY_WITH_TIMEOUT(widget<QToolButton>(*window, "addFilterButton")->isEnabled(), windowWaitMs);
        whenShown<AddFilterForm>(returnInDialog);
        widget<QToolButton>(*window, "addFilterButton")->setFocus(Qt::TabFocusReason);
    } else {
        // The release dialog opens with Ctrl+R over a selected project, here row 0.
        QVERIFY(clickRow(*window, 0));
        whenShown<ReleaseDialog>(returnInDialog);
        table(*window)->setFocus(Qt::TabFocusReason);
        press(Qt::Key_R, Qt::ControlModifier);
    }
    // Space presses the focused sidebar button, which opens the dialog.
    if (!dialog.startsWith(QLatin1String("release")))
        press(Qt::Key_Space);
    QVERIFY(TaskPump::waitForIdle());
    // Return must press Cancel in the removals, so nothing is deleted, and Save in the others, so
    // one row is added.
    const QMap<QString, QPair<QString, int>> expected = {{"remove saved search", {"Cancel", 0}},
                                                         {"remove tag", {"Cancel", 0}},
                                                         {"save search", {"Save", 1}},
                                                         {"release", {"Save", 1}}};
    QCOMPARE(defaultText, expected.value(dialog).first);
    QCOMPARE(value(stored).toInt(), before + expected.value(dialog).second);
    // The release dialog opens on the name field, where Owls was typed.
    if (dialog == QLatin1String("release"))
        QCOMPARE(focusedAtOpening, QStringLiteral("releaseNameEdit"));
}

// At a fresh start Tab, Return and Space did nothing (the focus was on the hidden tab bar); forward
// Tab stopped at the last button of each page; Return in the folder list opened "Choose a Backup to
// Import"; Add left the focus on Previous; Escape ended the program without a word.
void KeyboardWindowTest::wizardGoesForwardByKeysAndAsksBeforeQuitting()
{
    // A temporary folder under the home folder, handed to the folder picker when Add is pressed.
    QTemporaryDir folder(QDir::homePath() + QStringLiteral("/music-XXXXXX"));
    QVERIFY(folder.isValid());
    QString openingFocus;
    QStringList agreementChain;
    QStringList agreementBack;
    QString folderPageFocus;
    QStringList emptyChain;
    QStringList emptyBack;
    QStringList folderChain;
    QStringList folderBack;
    QString finishAsked;
    QString afterAdd;
    QString removeReached;
    QString firstEscape;
    QString secondEscape;
    bool stayedAfterContinue = false;
    QString stuck;
    // The wizard runs as start-up runs it; the result says whether it was completed.
    const bool completed = runSetupWizard([&](Wizard& wizard) {
        // Queued, so the key presses start from the event loop rather than inside the callback.
        QTimer::singleShot(0, &wizard, [&] {
            // A step that does not get there ends the set-up, so nothing hangs.
            const auto ending = qScopeGuard([&wizard, &stuck] {
                if (wizard.isVisible()) {
                    stuck = focusedName();
                    wizard.done(0);
                }
            });
            // Each early return ends the set-up through the guard above.
            if (!QTest::qWaitForWindowActive(&wizard))
                return;
            openingFocus = focusedName();
            agreementChain = tabWalk(true);
            agreementBack = tabWalk(false);
            // Return agrees from the agreement itself.
            press(Qt::Key_Return);
            // Return on the agreement moves to the folder page, which puts the focus on Add.
            if (!TaskPump::waitUntil([] { return focusedName() == QLatin1String("addPathButton"); }))
                return;
            folderPageFocus = focusedName();
            emptyChain = tabWalk(true);
            emptyBack = tabWalk(false);
            // Return in the empty list is Finish, which asks.
            for (int i = 0; i < 10 && focusedName() != QLatin1String("monitoredPathsList"); ++i)
                press(Qt::Key_Tab);
            // Finish asks before going on; Escape answers the question and its text is kept.
            answerNextMessageBox(QMessageBox::NoButton, &finishAsked);
            press(Qt::Key_Return);
            // Tab from the list moves to Add; the picker handler then selects the temporary folder
            // and accepts it.
            press(Qt::Key_Tab);
            whenShown<QFileDialog>([&folder](QFileDialog* picker) {
                picker->selectFile(folder.path());
                static_cast<QDialog*>(picker)->accept();
                return true;
            });
            press(Qt::Key_Space);
            auto* list = wizard.findChild<QListView*>(QStringLiteral("monitoredPathsList"));
            // Waits for the folder to be listed and for the focus to come back to Add after the
            // picker closed.
            if (!TaskPump::waitUntil([list] { return list->model() && list->model()->rowCount() == 1; }) ||
                !TaskPump::waitUntil([] { return focusedAfterDialogs() == QLatin1String("addPathButton"); }))
                return;
            afterAdd = focusedName();
            // Shift+Tab into the list makes its folder current; two Tabs then pass Add and reach
            // Remove.
            press(Qt::Key_Tab, Qt::ShiftModifier);
            press(Qt::Key_Tab);
            press(Qt::Key_Tab);
            removeReached = focusedName();
            folderChain = tabWalk(true);
            folderBack = tabWalk(false);

            // The first Escape asks before quitting; Escape on that box keeps the wizard open on
            // the Monitor tab.
            answerNextMessageBox(QMessageBox::NoButton, &firstEscape);
            press(Qt::Key_Escape);
            stayedAfterContinue = wizard.isVisible() && wizard.currentTab() == WizardTab::Monitor;
            // The second Escape is answered Yes, and the wizard ends unfinished.
            answerNextMessageBox(QMessageBox::Yes, &secondEscape);
            press(Qt::Key_Escape);
        });
    });
    // Restarts the project monitor that the wizard stopped, for anything that runs after.
    Vorn::ProjectMonitor::restart();
    QVERIFY2(stuck.isEmpty(), qPrintable(QStringLiteral("stuck with the focus on ") + stuck));
    QVERIFY(!completed);
    QCOMPARE(openingFocus, QStringLiteral("eulaBrowser"));
    // On the agreement page Tab reaches only Previous and Next.
    QCOMPARE(agreementChain, QStringList({"previousButton", "nextButton"}));
    std::reverse(agreementBack.begin(), agreementBack.end());
    QCOMPARE(agreementBack, agreementChain);
    QCOMPARE(folderPageFocus, QStringLiteral("addPathButton"));
    // Remove is off with no folder.
    QCOMPARE(emptyChain,
             QStringList({"previousButton", "nextButton", "importBackupButton", "monitoredPathsList"}));
    std::reverse(emptyBack.begin(), emptyBack.end());
    QCOMPARE(emptyBack, emptyChain);
    QVERIFY2(finishAsked.startsWith(QStringLiteral("Orvelle isn't set up")), qPrintable(finishAsked));
    QCOMPARE(afterAdd, QStringLiteral("addPathButton"));
    // The list took the focus and its folder became current: Remove acts on it.
    QCOMPARE(removeReached, QStringLiteral("removePathButton"));
    // With a folder listed, the walk starts from Remove, so the chain ends on Add.
    QCOMPARE(folderChain, QStringList({"previousButton", "nextButton", "importBackupButton",
                                       "monitoredPathsList", "addPathButton"}));
    std::reverse(folderBack.begin(), folderBack.end());
    QCOMPARE(folderBack, folderChain);
    QCOMPARE(firstEscape, QStringLiteral("Quit the set-up of Orvelle?"));
    QVERIFY(stayedAfterContinue);
    QCOMPARE(secondEscape, firstEscape);
    // Quitting leaves the wizard recorded as not completed.
    QVERIFY(!Vorn::Settings::completedWizard().value_or(false));
}

ORVELLE_LAPTOP_TEST_MAIN(KeyboardWindowTest)
#include "tst_keyboardwindow.moc"
