// The main window as start-up builds it (MainWindow::create() over the real sidebar model, details
// controller, task queue and catalogue), on a 1,366 x 768 laptop screen, used by someone who does not
// use a mouse or does not see the screen: Tab and Shift+Tab through the window, the arrows in the
// sidebar, the rating from the keyboard and as a screen reader reads it; and the long names and
// clicks a laptop user meets: long names in the sidebar and in tooltips, a click on the progress
// groove, the window's minimum width.

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

#include "support/catalogueprobe.h"
#include "support/laptopscreen.h"
#include "support/laptopwindowfixture.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/windowuse.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/mainwindow/stareditor.h"
#include "ui/widgets/filtertype.h"

using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;
using OrvelleTest::WindowUse::shownName;
using OrvelleTest::WindowUse::table;
using OrvelleTest::WindowUse::widget;

namespace {

constexpr int windowWaitMs = OrvelleTest::WindowUse::waitMs;

// In id order, which is the table's order while no column sorts it.
const QStringList projectNames = {QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Cello"),
                                  QStringLiteral("Delta")};

QVariant value(const QString& sql)
{
    return CatalogueProbe::value(sql);
}

bool exec(const QString& sql)
{
    return CatalogueProbe::exec(sql);
}

// The projects above, Bravo with two stars, all tagged "#live"; no other names of the user's.
QStringList catalogueStatements()
{
    QStringList statements = {QStringLiteral("INSERT INTO tags VALUES (1, '#live')")};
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

QWidget* focused()
{
    return QApplication::focusWidget();
}

QString focusedName()
{
    return focused() ? focused()->objectName() : QStringLiteral("(none)");
}

// The controls that Tab (or Shift+Tab) reaches from the focused one, in order, until it comes back;
// stops after `limit` keys when it never does.
QStringList tabWalk(bool forward, int limit = 40)
{
    const QWidget* start = focused();
    QStringList walked;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(focused(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
        if (focused() == start)
            return walked;
        walked << focusedName();
    }
    walked << QStringLiteral("(never came back)");
    return walked;
}

QModelIndex sidebarEntry(QTreeView* tree, FilterType folder, int row)
{
    return tree->model()->index(row, 0, tree->model()->index(int(folder), 0));
}

void clickSidebar(QTreeView* tree, const QModelIndex& index)
{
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

private:
    static QSharedPointer<MainWindow> openWindow() { return OrvelleTest::LaptopWindowFixture::openWindow(); }
    static bool clickRow(MainWindow& window, int row)
    {
        return OrvelleTest::WindowUse::clickRow(window, row, projectNames.at(row));
    }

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
    QVERIFY(TaskPump::waitForIdle());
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
        tree->expand(tree->model()->index(int(FilterType::TAGS), 0));
        clickSidebar(tree, sidebarEntry(tree, FilterType::TAGS, 0));
        QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QStringLiteral("Tag '#live' (4 found)"),
                                  windowWaitMs);
    }
    if (selectProject)
        QVERIFY(clickRow(*window, 1));
    QVERIFY(TaskPump::waitForIdle());
    const QString status = window->statusText();
    const qint64 project = window->selectedProject();
    const QModelIndexList rows = table(*window)->selectionModel()->selectedRows();
    const QModelIndexList treeSelected = tree->selectionModel()->selectedIndexes();
    const QVariant stored = value(QStringLiteral("SELECT group_concat(notes || star_rating || "
                                                 "ifnull(progress, '-'), '|') FROM projects"));

    widget<QLineEdit>(*window, "searchEdit")->setFocus(Qt::TabFocusReason);
    QCOMPARE(focusedName(), QStringLiteral("searchEdit"));
    const QStringList forward = tabWalk(true);
    QStringList expected = {"filterTreeView"};
    if (filterByTag)
        expected << "addFilterButton"
                 << "removeFilterButton";
    expected << "projectsTableView";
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
    expected << "sidebarToggleButton"
             << "projectInfoToggle"
             << "openProjectButton";
    QCOMPARE(forward, expected);

    QStringList backward = tabWalk(false);
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, expected);

    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(window->statusText(), status);
    QCOMPARE(window->selectedProject(), project);
    QCOMPARE(table(*window)->selectionModel()->selectedRows(), rows);
    QCOMPARE(tree->selectionModel()->selectedIndexes(), treeSelected);
    QCOMPARE(shownName(*window), selectProject ? projectNames.at(1) : QString());
    QCOMPARE(value(QStringLiteral("SELECT group_concat(notes || star_rating || ifnull(progress, '-'), '|') "
                                  "FROM projects")),
             stored);
}

// The keys moved the highlighted entry while the table went on showing the filter clicked before,
// and the + and - buttons stayed as that filter had left them.
void KeyboardWindowTest::arrowsInTheSidebarShowTheEntryTheyReach()
{
    QVERIFY(exec(QStringLiteral("INSERT INTO tags VALUES (2, '#studio')")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    tree->expand(tree->model()->index(int(FilterType::TAGS), 0));
    clickSidebar(tree, tree->model()->index(int(FilterType::ALL), 0));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QStringLiteral("All Projects (4 found)"), windowWaitMs);
    QVERIFY(!widget<QToolButton>(*window, "addFilterButton")->isEnabled());

    tree->setFocus(Qt::TabFocusReason);
    tree->setCurrentIndex(tree->model()->index(int(FilterType::TAGS), 0));
    QTest::keyClick(tree, Qt::Key_Down);
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QStringLiteral("Tag '#live' (4 found)"), windowWaitMs);
    QVERIFY(widget<QToolButton>(*window, "addFilterButton")->isEnabled());
    QTest::keyClick(tree, Qt::Key_Down);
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
    QTest::newRow("no more than five") << "5RR" << 5;
    QTest::newRow("no fewer than none") << "LLLL" << 0;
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
    table(*window)->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(focused(), Qt::Key_Tab);
    auto* editor = qobject_cast<StarEditor*>(focused());
    QVERIFY2(editor, qPrintable(focusedName()));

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
    for (const QChar key : keys) {
        if (named.contains(key))
            QTest::keyClick(editor, named.value(key));
        else
            QTest::keyClicks(editor, QString(key));
    }
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(value(QStringLiteral("SELECT star_rating FROM projects WHERE project_id=2")).toInt(), stars);
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("%1 of 5 stars").arg(stars));
    QCOMPARE(accessible->valueInterface()->currentValue().toInt(), stars);
    QCOMPARE(accessible->valueInterface()->maximumValue().toInt(), 5);

    // A screen reader may set the value itself.
    accessible->valueInterface()->setCurrentValue(1);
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

    const QString longName = QStringLiteral("Long ") + QString(295, QLatin1Char('n'));
    QVERIFY(exec(insert.arg(longName)));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    window->showMaximized();
    const QRect screen = window->screen()->availableGeometry();
    QTRY_VERIFY_WITH_TIMEOUT(window->width() <= screen.width(), windowWaitMs);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    const QModelIndex folderIndex = tree->model()->index(folder, 0);
    tree->expand(folderIndex);
    QModelIndex entry;
    for (int row = 0; row < tree->model()->rowCount(folderIndex); ++row) {
        if (tree->model()->index(row, 0, folderIndex).data().toString().contains(QStringLiteral("Long nnn")))
            entry = tree->model()->index(row, 0, folderIndex);
    }
    QVERIFY(entry.isValid());
    clickSidebar(tree, entry);
    QTRY_VERIFY_WITH_TIMEOUT(window->statusText().contains(QStringLiteral("Long nnn")), windowWaitMs);
    QVERIFY(TaskPump::waitForIdle());
    QCoreApplication::processEvents();

    QVERIFY2(window->minimumSizeHint().width() <= screen.width(),
             qPrintable(QString::number(window->minimumSizeHint().width())));
    QVERIFY2(window->frameGeometry().width() <= screen.width(),
             qPrintable(QString::number(window->frameGeometry().width())));
    QVERIFY(window->isMaximized());
    // Cut in the middle, as the sidebar and the menus cut it; the count stays in view.
    QVERIFY(window->statusText().contains(QChar(0x2026)));
    QVERIFY(window->statusText().endsWith(QStringLiteral("found)")));
    auto* status = widget<QLabel>(*window, "statusLabel");
    QVERIFY(status->text().endsWith(QStringLiteral("found)")));
}

// A 300-character tag's tooltip was one line 1,850 px wide, cut at the screen's edge.
void KeyboardWindowTest::longNameTooltipWrapsWithinTheScreen()
{
    const QString longTag = QStringLiteral("#") + QString(150, QLatin1Char('x')) + QStringLiteral(" and ") +
                            QString(150, QLatin1Char('y'));
    QVERIFY(exec(QStringLiteral("INSERT INTO tags VALUES (2, '%1')").arg(longTag)));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* tags = widget<QMenu>(*window, "tagMenu");
    QAction* entry = nullptr;
    for (QAction* action : tags->actions()) {
        if (action->text().startsWith(QStringLiteral("#xxx")))
            entry = action;
    }
    QVERIFY(entry);
    const QRect screen = window->screen()->availableGeometry();
    QToolTip::showText(screen.center(), entry->toolTip(), window.data());
    QWidget* tip = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((tip =
                                  [] {
                                      for (QWidget* top : QApplication::topLevelWidgets())
                                          if (top->inherits("QTipLabel") && top->isVisible())
                                              return top;
                                      return static_cast<QWidget*>(nullptr);
                                  }()),
                             windowWaitMs);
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
    const int x = groove.x() + handle.width() / 2 +
                  QStyle::sliderPositionFromValue(0, 100, 77, groove.width() - handle.width());
    QVERIFY(!handle.contains(QPoint(x, groove.center().y())));

    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, groove.center().y()));
    QCOMPARE(slider->value(), 77);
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
    const int before = window->minimumSizeHint().width();
    QVERIFY(clickRow(*window, 1));
    QVERIFY(TaskPump::waitForIdle());
    QCoreApplication::processEvents();
    const int after = window->minimumSizeHint().width();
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
    QVERIFY(exec(QStringLiteral("UPDATE projects SET name='%1' WHERE project_id=3").arg(name)));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(OrvelleTest::WindowUse::clickRow(*window, 2, name));
}

void KeyboardWindowTest::sidebarButtonsSayWhatTheyAddAndRemove_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("add");
    QTest::addColumn<QString>("remove");

    // Both said "Add an entry to the selected folder" and "Remove the selected entry", whatever
    // was selected.
    QTest::newRow("tag") << int(FilterType::TAGS) << "#live"
                         << "Add Tag"
                         << "Remove Tag '#live'";
    QTest::newRow("tags folder") << int(FilterType::TAGS) << ""
                                 << "Add Tag"
                                 << "Remove Tag";
    QTest::newRow("status") << int(FilterType::LYRICS_STATUS) << "Needs Lyrics"
                            << "Add Lyrics Status"
                            << "Remove Lyrics Status 'Needs Lyrics'";
    QTest::newRow("saved search") << int(FilterType::SAVED_SEARCH) << ""
                                  << "Save Search"
                                  << "Remove Saved Search";
}

void KeyboardWindowTest::sidebarButtonsSayWhatTheyAddAndRemove()
{
    QFETCH(int, folder);
    QFETCH(QString, entry);
    QFETCH(QString, add);
    QFETCH(QString, remove);

    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    const QModelIndex folderIndex = tree->model()->index(folder, 0);
    tree->expand(folderIndex);
    QModelIndex clicked = folderIndex;
    for (int row = 0; row < tree->model()->rowCount(folderIndex); ++row) {
        if (tree->model()->index(row, 0, folderIndex).data().toString() == entry)
            clicked = tree->model()->index(row, 0, folderIndex);
    }
    QCOMPARE(clicked != folderIndex, !entry.isEmpty());
    clickSidebar(tree, clicked);
    QTRY_COMPARE_WITH_TIMEOUT(widget<QToolButton>(*window, "addFilterButton")->toolTip(), add, windowWaitMs);
    QCOMPARE(widget<QToolButton>(*window, "removeFilterButton")->toolTip(), remove);
}

ORVELLE_LAPTOP_TEST_MAIN(KeyboardWindowTest)
#include "tst_keyboardwindow.moc"
