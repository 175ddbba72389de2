// The main window as start-up builds it (MainWindow::create() over the real sidebar model, details
// controller, task queue and catalogue), on a 1,366 x 768 laptop screen, used the way a Linux user
// uses it: the window and its dialogs on that screen, the wheel over the details pane, the keys, the
// type-ahead, a typed release date, names typed with blanks, long names in menus, the words the
// window shows, and what a screen reader is told.

#include <memory>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMetaEnum>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QWheelEvent>

#include "core/constants.h"
#include "monitor/projectmonitor.h"
#include "support/catalogueprobe.h"
#include "support/laptopscreen.h"
#include "support/laptopwindowfixture.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/whenshown.h"
#include "support/windowuse.h"
#include "ui/dialogs/addfilterform.h"
#include "ui/dialogs/backupdialog.h"
#include "ui/dialogs/filternameeditor.h"
#include "ui/dialogs/preferencesdialog.h"
#include "ui/dialogs/recoverdialog.h"
#include "ui/dialogs/releasedialog.h"
#include "ui/dialogs/removefilter.h"
#include "ui/dialogs/wizard.h"
#include "ui/widgets/filtertype.h"
#include "ui/widgets/glyphicon.h"
#include "ui/widgets/nameelision.h"
#include "ui/calendar/calendarcell.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/mainwindow/stareditor.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;
using OrvelleTest::whenShown;
using OrvelleTest::WindowUse::shownName;
using OrvelleTest::WindowUse::table;
using OrvelleTest::WindowUse::widget;

namespace {

// The shared wait used by every QTRY timeout and waitUntil call that takes one in this file.
constexpr int windowWaitMs = OrvelleTest::WindowUse::waitMs;

// In id order, which is the table's order while no column sorts it.
const QStringList projectNames = {QStringLiteral("Alpha"), QStringLiteral("Bravo"),
                                  QStringLiteral("Cello"), QStringLiteral("Glitter Balloons"),
                                  QStringLiteral("Grove"), QStringLiteral("Harbour Lights")};

// Runs a query against the catalogue and returns its single result, as with the count(*) selects
// below.
QVariant value(const QString& sql)
{
    return CatalogueProbe::value(sql);
}

// Runs a statement against the catalogue; the tests wrap it in QVERIFY, so a failed statement
// fails the test.
bool exec(const QString& sql)
{
    return CatalogueProbe::exec(sql);
}

// The projects above at 90 BPM in 4/4, C major, publicly released; no filings, names or labels of
// the user's.
QStringList catalogueStatements()
{
    // Clears the rows with ids of 10 or more from each of the four status tables, leaving only the
    // lower ids.
    QStringList statements;
    for (const char* statusTable :
         {"arrangement_status", "lyrics_status", "recording_status", "mix_master_status"})
        statements << QStringLiteral("DELETE FROM %1 WHERE %1_id >= 10").arg(QLatin1String(statusTable));
    // project_id is i + 1, so table row r holds project r + 1: clickRow(1) selects Bravo, which
    // the queries below read as project_id=2.
    for (int i = 0; i < projectNames.size(); ++i)
        statements << QStringLiteral("INSERT INTO projects (project_id, filepath, filename, name, bpm, "
                                     "song_signature_numerator, song_signature_denominator, song_key, "
                                     "number_of_tracks, sample_rate, publicly_released) VALUES (%1, "
                                     "'/music/', '%2.logicx', '%2', 90, 4, 4, 'Cmajor', 8, 44100, 1)")
                          .arg(QString::number(i + 1), projectNames.at(i));
    return statements;
}

// Formats as "x,y wxh", for example "0,0 1366x768".
QString rectText(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(QString::number(rect.x()), QString::number(rect.y()), QString::number(rect.width()),
             QString::number(rect.height()));
}

// Walks up from the widget's parent and stops before top, so top itself is never counted; the
// first QAbstractScrollArea ancestor returns true.
bool insideScrollArea(const QWidget* widget, const QWidget* top)
{
    for (const QWidget* parent = widget->parentWidget(); parent && parent != top;
         parent = parent->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(parent))
            return true;
    }
    return false;
}

// Empty when the window lies on the screen's free area with every button outside a scrolled area
// whole and on screen; otherwise what does not.
QString fitProblem(const QWidget* top)
{
    // The frame geometry includes the window decorations, and the available geometry leaves out
    // the desktop's panels, so both must fit.
    const QRect available = top->screen()->availableGeometry();
    if (!available.contains(top->frameGeometry()))
        return QStringLiteral("%1 at %2 does not fit %3")
            .arg(top->objectName(), rectText(top->frameGeometry()), rectText(available));
    // Buttons inside a scroll area may lie outside its viewport by design, so they are skipped;
    // only the first problem found is reported.
    for (const QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || insideScrollArea(button, top))
            continue;
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        // A visible region smaller than the button's own rect means a parent clips it or something
        // covers part of it, even when it is on screen.
        if (!available.contains(onScreen) || button->visibleRegion().boundingRect() != button->rect())
            return QStringLiteral("%1 of %2 at %3 is cut or off the screen")
                .arg(button->objectName(), top->objectName(), rectText(onScreen));
    }
    return {};
}

// The part of a widget that its text or contents need and do not get, as text; empty when none.
QString clipped(const QWidget* widget)
{
    // The widget counts as clipped when it is smaller than its size hint in either width or
    // height; the text gives both sizes.
    const QSize hint = widget->sizeHint();
    if (widget->width() >= hint.width() && widget->height() >= hint.height())
        return {};
    return QStringLiteral("%1 is %2x%3 but needs %4x%5")
        .arg(widget->objectName(), QString::number(widget->width()), QString::number(widget->height()),
             QString::number(hint.width()), QString::number(hint.height()));
}

// Searches only the actions added to the window itself, not the entries of its menus, and returns
// nullptr when no name matches.
QAction* windowAction(const QWidget& window, const QString& name)
{
    for (QAction* action : window.actions()) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

// Sends a vertical wheel step at the widget's centre straight to the widget; a delta of 120 is one
// notch, negative values scroll down.
void wheel(QWidget* widget, int delta)
{
    const QPointF inside(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(inside, widget->mapToGlobal(inside), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Each test opens its own window through the fixture; init seeds the catalogue before every test,
// and cleanup waits for queued tasks and then requires that no alert was shown.
class LaptopWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void windowAndDialogsFitTheScreen_data();
    void windowAndDialogsFitTheScreen();
    void detailsPaneShowsItsTextsWhole();
    void longStatusLabelLeavesThePaneItsWidth();
    void sidebarShowsTheStockStatusLabelsWhole();
    void wheelOverAnUnfocusedValueWidgetWritesNothing_data();
    void wheelOverAnUnfocusedValueWidgetWritesNothing();
    void copySaveAndPrintKeysTriggerNoAction_data();
    void copySaveAndPrintKeysTriggerNoAction();
    void noShortcutTakesAnotherStandardKey();
    void typeAheadFindsByNameAfterKeyboardMoves_data();
    void typeAheadFindsByNameAfterKeyboardMoves();
    void typedReleaseDateIsTheDateStored_data();
    void typedReleaseDateIsTheDateStored();
    void blankAndPaddedNamesAreTrimmedOrRefused_data();
    void blankAndPaddedNamesAreTrimmedOrRefused();
    void longNameIsCutInMenusAndWholeInItsTooltip();
    void preferencesOfferNoMacOnlySettingAndLevelsBySeverity();
    void checkForUpdatesIsNotOffered();
    void statusLineNamesAllProjectsAlikeAfterASearch();
    void removeStatusDialogSpellsItsKindAndCountsOneProject();
    void backupExportAsksForAFolderInHomeAndSaysWhereItWent();
    void everyControlHasANameAndEveryGlyphButtonATooltip();
    void focusIsDrawnOnEveryKindOfControl_data();
    void focusIsDrawnOnEveryKindOfControl();
    void cancelledRemovalKeepsTheSidebarAndTheTable_data();
    void cancelledRemovalKeepsTheSidebarAndTheTable();

private:
    // A window made as start-up makes it, at the size start-up gives it on this screen, and active,
    // so that its shortcuts and focus work.
    static QSharedPointer<MainWindow> openWindow() { return OrvelleTest::LaptopWindowFixture::openWindow(); }
    // The row's expected name comes from projectNames, which matches the table only while it stays
    // in id order.
    static bool clickRow(MainWindow& window, int row)
    {
        return OrvelleTest::WindowUse::clickRow(window, row, projectNames.at(row));
    }

    // Drives set-up for the whole case and for each test, and collects the titles of the alerts
    // checked in cleanup.
    OrvelleTest::LaptopWindowFixture fixture;
};

void LaptopWindowTest::initTestCase()
{
    // The test case runs only on a primary screen of LaptopScreen::size, so every fit measured
    // below is at that size.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), OrvelleTest::LaptopScreen::size);
    QVERIFY(fixture.setUpCase());
    // Type-ahead joins keys typed within this interval; a loaded machine must not split a word.
    QApplication::setKeyboardInputInterval(10 * 60 * 1000);
    // A caret that blinks would come and go between two grabs.
    QApplication::setCursorFlashTime(0);
}

void LaptopWindowTest::init()
{
    // Runs before each test function and hands the fixture the seeding statements from
    // catalogueStatements.
    QVERIFY(fixture.setUpTest(catalogueStatements()));
}

void LaptopWindowTest::cleanup()
{
    // Waiting for the task queue first lets an alert raised by a late task still show up in
    // alertTitles.
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(fixture.alertTitles(), QStringList());
}

void LaptopWindowTest::cleanupTestCase()
{
    QVERIFY(fixture.tearDownCase());
}

void LaptopWindowTest::windowAndDialogsFitTheScreen_data()
{
    QTest::addColumn<QString>("opened");

    // An empty name checks the main window itself, with no dialog opened.
    QTest::newRow("main window") << "";
    // 922 px high, its Save and Cancel used to be below the screen's edge.
    QTest::newRow("release details") << "releaseAction";
    QTest::newRow("preferences") << "settingsAction";
    QTest::newRow("add collection") << "collectionMenu";
    QTest::newRow("remove tag") << "removeFilterAction";
    QTest::newRow("recover projects") << "recoverProjectsAction";
}

void LaptopWindowTest::windowAndDialogsFitTheScreen()
{
    QFETCH(QString, opened);

    // A 161-character tag ("#" and 160 "w") filed under project 1 puts a very long name in the
    // sidebar and the details while the fit is measured.
    const QString longTag = QStringLiteral("#") + QString(160, QLatin1Char('w'));
    QVERIFY(exec(QStringLiteral("INSERT INTO tags VALUES (3, '%1')").arg(longTag)));
    QVERIFY(exec(QStringLiteral("INSERT INTO project_tag_map VALUES (1, 3)")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    // Row 0 is project 1, so the details pane shows the long tag.
    QVERIFY(clickRow(*window, 0));
    if (opened.isEmpty()) {
        QVERIFY2(fitProblem(window.data()).isEmpty(), qPrintable(fitProblem(window.data())));
        return;
    }
    // The recover dialog is looked up among the visible top-level widgets instead of through
    // whenShown.
    if (opened == QLatin1String("recoverProjectsAction")) {
        widget<QAction>(*window, "recoverProjectsAction")->trigger();
        QWidget* recover = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<Vorn::RecoverDialog*>(top) && top->isVisible())
                recover = top;
        }
        QVERIFY(recover);
        QVERIFY(QTest::qWaitForWindowExposed(recover));
        const QString problem = fitProblem(recover);
        // Hidden before the check, because a failing QVERIFY2 returns at once and would leave the
        // dialog open.
        recover->hide();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        return;
    }
    // Selects and activates the only tag under the Tags folder, so removeFilterAction acts on that
    // tag; the wait lets the tag row load first.
    if (opened == QLatin1String("removeFilterAction")) {
        auto* tree = widget<QTreeView>(*window, "filterTreeView");
        const QModelIndex tags = tree->model()->index(int(FilterType::TAGS), 0);
        QTRY_COMPARE_WITH_TIMEOUT(tree->model()->rowCount(tags), 1, windowWaitMs);
        const QModelIndex tag = tree->model()->index(0, 0, tags);
        tree->setCurrentIndex(tag);
        emit tree->activated(tag);
    }

    // The message stays set if no dialog appears, so a dialog that never opens fails the test.
    QString problem = QStringLiteral("no dialog was shown");
    // Every path returns false, the value that the callbacks in this file return when they have
    // not closed the dialog themselves.
    whenShown<QDialog>([&problem](QDialog* dialog) {
        if (!QTest::qWaitForWindowExposed(dialog))
            return false;
        // The dialog's own sizes are settled once its contents have arrived.
        TaskPump::waitForIdle();
        QCoreApplication::processEvents();
        problem = fitProblem(dialog);
        return false;
    });
    // The Add Collection form is opened by the last entry of collectionMenu, the same way the name
    // tests open their forms.
    if (opened == QLatin1String("collectionMenu"))
        widget<QMenu>(*window, "collectionMenu")->actions().constLast()->trigger();
    else
        windowAction(*window, opened)->trigger();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// "Progress:" was cut at top and bottom, its slider squashed, "90 BPM - 4/4 - Cmajor" cut short.
void LaptopWindowTest::detailsPaneShowsItsTextsWhole()
{
    // Row 3 is Glitter Balloons, a name with a blank in it.
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 3));
    // Idle tasks and processed events let the pane receive its contents and lay them out before
    // anything is measured.
    QVERIFY(TaskPump::waitForIdle());
    QCoreApplication::processEvents();
    auto* pane = widget<QWidget>(*window, "projectInfoFrame");
    // The details text is built from the seeded values: 90 BPM, a 4/4 signature and the key
    // Cmajor.
    QCOMPARE(widget<QLabel>(*window, "projectDetailsLabel")->text(), QStringLiteral("90 BPM - 4/4 - Cmajor"));
    QStringList problems;
    for (const char* name : {"projectNameLabel", "projectDetailsLabel", "projectProgressLabel",
                             "projectProgressSlider", "arrangementCombo", "lyricsCombo", "recordingCombo",
                             "mixMasterCombo", "openProjectButton_2", "releaseButton"}) {
        // Each control is looked up inside the pane and must be visible there before its size is
        // checked against its hint.
        auto* shown = widget<QWidget>(*pane, name);
        QVERIFY2(shown && shown->isVisible(), name);
        const QString problem = clipped(shown);
        // Problems are collected rather than failing on the first one, so a single run names every
        // clipped control.
        if (!problem.isEmpty())
            problems << problem;
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

// A long label the user made widened the status combos, and the notes beside them shrank to a
// sliver.
void LaptopWindowTest::longStatusLabelLeavesThePaneItsWidth()
{
    // The first window lives only in this block: it measures the pane's minimum width and the
    // notes width with the stock labels, then it is destroyed before the second window opens.
    int paneWidth = 0;
    int notesWidth = 0;
    {
        QSharedPointer<MainWindow> window = openWindow();
        QVERIFY(window);
        QVERIFY(clickRow(*window, 1));
        QVERIFY(TaskPump::waitForIdle());
        paneWidth = widget<QWidget>(*window, "projectInfoFrame")->minimumSizeHint().width();
        notesWidth = widget<QWidget>(*window, "notesEdit")->width();
    }

    // A label of 294 characters: "Needs " plus 288 letters.
    const QString longLabel = QStringLiteral("Needs ") + QString(288, QLatin1Char('n'));
    // Id 20 is inserted after init has cleared ids 10 and above, and it is given to project 2,
    // which row 1 selects.
    QVERIFY(exec(QStringLiteral("INSERT INTO arrangement_status VALUES (20, '%1')").arg(longLabel)));
    QVERIFY(exec(QStringLiteral("UPDATE projects SET arrangement_status=20 WHERE project_id=2")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 1));
    auto* combo = widget<QComboBox>(*window, "arrangementCombo");
    QCOMPARE(combo->currentText(), longLabel);
    QVERIFY(TaskPump::waitForIdle());
    QCoreApplication::processEvents();
    // Both widths must match the stock-label window exactly, so the long label may widen neither
    // the pane nor the combos.
    QCOMPARE(widget<QWidget>(*window, "projectInfoFrame")->minimumSizeHint().width(), paneWidth);
    QCOMPARE(widget<QWidget>(*window, "notesEdit")->width(), notesWidth);
    // The combo shows the whole label as its current text, while its tooltip carries the
    // NameElision form of it.
    QCOMPARE(combo->toolTip(), NameElision::toolTip(longLabel));
}

// The default width cut "Arrangement Status Unknown" to "Arrangement Status Unkno...".
void LaptopWindowTest::sidebarShowsTheStockStatusLabelsWhole()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    // Expands the four status folders, so their stock labels count toward the width the column
    // needs.
    for (FilterType folder : {FilterType::ARRANGEMENT_STATUS, FilterType::LYRICS_STATUS,
                              FilterType::RECORDING_STATUS, FilterType::MIX_MASTER_STATUS})
        tree->expand(tree->model()->index(int(folder), 0));
    QCoreApplication::processEvents();
    // What the widest entry needs, indentation included.
    const int needed = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0);
    QVERIFY2(needed <= tree->viewport()->width(),
             qPrintable(QStringLiteral("the entries need %1 px, the sidebar shows %2")
                            .arg(QString::number(needed), QString::number(tree->viewport()->width()))));
}

void LaptopWindowTest::wheelOverAnUnfocusedValueWidgetWritesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("focusedValue");

    // Two notches over the Arrangement combo, without a click, used to write 1 and then 2.
    QTest::newRow("arrangement") << "arrangementCombo"
                                 << "arrangement_status" << -120 << 1;
    QTest::newRow("lyrics") << "lyricsCombo"
                            << "lyrics_status" << -120 << 1;
    QTest::newRow("recording") << "recordingCombo"
                               << "recording_status" << -120 << 1;
    QTest::newRow("mix/master") << "mixMasterCombo"
                                << "mix_master_status" << -120 << 1;
    // In hundredths: the slider moves by its page step, 1 %.
    QTest::newRow("progress") << "projectProgressSlider"
                              << "progress * 100" << 120 << 1;
}

void LaptopWindowTest::wheelOverAnUnfocusedValueWidgetWritesNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, column);
    QFETCH(int, delta);
    QFETCH(int, focusedValue);

    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 1));
    QVERIFY(TaskPump::waitForIdle());
    // Reads from project 2, the project that row 1 selects.
    const QString stored = QStringLiteral("SELECT %1 FROM projects WHERE project_id=2").arg(column);
    const QVariant before = value(stored);
    auto* target = widget<QWidget>(*window, name.toLatin1().constData());
    // The widget must be enabled and not focused, so the first two notches test only the unfocused
    // case.
    QVERIFY(target->isEnabled());
    QVERIFY(!target->hasFocus());

    // Two notches and then an idle queue: any write they caused would be stored by now, so the
    // value must still equal the one read before.
    wheel(target, delta);
    wheel(target, delta);
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(value(stored), before);

    // Once the user is in the widget, the wheel is theirs to change it with.
    target->setFocus(Qt::MouseFocusReason);
    QVERIFY(target->hasFocus());
    wheel(target, delta);
    // QTRY allows for the write to pass through the task queue, and qRound smooths the double read
    // back from progress * 100.
    QTRY_COMPARE_WITH_TIMEOUT(qRound(value(stored).toDouble()), focusedValue, windowWaitMs);
}

void LaptopWindowTest::copySaveAndPrintKeysTriggerNoAction_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("triggered");

    // Ctrl+C used to hide completed projects (and store it), Ctrl+S and Ctrl+P to open a file
    // manager.
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier) << "";
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << int(Qt::ControlModifier) << "";
    QTest::newRow("Ctrl+P") << int(Qt::Key_P) << int(Qt::ControlModifier) << "";
    // The keys do reach the window's shortcuts.
    QTest::newRow("Ctrl+Shift+H") << int(Qt::Key_H) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                  << "hideCompletedAction";
}

void LaptopWindowTest::copySaveAndPrintKeysTriggerNoAction()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, triggered);

    QStringList fired;
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 0));
    QVERIFY(TaskPump::waitForIdle());
    // Records the object name of every window action that fires; the window is the connection's
    // context, so the connections end with it.
    for (QAction* action : window->actions())
        connect(action, &QAction::triggered, window.data(),
                [&fired, action] { fired << action->objectName(); });
    // The checked state is saved so the key can be shown to leave Hide Completed as it was.
    const bool hideCompletedBefore = widget<QAction>(*window, "hideCompletedAction")->isChecked();

    // The table has the focus, so the key travels the path a user's key takes from the table to
    // the window's shortcuts.
    table(*window)->setFocus();
    QTest::keyClick(table(*window), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Either no action fired, or exactly the expected one fired once.
    QCOMPARE(fired, triggered.isEmpty() ? QStringList() : QStringList{triggered});
    if (triggered.isEmpty()) {
        QCOMPARE(widget<QAction>(*window, "hideCompletedAction")->isChecked(), hideCompletedBefore);
        // Besides not toggling, no hideCompleted entry may have been written to the settings file.
        QVERIFY(!QSettings(settingsFilePath(), QSettings::NativeFormat)
                     .contains(QStringLiteral("hideCompleted")));
    }
}

// Each shortcut is free on this desktop, or the standard key of the very thing the action does.
void LaptopWindowTest::noShortcutTakesAnotherStandardKey()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    // The standard key each listed action may own; any action not listed gets UnknownKey, so only
    // that enum entry is skipped for it.
    const QHash<QString, QKeySequence::StandardKey> ownKeys = {
        {QStringLiteral("openAction"), QKeySequence::Open},
        {QStringLiteral("searchAction"), QKeySequence::Find},
        {QStringLiteral("quitAction"), QKeySequence::Quit},
        {QStringLiteral("settingsAction"), QKeySequence::Preferences}};
    // Enumerates every QKeySequence::StandardKey through its meta-enum, so each action shortcut is
    // compared with every standard key.
    const QMetaEnum standardKeys = QMetaEnum::fromType<QKeySequence::StandardKey>();
    QStringList collisions;
    for (const QAction* action : window->actions()) {
        for (const QKeySequence& shortcut : action->shortcuts()) {
            for (int i = 0; i < standardKeys.keyCount(); ++i) {
                const auto standard = QKeySequence::StandardKey(standardKeys.value(i));
                if (ownKeys.value(action->objectName(), QKeySequence::UnknownKey) == standard)
                    continue;
                // keyBindings lists the platform's sequences for the standard key, so a shortcut
                // collides when it equals any of them.
                if (QKeySequence::keyBindings(standard).contains(shortcut))
                    collisions << QStringLiteral("%1 takes %2, the key of %3")
                                      .arg(action->objectName(), shortcut.toString(),
                                           QLatin1String(standardKeys.key(i)));
            }
        }
    }
    QVERIFY2(collisions.isEmpty(), qPrintable(collisions.join(QStringLiteral("; "))));
}

void LaptopWindowTest::typeAheadFindsByNameAfterKeyboardMoves_data()
{
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("found");

    // Ctrl+Home made the empty Progress column current: "gr" searched it and stayed on row 1.
    QTest::newRow("after Ctrl+Home") << 2 << int(Qt::Key_Home) << int(Qt::ControlModifier) << "gr"
                                     << "Grove";
    QTest::newRow("after Ctrl+End") << 0 << int(Qt::Key_End) << int(Qt::ControlModifier) << "gr"
                                    << "Grove";
    QTest::newRow("after Home") << 1 << int(Qt::Key_Home) << int(Qt::NoModifier) << "ha"
                                << "Harbour Lights";
    // A startRow of -1 means nothing is clicked first, and a key of 0 means no navigation key is
    // sent.
    QTest::newRow("nothing selected") << -1 << 0 << 0 << "gl"
                                      << "Glitter Balloons";
    // The first "g" finds Glitter Balloons (row 3), and the second "g" steps on to the next name
    // starting with G, Grove (row 4).
    QTest::newRow("the same letter again steps on") << -1 << 0 << 0 << "gg"
                                                    << "Grove";
}

void LaptopWindowTest::typeAheadFindsByNameAfterKeyboardMoves()
{
    QFETCH(int, startRow);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, typed);
    QFETCH(QString, found);

    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QTableView* view = table(*window);
    if (startRow >= 0)
        QVERIFY(clickRow(*window, startRow));
    view->setFocus();
    if (key != 0)
        QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Each character is sent separately; the long keyboard input interval set in initTestCase
    // keeps them in one search.
    QTest::keyClicks(view, typed);
    QTRY_COMPARE_WITH_TIMEOUT(shownName(*window), found, windowWaitMs);
    // The current row must be the found name's index in projectNames, which holds while the table
    // stays in id order.
    QCOMPARE(view->currentIndex().row(), projectNames.indexOf(found));
    // Exactly one row may be selected, so the search moves the selection rather than adding to it.
    QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
}

void LaptopWindowTest::typedReleaseDateIsTheDateStored_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QDate>("date");

    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // The month was refused and the year taken for the day: 12/7/2027 was stored for this.
    QTest::newRow("leading zeros") << us << "03/07/2027" << QDate(2027, 3, 7);
    QTest::newRow("no leading zeros") << us << "3/7/2027" << QDate(2027, 3, 7);
    QTest::newRow("two-digit month and day") << us << "11/30/2028" << QDate(2028, 11, 30);
    // Month/day/year whatever the locale: 07.03.2027 was refused, 07/03/2027 read as July 3.
    QTest::newRow("day first, British")
        << QLocale(QLocale::English, QLocale::UnitedKingdom) << "07/03/2027" << QDate(2027, 3, 7);
    QTest::newRow("day first, German")
        << QLocale(QLocale::German, QLocale::Germany) << "07.03.2027" << QDate(2027, 3, 7);
    // Its short date names the month in words: the numeric international form is typed instead.
    QTest::newRow("C locale") << QLocale::c() << "2027-03-07" << QDate(2027, 3, 7);
}

void LaptopWindowTest::typedReleaseDateIsTheDateStored()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, typed);
    QFETCH(QDate, date);

    // Captures the current default locale; the scope guard restores it whenever the function
    // returns, an early return from a failed QVERIFY included.
    const QLocale before;
    QLocale::setDefault(locale);
    const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
    // The window is opened after the default locale has changed, so the dialog's date field is
    // built in that locale.
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 0));
    QString shownDate;
    whenShown<ReleaseDialog>([&](ReleaseDialog* dialog) {
        // An enabled Done button shows that the dialog has loaded its contents before anything is
        // typed into it.
        if (!TaskPump::waitUntil([dialog] { return dialog->doneButton->isEnabled(); }))
            return false;
        // A click on the month, as a user starts typing a date.
        auto* text = dialog->releaseDateEdit->findChild<QLineEdit*>();
        // Clicks one average character width into the line edit, inside its first section, then
        // waits until that section's text is selected.
        QTest::mouseClick(text, Qt::LeftButton, {},
                          QPoint(text->fontMetrics().averageCharWidth(), text->height() / 2));
        if (!TaskPump::waitUntil(
                [dialog] { return dialog->releaseDateEdit->findChild<QLineEdit*>()->hasSelectedText(); }))
            return false;
        QTest::keyClicks(dialog->releaseDateEdit, typed);
        // The date is read before Done is clicked, so the field's own reading is compared apart
        // from what is stored.
        shownDate = dialog->releaseDateEdit->date().toString(Qt::ISODate);
        QTest::mouseClick(dialog->doneButton, Qt::LeftButton);
        return true;
    });
    widget<QAction>(*window, "releaseAction")->trigger();
    QCOMPARE(shownDate, date.toString(Qt::ISODate));
    // release_date holds seconds since the epoch at the start of the date's day, so a typed date
    // must store exactly that count.
    QCOMPARE(value(QStringLiteral("SELECT release_date FROM projects WHERE project_id=1")).toLongLong(),
             date.startOfDay().toSecsSinceEpoch());
}

void LaptopWindowTest::blankAndPaddedNamesAreTrimmedOrRefused_data()
{
    QTest::addColumn<QString>("menuName");
    QTest::addColumn<QString>("entries");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");

    // "   " used to be stored as a blank entry, " Demo" and "Demo " beside "Demo".
    QTest::newRow("blank collection") << "collectionMenu"
                                      << "collections"
                                      << "   "
                                      << "";
    // " Demo" trims to the seeded "Demo" collection, so it is refused as taken.
    QTest::newRow("collection taken but for a blank") << "collectionMenu"
                                                      << "collections"
                                                      << " Demo"
                                                      << "";
    // "demo " differs from the seeded "Demo" genre only in case and a blank, and it is refused as
    // well.
    QTest::newRow("genre taken but for case and a blank") << "genreMenu"
                                                          << "genres"
                                                          << "demo "
                                                          << "";
    QTest::newRow("padded collection") << "collectionMenu"
                                       << "collections"
                                       << "  Live  "
                                       << "Live";
    QTest::newRow("padded tag") << "tagMenu"
                                << "tags"
                                << " #drums\t"
                                << "#drums";
}

void LaptopWindowTest::blankAndPaddedNamesAreTrimmedOrRefused()
{
    QFETCH(QString, menuName);
    QFETCH(QString, entries);
    QFETCH(QString, typed);
    QFETCH(QString, stored);

    // Seeds a Demo collection and a Demo genre for the taken-name rows, then counts the entries
    // before the form opens.
    QVERIFY(exec(QStringLiteral("INSERT INTO collections VALUES (1, 'Demo')")));
    QVERIFY(exec(QStringLiteral("INSERT INTO genres VALUES (1, 'Demo', NULL)")));
    const int countBefore = value(QStringLiteral("SELECT count(*) FROM %1").arg(entries)).toInt();
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    // The menus file the selected project.
    QVERIFY(clickRow(*window, 0));

    // Starts true, so if the form never appears the rows that expect a refusal fail.
    bool offered = true;
    whenShown<AddFilterForm>([&](AddFilterForm* form) {
        // Waits until the existing names have arrived, so the form can compare the typed name with
        // them before Add is judged.
        if (!TaskPump::waitUntil([form] { return form->editor()->namesArrived(); }))
            return false;
        form->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(typed);
        auto* add = form->findChild<QPushButton*>(QStringLiteral("addButton"));
        offered = add->isEnabled();
        // A disabled Add button is left unclicked and the form is not closed from here.
        if (!offered)
            return false;
        QTest::mouseClick(add, Qt::LeftButton);
        return true;
    });
    widget<QMenu>(*window, menuName.toLatin1().constData())->actions().constLast()->trigger();
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(offered, !stored.isEmpty());
    if (stored.isEmpty()) {
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM %1").arg(entries)).toInt(), countBefore);
        return;
    }
    // Exactly one entry carries the trimmed name, and no entry anywhere in the table keeps blanks
    // around its name.
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM %1 WHERE name='%2'").arg(entries, stored)).toInt(),
             1);
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM %1 WHERE name<>trim(name)").arg(entries)).toInt(), 0);
}

// A 294-character tag made the Add Tag menu 1,600 px wide, cut off by the screen.
void LaptopWindowTest::longNameIsCutInMenusAndWholeInItsTooltip()
{
    // A 294-character tag ("#" and 293 "x"), stored beside a short one.
    const QString longTag = QStringLiteral("#") + QString(293, QLatin1Char('x'));
    QVERIFY(exec(QStringLiteral("INSERT INTO tags VALUES (1, '%1'), (2, '#short')").arg(longTag)));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    const int screenWidth = window->screen()->availableGeometry().width();

    auto* fileMenuTags = widget<QMenu>(*window, "tagMenu");
    // buildTableMenu hands over a new menu, which unique_ptr deletes at the end of the test.
    std::unique_ptr<QMenu> tableMenu(window->buildTableMenu());
    QMenu* contextTags = nullptr;
    // The context menu's tag submenu is found by its text, mnemonic included.
    for (QAction* entry : tableMenu->actions()) {
        if (entry->menu() && entry->text() == QLatin1String("Add &Tag"))
            contextTags = entry->menu();
    }
    QVERIFY(contextTags);
    for (QMenu* menu : {fileMenuTags, contextTags}) {
        QVERIFY(menu->toolTipsVisible());
        // Each menu may take at most a third of the free width: on a 1,366 px wide free area that
        // is 455 px.
        QVERIFY2(menu->sizeHint().width() <= screenWidth / 3,
                 qPrintable(QString::number(menu->sizeHint().width())));
        // By name: "#short", the long one, "New...".
        const QList<QAction*> entries = menu->actions();
        // The entries are sorted by name, "#short" before "#xxx…" since 's' sorts before 'x', with
        // "New..." last.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0)->text(), QStringLiteral("#short"));
        QVERIFY(entries.at(1)->text().startsWith(QStringLiteral("#xxx")));
        // The long entry starts like the tag but is shorter than it, and its tooltip carries the
        // NameElision form of the full name.
        QVERIFY(entries.at(1)->text().size() < longTag.size());
        QCOMPARE(entries.at(1)->toolTip(), NameElision::toolTip(longTag));
    }
}

void LaptopWindowTest::preferencesOfferNoMacOnlySettingAndLevelsBySeverity()
{
    // Stores true for the Mac-only setting first, so the test can show that opening the dialog
    // leaves the stored value alone.
    QSettings(settingsFilePath(), QSettings::NativeFormat)
        .setValue(QStringLiteral("launchARAInRosetta"), true);
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    bool araShown = true;
    QStringList levels;
    whenShown<PreferencesDialog>([&](PreferencesDialog* dialog) {
        // Selects the tab with index 4, and the callback then reads the ARA check box and the log
        // level combo from it.
        dialog->selectTab(4);
        araShown = dialog->findChild<QCheckBox*>(QStringLiteral("launchARACheckbox"))->isVisible();
        auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("logLevelCombo"));
        for (int i = 0; i < combo->count(); ++i)
            levels << combo->itemText(i);
        return false;
    });
    windowAction(*window, QStringLiteral("settingsAction"))->trigger();
    // Rosetta is a Mac's: the choice is not offered, and what was stored stays.
    QVERIFY(!araShown);
    QCOMPARE(QSettings(settingsFilePath(), QSettings::NativeFormat)
                 .value(QStringLiteral("launchARAInRosetta"))
                 .toBool(),
             true);
    // The levels are listed from least to most severe.
    QCOMPARE(levels, QStringList({"Debug", "Info", "Warning", "Critical", "Fatal"}));
}

// It stayed in the View menu, greyed for good.
void LaptopWindowTest::checkForUpdatesIsNotOffered()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* updates = widget<QAction>(*window, "checkForUpdatesAction");
    // The action is still in the View menu but hidden, so it is not offered.
    QVERIFY(widget<QMenu>(*window, "viewMenu")->actions().contains(updates));
    QVERIFY(!updates->isVisible());
}

// "All Projects (N found)" at start, "All projects (N found)" once a search was cleared.
void LaptopWindowTest::statusLineNamesAllProjectsAlikeAfterASearch()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    // The count comes from projectNames, so the line reads "All Projects (6 found)".
    const QString all = QStringLiteral("All Projects (%1 found)").arg(projectNames.size());
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), all, windowWaitMs);
    // The text is set directly, with no keys typed, and the status line must still follow the
    // search.
    widget<QLineEdit>(*window, "searchEdit")->setText(QStringLiteral("Grove"));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QStringLiteral("All Projects matching 'Grove' (1 found)"),
                              windowWaitMs);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    const QModelIndex allFolder = tree->model()->index(int(FilterType::ALL), 0);
    // Clicks the centre of the All folder in the viewport, as a user returns to all projects after
    // a search.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(allFolder).center());
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), all, windowWaitMs);
}

// "Remove Arrangment Status", and "is used by 1 projects".
void LaptopWindowTest::removeStatusDialogSpellsItsKindAndCountsOneProject()
{
    // Project 2 gets arrangement status 3; the loop below finds the Needs Intro entry by its shown
    // text, not by its row.
    QVERIFY(exec(QStringLiteral("UPDATE projects SET arrangement_status=3 WHERE project_id=2")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    const QModelIndex folder = tree->model()->index(int(FilterType::ARRANGEMENT_STATUS), 0);
    QModelIndex needsIntro;
    for (int row = 0; row < tree->model()->rowCount(folder); ++row) {
        if (tree->model()->index(row, 0, folder).data().toString() == QLatin1String("Needs Intro"))
            needsIntro = tree->model()->index(row, 0, folder);
    }
    QVERIFY(needsIntro.isValid());
    // Making the entry current and emitting activated targets the remove action at it.
    tree->setCurrentIndex(needsIntro);
    emit tree->activated(needsIntro);

    QString title;
    QString prompt;
    QString question;
    whenShown<RemoveFilter>([&](RemoveFilter* dialog) {
        auto* remove = dialog->findChild<QPushButton*>(QStringLiteral("removeButton"));
        // An enabled Remove button shows that the usage count has arrived, so the texts are read
        // complete.
        if (!TaskPump::waitUntil([remove] { return remove->isEnabled(); }))
            return false;
        title = dialog->windowTitle();
        prompt = dialog->findChild<QLabel*>(QStringLiteral("promptLabel"))->text();
        question = dialog->findChild<QLabel*>(QStringLiteral("questionLabel"))->text();
        return false;
    });
    widget<QAction>(*window, "removeFilterAction")->trigger();
    QCOMPARE(title, QStringLiteral("Remove Arrangement Status"));
    QCOMPARE(prompt, QStringLiteral("Are you sure you want to remove Arrangement Status 'Needs Intro'?"));
    QCOMPARE(question,
             QStringLiteral("This status is used by 1 project. If this status is removed, that project "
                            "will have its status of 'Needs Intro' set to default."));
}

// The picker was titled "Find Directory" and opened in the data folder it backs up; the end said
// "Finished exporting backup!" without saying where.
void LaptopWindowTest::backupExportAsksForAFolderInHomeAndSaysWhereItWent()
{
    // The temporary folder lies under home, with XXXXXX replaced by a unique suffix, and it is
    // removed when the test ends.
    QTemporaryDir target(QDir::homePath() + QStringLiteral("/backups-XXXXXX"));
    QVERIFY(target.isValid());
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QCOMPARE(widget<QAction>(*window, "backupAction")->text(), QStringLiteral("&Export Backup..."));
    QCOMPARE(widget<QAction>(*window, "importBackupAction")->text(), QStringLiteral("&Import Backup..."));

    QString pickerTitle;
    QString pickerFolder;
    QString outcome;
    whenShown<QFileDialog>([&](QFileDialog* picker) {
        pickerTitle = picker->windowTitle();
        pickerFolder = picker->directory().absolutePath();
        // The backup dialog's handler is registered inside the picker's callback, before accept,
        // so it is already waiting when the export starts.
        whenShown<BackupDialog>([&outcome](BackupDialog* dialog) {
            auto* done = dialog->findChild<QPushButton*>(QStringLiteral("doneButton"));
            // The export may take a while, so the Done button gets the full window wait to become
            // enabled.
            if (!TaskPump::waitUntil([done] { return done->isEnabled(); }, windowWaitMs))
                return false;
            outcome = dialog->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
            QTest::mouseClick(done, Qt::LeftButton);
            return true;
        });
        picker->selectFile(target.path());
        static_cast<QDialog*>(picker)->accept();
        return true;
    });
    widget<QAction>(*window, "backupAction")->trigger();
    QCOMPARE(pickerTitle, QStringLiteral("Choose a Folder for the Backup"));
    QCOMPARE(pickerFolder, QDir::homePath());
    // Exactly one .ovbk archive must land in the chosen folder, and the status line must name its
    // full path.
    const QStringList archives = QDir(target.path()).entryList({QStringLiteral("*.ovbk")}, QDir::Files);
    QCOMPARE(archives.size(), 1);
    QCOMPARE(outcome,
             QStringLiteral("Backup exported to %1").arg(QDir(target.path()).filePath(archives.first())));
}

// The glyph-only buttons had neither tooltip nor name; the stars, the slider and the four combos
// had no name.
void LaptopWindowTest::everyControlHasANameAndEveryGlyphButtonATooltip()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 0));
    QStringList unnamed;
    // Every visible descendant of the window is checked; hidden ones are skipped.
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (!control->isVisible())
            continue;
        // The parts a view, a combo or a spin box is made of are its own business.
        bool part = false;
        // Walks every ancestor below the window, so a widget nested anywhere inside a view, combo,
        // spin box or line edit counts as a part.
        for (QWidget* parent = control->parentWidget(); parent && parent != window.data();
             parent = parent->parentWidget())
            part = part || qobject_cast<QAbstractItemView*>(parent) || qobject_cast<QComboBox*>(parent) ||
                   qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QLineEdit*>(parent);
        // The status glyphs are pictures beside the combos, which carry the names.
        if (part || qobject_cast<QScrollBar*>(control) || qobject_cast<QHeaderView*>(control) ||
            qobject_cast<GlyphIcon*>(control))
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            auto* tool = qobject_cast<QToolButton*>(button);
            // A button counts as glyph-only when it has no text or is an icon-only tool button; it
            // needs both a tooltip and an accessible name.
            const bool glyphOnly =
                button->text().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly);
            if (glyphOnly && (button->toolTip().isEmpty() || button->accessibleName().isEmpty()))
                unnamed << button->objectName();
            // Buttons with text are left here, since their text already names them.
            continue;
        }
        // The other controls checked are combos, sliders, line and text edits, item views and the
        // star editor; each must have an accessible name.
        const bool control_ = qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSlider*>(control) ||
                              qobject_cast<QLineEdit*>(control) || qobject_cast<QTextEdit*>(control) ||
                              qobject_cast<QAbstractItemView*>(control) || qobject_cast<StarEditor*>(control);
        if (control_ && control->accessibleName().isEmpty())
            unnamed << control->objectName();
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
}

void LaptopWindowTest::focusIsDrawnOnEveryKindOfControl_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("elsewhere");

    // The tool buttons, the sidebar's + and -, the page buttons and the calendar's day drew
    // nothing when focused; the platform style draws the rest only once a key has moved the focus.
    QTest::newRow("tool button") << "main"
                                 << "sidebarToggleButton"
                                 << "notesEdit";
    QTest::newRow("sidebar button") << "main"
                                    << "addFilterButton"
                                    << "notesEdit";
    QTest::newRow("search field") << "main"
                                  << "searchEdit"
                                  << "notesEdit";
    QTest::newRow("sidebar") << "main"
                             << "filterTreeView"
                             << "notesEdit";
    QTest::newRow("table") << "main"
                           << "projectsTableView"
                           << "searchEdit";
    QTest::newRow("stars") << "main"
                           << "projectStarEditWidget"
                           << "searchEdit";
    QTest::newRow("push button") << "main"
                                 << "releaseButton"
                                 << "searchEdit";
    QTest::newRow("slider") << "main"
                            << "projectProgressSlider"
                            << "searchEdit";
    QTest::newRow("combo box") << "main"
                               << "arrangementCombo"
                               << "searchEdit";
    QTest::newRow("notes") << "main"
                           << "notesEdit"
                           << "searchEdit";
    QTest::newRow("page button") << "preferences"
                                 << "monitorTabButton"
                                 << "genreFromDirCheck";
    QTest::newRow("check box") << "preferences"
                               << "genreFromDirCheck"
                               << "monitorTabButton";
    QTest::newRow("list") << "preferences"
                          << "monitoredPathsList"
                          << "monitorTabButton";
    // An empty control name stands for the calendar cell that is selected.
    QTest::newRow("calendar day") << "release"
                                  << ""
                                  << "releaseNameEdit";
    QTest::newRow("date field") << "release"
                                << "releaseDateEdit"
                                << "releaseNameEdit";
    QTest::newRow("default button") << "remove"
                                    << "cancelButton"
                                    << "listView";
    QTest::newRow("read-only text") << "wizard"
                                    << "eulaBrowser"
                                    << "previousButton";
}

void LaptopWindowTest::focusIsDrawnOnEveryKindOfControl()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, elsewhere);

    // Seeds a tag for the remove dialog's list, a release date for project 1 and one monitored
    // root path for the preferences list.
    QVERIFY(exec(QStringLiteral("INSERT INTO tags VALUES (1, '#live')")));
    QVERIFY(exec(QStringLiteral("UPDATE projects SET release_date=1781568000 WHERE project_id=1")));
    QVERIFY(CatalogueProbe::execOnRootPaths(
        QStringLiteral("INSERT INTO root_project_search_paths VALUES ('/music/a')")));
    QSharedPointer<MainWindow> main = openWindow();
    QVERIFY(main);
    QVERIFY(clickRow(*main, 0));
    QVERIFY(TaskPump::waitForIdle());
    // Activates the Tags folder first and then requires the Add button to be enabled, because
    // compare skips a disabled target.
    if (control == QLatin1String("addFilterButton")) {
        auto* tree = widget<QTreeView>(*main, "filterTreeView");
        const QModelIndex tags = tree->model()->index(int(FilterType::TAGS), 0);
        tree->setCurrentIndex(tags);
        emit tree->activated(tags);
        QVERIFY(widget<QToolButton>(*main, "addFilterButton")->isEnabled());
    }

    // Focused, then with the focus on a control away from it: the two pictures differ.
    bool differs = false;
    // Stays set whenever compare cannot find its controls, or finds the target disabled or hidden,
    // so such a row fails.
    QString problem = QStringLiteral("not shown");
    const auto compare = [&](QWidget* top) {
        QWidget* target = nullptr;
        // With no control name, the target is the last selected calendar cell that findChildren
        // returns.
        if (control.isEmpty()) {
            for (CalendarCell* cell : top->findChildren<CalendarCell*>())
                if (cell->isSelected())
                    target = cell;
        } else {
            target = top->findChild<QWidget*>(control);
        }
        auto* away = top->findChild<QWidget*>(elsewhere);
        if (!target || !away || !target->isEnabled() || !target->isVisible())
            return false;
        // Some draw a ring around them. Where the control is now: a focus elsewhere may scroll it.
        const auto grab = [top, target] {
            QCoreApplication::processEvents();
            return top->grab(QRect(target->mapTo(top, QPoint()), target->size()).adjusted(-3, -3, 3, 3))
                .toImage();
        };
        target->setFocus(Qt::OtherFocusReason);
        const QImage focused = grab();
        away->setFocus(Qt::OtherFocusReason);
        // differs holds whether the focused picture changed once the focus went elsewhere;
        // clearing problem marks that the comparison ran.
        differs = focused != grab();
        problem.clear();
        return true;
    };
    if (window == QLatin1String("main")) {
        compare(main.data());
    } else if (window == QLatin1String("preferences")) {
        whenShown<PreferencesDialog>([&](PreferencesDialog* dialog) {
            auto* folders = dialog->findChild<QListView*>(QStringLiteral("monitoredPathsList"));
            // compare runs only after the dialog is exposed and the folder list is enabled; the
            // final && false makes the callback return false in every case.
            return QTest::qWaitForWindowExposed(dialog) &&
                   TaskPump::waitUntil([folders] { return folders->isEnabled(); }) && compare(dialog) &&
                   false;
        });
        windowAction(*main, QStringLiteral("settingsAction"))->trigger();
    } else if (window == QLatin1String("release")) {
        QVERIFY(exec(QStringLiteral("UPDATE projects SET publicly_released=1 WHERE project_id=1")));
        whenShown<ReleaseDialog>([&](ReleaseDialog* dialog) {
            // compare runs once the dialog is exposed and loaded, and the trailing && false keeps
            // the callback's result false.
            return QTest::qWaitForWindowExposed(dialog) &&
                   TaskPump::waitUntil([dialog] { return dialog->doneButton->isEnabled(); }) &&
                   compare(dialog) && false;
        });
        widget<QAction>(*main, "releaseAction")->trigger();
    } else if (window == QLatin1String("wizard")) {
        // The wizard is built and shown directly, rather than through an action of the main
        // window.
        QSharedPointer<Wizard> wizard = Wizard::create();
        wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(wizard.data()));
        compare(wizard.data());
        // Released unfinished, as at a first start that was left: it searches nothing.
        wizard.reset();
        Vorn::ProjectMonitor::restart();
    } else {
        // Opens the remove dialog directly for tag id 1, the #live tag seeded above, and waits for
        // its list to have a model and be visible.
        QSharedPointer<RemoveFilter> dialog =
            RemoveFilter::create(FilterType::TAGS, 1, QStringLiteral("#live"));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(TaskPump::waitUntil([list] { return list->model() && list->isVisible(); }));
        compare(dialog.data());
    }
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Besides having run, the comparison must have found a visible difference between focused and
    // unfocused.
    QVERIFY(differs);
}

void LaptopWindowTest::cancelledRemovalKeepsTheSidebarAndTheTable_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("insert");
    QTest::addColumn<QString>("status");

    // Cancel or Escape cleared the sidebar's selection and showed All Projects.
    QTest::newRow("collection") << int(FilterType::COLLECTIONS)
                                << "INSERT INTO collections VALUES (1, 'Live')"
                                << "Collection 'Live' (0 found)";
    QTest::newRow("genre") << int(FilterType::GENRES) << "INSERT INTO genres VALUES (1, 'Rock', NULL)"
                           << "Genre 'Rock' (0 found)";
    QTest::newRow("tag") << int(FilterType::TAGS) << "INSERT INTO tags VALUES (1, '#live')"
                         << "Tag '#live' (0 found)";
}

void LaptopWindowTest::cancelledRemovalKeepsTheSidebarAndTheTable()
{
    QFETCH(int, folder);
    QFETCH(QString, insert);
    QFETCH(QString, status);

    QVERIFY(exec(insert));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    const QModelIndex folderIndex = tree->model()->index(folder, 0);
    // Expanding the folder and scrolling the entry into view puts its visual rectangle inside the
    // viewport before it is clicked.
    tree->expand(folderIndex);
    const QModelIndex entry = tree->model()->index(0, 0, folderIndex);
    tree->scrollTo(entry);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(entry).center());
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), status, windowWaitMs);

    bool shown = false;
    whenShown<RemoveFilter>([&shown](RemoveFilter* dialog) {
        // Records whether the dialog became the active window, then sends Escape to whichever
        // widget has the focus, as a user's key would.
        shown = QTest::qWaitForWindowActive(dialog);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        return true;
    });
    auto* remove = widget<QToolButton>(*window, "removeFilterButton");
    // Tab focus and a Space press work the remove button from the keyboard, as a user would
    // without the mouse.
    remove->setFocus(Qt::TabFocusReason);
    QTest::keyClick(remove, Qt::Key_Space);
    QVERIFY(shown);
    QVERIFY(TaskPump::waitForIdle());
    // After the cancel the status line, the current entry and its selection must all still be
    // those of the chosen entry.
    QCOMPARE(window->statusText(), status);
    QCOMPARE(tree->currentIndex(), entry);
    QVERIFY(tree->selectionModel()->isSelected(entry));
}

ORVELLE_LAPTOP_TEST_MAIN(LaptopWindowTest)
#include "tst_laptopwindow.moc"
