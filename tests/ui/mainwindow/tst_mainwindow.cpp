/*
 * Qt Test suite that drives MainWindow against a catalogue of three projects written through
 * CatalogueProbe, checking visibility after the first load, the selection across reloads and
 * searches, action texts, shortcuts and menu places, the context menus, backup import and export,
 * state carried into a new window, search escaping and debouncing, and how the window's timers,
 * monitor signals and recover dialog behave when it is gone. init clears the settings file before
 * each test function, and cleanup waits for TaskPump to go idle so no worker outlives one;
 * cleanupTestCase stops the process monitor once at the end. RecordingWindow hands MainWindow a
 * RecordingDialogs launcher, so dialog and monitor requests are logged as strings instead of run.
 * Tests that need loaded rows build the window with MainWindow::create and poll with QTRY_ macros
 * for up to 30 seconds, because the table fills asynchronously.
 */
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "core/constants.h"
#include "database/querybuilder.h"
#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/monitorshutdown.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/dialogs/recoverdialog.h"
#include "ui/dialogs/recoverycontroller.h"
#include "ui/mainwindow/dialoglauncher.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/mainwindow/projectstablemodel.h"

using namespace Vorn;

namespace {

// Builds a fresh QSettings over the application's settings file in native format on each call, so
// tests can clear, seed and read the same file the window uses.
QSettings settings()
{
    return QSettings(settingsFilePath(), QSettings::NativeFormat);
}

// Three projects, ids 1 to 3 in this order.
bool fillCatalogue()
{
    // Fails early if the probe cannot reach the catalogue or empty the projects table, so callers
    // always start from exactly the rows inserted below.
    if (!OrvelleTest::CatalogueProbe::initialise() ||
        !OrvelleTest::CatalogueProbe::exec(QStringLiteral("DELETE FROM projects")))
        return false;
    const QStringList names = {QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")};
    for (int i = 0; i < names.size(); ++i) {
        // Row i gets id i+1 and a filename from its name; for example, i=1 gives id 2, filename
        // 'Bravo.logicx' and name 'Bravo'.
        const QString sql =
            QStringLiteral("INSERT INTO projects (project_id, filepath, filename, name, bpm, "
                           "number_of_tracks, sample_rate) VALUES (%1, '/music/', '%2.logicx', "
                           "'%2', 120, 8, 44100)")
                .arg(QString::number(i + 1), names.at(i));
        if (!OrvelleTest::CatalogueProbe::exec(sql))
            return false;
    }
    return true;
}

// Returns the text of every entry in menu order; a separator gives an empty string, which is how
// the expected lists below mark separators.
QStringList entryTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

// Records what the window asks of the backup dialog and the monitor.
class RecordingDialogs : public DialogLauncher
{
public:
    // Log of launcher requests in the order the window made them; tests compare the whole list, so
    // order counts.
    QStringList calls;
    int backupResult = 0; // below 0: the dialog throws
    // When set, runPreferencesDialog throws after counting the run, so a failing dialog still
    // raises preferencesRuns.
    bool preferencesFail = false;
    int preferencesRuns = 0;

protected:
    // The request is logged before backupResult is acted on, so a throwing dialog still shows up
    // in calls.
    int runBackupDialog(BackupType type) override
    {
        calls << (type == BackupType::IMPORT ? QStringLiteral("import dialog")
                                             : QStringLiteral("export dialog"));
        if (backupResult < 0)
            throw std::runtime_error("backup dialog could not load");
        return backupResult;
    }
    int runPreferencesDialog(Vorn::QueryBuilder*) override
    {
        ++preferencesRuns;
        if (preferencesFail)
            throw std::runtime_error("preferences could not load");
        return 1;
    }
    // The monitor hooks only log, leaving the real ProjectMonitor untouched by these windows.
    void stopProjectMonitor() override { calls << QStringLiteral("stop"); }
    void requestUpdateWatchedDirs() override { calls << QStringLiteral("requestUpdateWatchedDirs"); }
    void restartProjectMonitor() override { calls << QStringLiteral("restart"); }
};

// A window whose dialogs are recorded in `recorded`.
class RecordingWindow : public MainWindow
{
public:
    // Delegates to the private constructor so one heap launcher is both given to MainWindow and
    // kept as a reference for the test.
    RecordingWindow() : RecordingWindow(new RecordingDialogs) {}

    // Refers to the launcher MainWindow owns through its unique_ptr; valid only while this window
    // lives.
    RecordingDialogs& recorded;

private:
    // Ownership moves to the base through the unique_ptr, while recorded binds to the same object,
    // which the base keeps alive for the window's lifetime.
    explicit RecordingWindow(RecordingDialogs* recording)
        : MainWindow(std::unique_ptr<DialogLauncher>(recording)), recorded(*recording)
    {}
};

} // namespace

// QtTest runs each private slot as a test function, feeding a _data slot's rows to the slot of the
// same name; init and cleanup wrap every test function.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cleanupTestCase();

    void windowStaysHiddenUntilItsTableIsFilled();
    void reloadKeepsOrReplacesTheSelectedProject_data();
    void reloadKeepsOrReplacesTheSelectedProject();
    void actionsHaveTheirTextsShortcutsAndPlaces_data();
    void actionsHaveTheirTextsShortcutsAndPlaces();
    void tableMenuOffersRemovalOnlyForFilingFilters_data();
    void tableMenuOffersRemovalOnlyForFilingFilters();
    void treeMenuFollowsTheFilterButtons();
    void importRestartsMonitorAndReloadsOnlyWhenAccepted_data();
    void importRestartsMonitorAndReloadsOnlyWhenAccepted();
    void exportReloadsOnlyWhenAccepted();
    void stateSurvivesIntoTheNextWindow();
    void restoredSidebarWidth_data();
    void restoredSidebarWidth();
    void searchTextIsEscapedForTheBuilderOnly_data();
    void searchTextIsEscapedForTheBuilderOnly();
    void statusLineKeepsPlaceholdersInTitleAndSearch();
    void searchBoxSearchesOnceTypingPausesWhileWritesWait_data();
    void searchBoxSearchesOnceTypingPausesWhileWritesWait();
    void settingsKeepsItsPlaceAfterItsOwnTriggerAndFailures_data();
    void settingsKeepsItsPlaceAfterItsOwnTriggerAndFailures();
    void closingTheWindowEndsTheApplication();
    void releasedWindowIsNotKeptAliveByItsOwnTimers();
    void monitorSignalsPendingForAGoneWindowAreDropped();
    void recoverActionShowsTheWindowsOneRecoveryDialog();

private:
    // The lookup helpers find children by objectName and return null when nothing matches.
    static QAction* action(QObject& window, const char* name)
    {
        return window.findChild<QAction*>(QString::fromLatin1(name));
    }
    static QMenu* menu(QObject& window, const char* name)
    {
        return window.findChild<QMenu*>(QString::fromLatin1(name));
    }
    template <typename T> static T* widget(QObject& window, const char* name)
    {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    // The window over the three projects, shown and filled, with the project in `row` selected;
    // null when it could not be brought there.
    static QSharedPointer<MainWindow> windowWithRowSelected(int row);
};

void MainWindowTest::init()
{
    // Clearing the stored settings keeps sidebar widths, search terms and geometry from leaking
    // from one test into the next.
    settings().clear();
}

// A worker still loading a gone window's details logs from its thread; QtTest's logger must not
// meet that between two test functions.
void MainWindowTest::cleanup()
{
    QVERIFY(OrvelleTest::TaskPump::waitForIdle());
}

void MainWindowTest::cleanupTestCase()
{
    // Runs once after the last test so the process monitor is stopped before the application
    // exits.
    QVERIFY(OrvelleTest::shutDownProcessMonitor());
}

void MainWindowTest::windowStaysHiddenUntilItsTableIsFilled()
{
    QVERIFY(fillCatalogue());
    QSharedPointer<MainWindow> window = MainWindow::create();
    // A freshly created window is hidden and shows only the bare status prefix until its
    // asynchronous load finishes.
    QVERIFY(!window->isVisible());
    QCOMPARE(window->statusText(), QStringLiteral("Status: "));
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 30000);
    // Once visible, the status counts the three projects fillCatalogue inserted.
    QCOMPARE(window->statusText(), QStringLiteral("All Projects (3 found)"));
}

// Waits until the window is shown and its model has stopped reloading so selectRow acts on loaded
// rows, then calls the selection handler directly; any failure returns a null pointer.
QSharedPointer<MainWindow> MainWindowTest::windowWithRowSelected(int row)
{
    if (!fillCatalogue())
        return {};
    QSharedPointer<MainWindow> window = MainWindow::create();
    auto* table = widget<QTableView>(*window, "projectsTableView");
    // qobject_cast gives null if the model is not a ProjectsTableModel, which turns into an empty
    // return rather than a crash.
    auto* model = table ? qobject_cast<ProjectsTableModel*>(table->model()) : nullptr;
    if (!model || !QTest::qWaitFor([&] { return window->isVisible() && !model->isReloading(); }, 30000))
        return {};
    table->selectRow(row);
    window->projectsTableSelectionChanged(table->currentIndex());
    // Row r must hold project r+1 because ids 1 to 3 were inserted in order; for example, row 1
    // selects Bravo, id 2.
    if (window->selectedProject() != row + 1)
        return {};
    return window;
}

// Each row starts from a selected row, then either applies an SQL change and reloads the whole
// catalogue or types a search, and names the row and project the selection should end on.
void MainWindowTest::reloadKeepsOrReplacesTheSelectedProject_data()
{
    QTest::addColumn<int>("selectRow");
    QTest::addColumn<QString>("change"); // made before a reload of the whole catalogue
    QTest::addColumn<QString>("typed");  // else typed into the search box
    QTest::addColumn<int>("expectedRow");
    QTest::addColumn<qint64>("expectedProject");
    QTest::addColumn<QString>("expectedStatus");

    QTest::newRow("project still there")
        << 1 << QString() << QString() << 1 << qint64(2) << QStringLiteral("All Projects (3 found)");
    // The expected rows encode the table order the test relies on: after project 0 is added,
    // project 2 is looked for in row 2.
    QTest::newRow("project moved down a row")
        << 1
        << QStringLiteral(
               "INSERT INTO projects (project_id, filepath, filename, name, bpm, "
               "number_of_tracks, sample_rate) VALUES (0, '/music/', 'Zero.logicx', 'Zero', 90, 1, 44100)")
        << QString() << 2 << qint64(2) << QStringLiteral("All Projects (4 found)");
    // Deleting project 2 from row 1 leaves Charlie, id 3, in that row, and the selection is
    // expected to pass to it.
    QTest::newRow("project gone: the next one takes its row")
        << 1 << QStringLiteral("DELETE FROM projects WHERE project_id=2") << QString() << 1 << qint64(3)
        << QStringLiteral("All Projects (2 found)");
    QTest::newRow("last project gone: row past the end")
        << 2 << QStringLiteral("DELETE FROM projects WHERE project_id=3") << QString() << -1 << qint64(-1)
        << QStringLiteral("All Projects (2 found)");
    // The search box's result comes from a reader of its own, not the queue: the selection follows
    // the project there too.
    QTest::newRow("search: project kept in its row")
        << 0 << QString() << QStringLiteral("h") << 0 << qint64(1)
        << QStringLiteral("All Projects matching 'h' (2 found)");
    QTest::newRow("search: project moved up a row") << 1 << QString() << QStringLiteral("v") << 0 << qint64(2)
                                                    << QStringLiteral("All Projects matching 'v' (1 found)");
    // 'r' occurs in Bravo and Charlie, so Alpha leaves and Bravo, now in row 0, takes the
    // selection; with 'v' and Charlie selected in row 2, only one row remains and nothing stays
    // selected.
    QTest::newRow("search: project left, the one in its row takes it")
        << 0 << QString() << QStringLiteral("r") << 0 << qint64(2)
        << QStringLiteral("All Projects matching 'r' (2 found)");
    QTest::newRow("search: project left, row past the end")
        << 2 << QString() << QStringLiteral("v") << -1 << qint64(-1)
        << QStringLiteral("All Projects matching 'v' (1 found)");
}

void MainWindowTest::reloadKeepsOrReplacesTheSelectedProject()
{
    QFETCH(int, selectRow);
    QFETCH(QString, change);
    QFETCH(QString, typed);
    QFETCH(int, expectedRow);
    QFETCH(qint64, expectedProject);
    QFETCH(QString, expectedStatus);

    const QSharedPointer<MainWindow> window = windowWithRowSelected(selectRow);
    QVERIFY(window);
    auto* table = widget<QTableView>(*window, "projectsTableView");

    // Without typed text, the optional SQL change is made behind the window's back and a whole
    // reload is requested; layoutChanged marks the point where the selection has been restored.
    if (typed.isEmpty()) {
        if (!change.isEmpty())
            QVERIFY(OrvelleTest::CatalogueProbe::exec(change));
        QSignalSpy restored(table->model(), &QAbstractItemModel::layoutChanged);
        window->reloadProjects();
        QVERIFY(restored.wait(30000));
        QCOMPARE(window->statusText(), expectedStatus);
    } else {
        // The search box's result arrives asynchronously, so the status line is polled until it
        // shows the expected count.
        widget<QLineEdit>(*window, "searchEdit")->setText(typed);
        QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), expectedStatus, 30000);
    }

    QCOMPARE(window->selectedProject(), expectedProject);
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    // An empty selection is reported as row -1 to match the rows that run past the end.
    QCOMPARE(selected.isEmpty() ? -1 : selected.first().row(), expectedRow);
}

// Each row describes an action by objectName; an empty menuName with position -1 means the action
// is checked only for its own properties, not for a place in a menu.
void MainWindowTest::actionsHaveTheirTextsShortcutsAndPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QKeySequence>>("shortcuts");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("menuName");
    QTest::addColumn<int>("position");

    using Keys = QList<QKeySequence>;
    // key builds a one-element list from a portable key string, while standard asks Qt for the
    // platform's own bindings of a standard key.
    const auto key = [](const char* text) { return Keys{QKeySequence(QString::fromLatin1(text))}; };
    const auto standard = [](QKeySequence::StandardKey k) { return QKeySequence::keyBindings(k); };

    // Return is not among Open's shortcuts: the table's own Enter handling is the one way to open.
    // Ctrl+S, Ctrl+P, Ctrl+C and Ctrl+T are the desktop's save, print, copy and new tab. What acts on
    // the selected project is off while none is (Open was offered with nothing selected).
    QTest::newRow("open") << "openAction"
                          << "&Open" << standard(QKeySequence::Open) << false << false << false << "fileMenu"
                          << 1;
    QTest::newRow("finder") << "showInFinderAction"
                            << "&Show in File Manager" << key("Ctrl+Alt+O") << false << false << false
                            << "fileMenu" << 2;
    QTest::newRow("package") << "showPackageContentsAction"
                             << "Show &Package Contents" << key("Ctrl+Shift+O") << false << false << false
                             << "fileMenu" << 3;
    // Positions count every entry of the menu, so the jumps from 3 to 7 and from 9 to 11 are
    // filled by entries not listed here.
    QTest::newRow("release") << "releaseAction"
                             << "&Release" << key("Ctrl+R") << false << false << false << "fileMenu" << 7;
    QTest::newRow("ignore") << "ignoreAction"
                            << "&Ignore" << Keys() << true << false << false << "fileMenu" << 8;
    QTest::newRow("delete") << "deleteRecordAction"
                            << "&Delete record" << Keys() << false << false << false << "fileMenu" << 9;
    QTest::newRow("quit") << "quitAction"
                          << "&Quit" << key("Ctrl+Q") << false << false << true << "fileMenu" << 11;
    QTest::newRow("top") << "scrollToTopAction"
                         << "Scroll to &Top" << Keys() << false << false << true << "viewMenu" << 0;
    QTest::newRow("collapse") << "collapseAllFiltersAction"
                              << "Co&llapse All Filters" << Keys() << false << false << true << "viewMenu"
                              << 1;
    QTest::newRow("show sidebar") << "showFilterSidebarAction"
                                  << "Show Filter &Sidebar" << Keys() << false << false << false << "viewMenu"
                                  << 2;
    QTest::newRow("hide sidebar") << "hideFilterSidebarAction"
                                  << "&Hide Filter Sidebar" << key("Ctrl+[") << false << false << true
                                  << "viewMenu" << 3;
    QTest::newRow("show details") << "showProjectDetailsAction"
                                  << "Show &Project Details" << Keys() << false << false << false
                                  << "viewMenu" << 4;
    QTest::newRow("hide details") << "hideProjectDetailsAction"
                                  << "Hide Project &Details" << key("Ctrl+D") << false << false << true
                                  << "viewMenu" << 5;
    QTest::newRow("hide completed") << "hideCompletedAction"
                                    << "Hide &Completed Projects" << key("Ctrl+Shift+H") << true << true
                                    << true << "viewMenu" << 6;
    QTest::newRow("hide ignored") << "hideIgnoredAction"
                                  << "Hide I&gnored Projects" << Keys() << true << true << true << "viewMenu"
                                  << 7;
    QTest::newRow("search") << "searchAction"
                            << "S&earch" << key("Ctrl+F") << false << false << true << "viewMenu" << 8;
    QTest::newRow("updates") << "checkForUpdatesAction"
                             << "Check for &Updates..." << Keys() << false << false << false << "viewMenu"
                             << 9;
    QTest::newRow("recover") << "recoverProjectsAction"
                             << "&Recover Projects..." << Keys() << false << false << true << "manageMenu"
                             << 0;
    QTest::newRow("backup") << "backupAction"
                            << "&Export Backup..." << Keys() << false << false << true << "manageMenu" << 1;
    QTest::newRow("import") << "importBackupAction"
                            << "&Import Backup..." << Keys() << false << false << true << "manageMenu" << 2;
    QTest::newRow("add filter") << "addFilterAction"
                                << "Add" << Keys() << false << false << true << "" << -1;
    QTest::newRow("remove filter") << "removeFilterAction"
                                   << "Remove" << Keys() << false << false << true << "" << -1;
}

void MainWindowTest::actionsHaveTheirTextsShortcutsAndPlaces()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QList<QKeySequence>, shortcuts);
    QFETCH(bool, checkable);
    QFETCH(bool, checked);
    QFETCH(bool, enabled);
    QFETCH(QString, menuName);
    QFETCH(int, position);

    // A plain window is built without create(); the test only reads its actions.
    MainWindow window;
    QAction* found = action(window, name.toLatin1().constData());
    QVERIFY(found);
    QCOMPARE(found->text(), text);
    QCOMPARE(found->shortcuts(), shortcuts);
    QCOMPARE(found->isCheckable(), checkable);
    QCOMPARE(found->isChecked(), checked);
    QCOMPARE(found->isEnabled(), enabled);
    if (menuName.isEmpty())
        return;
    QMenu* container = menu(window, menuName.toLatin1().constData());
    QVERIFY(container);
    // indexOf gives -1 when the action is not in that menu, which fails against any expected
    // position.
    QCOMPARE(container->actions().indexOf(found), position);
}

void MainWindowTest::tableMenuOffersRemovalOnlyForFilingFilters_data()
{
    QTest::addColumn<int>("filterType");
    QTest::addColumn<QString>("removal");

    // The removal entry is expected only for collection, genre and tag filters; the other filter
    // types give no removal row.
    QTest::newRow("all projects") << int(FilterType::ALL) << QString();
    QTest::newRow("saved search") << int(FilterType::SAVED_SEARCH) << QString();
    QTest::newRow("collection") << int(FilterType::COLLECTIONS) << QStringLiteral("Remove from Collection");
    QTest::newRow("genre") << int(FilterType::GENRES) << QStringLiteral("Remove from Genre");
    QTest::newRow("tag") << int(FilterType::TAGS) << QStringLiteral("Remove from Tag");
    QTest::newRow("status") << int(FilterType::MIX_MASTER_STATUS) << QString();
}

void MainWindowTest::tableMenuOffersRemovalOnlyForFilingFilters()
{
    QFETCH(int, filterType);
    QFETCH(QString, removal);

    MainWindow window;
    // The filter id and name are arbitrary; only the filter type decides the removal entry.
    window.setCurrentFilter(FilterType(filterType), 3, QStringLiteral("Filter"));
    // The menu comes back without a parent, as the check below confirms, so the unique_ptr owns
    // and deletes it.
    std::unique_ptr<QMenu> tableMenu(window.buildTableMenu());
    // The empty string stands for the separator after the three opening entries.
    QStringList expected = {QStringLiteral("&Open"), QStringLiteral("&Show in File Manager"),
                            QStringLiteral("Show &Package Contents"), QString()};
    if (!removal.isEmpty())
        expected << removal;
    // Genre first here, unlike the File menu.
    expected << QStringLiteral("Set &Genre") << QStringLiteral("Add to &Collection")
             << QStringLiteral("Add &Tag") << QStringLiteral("&Release") << QStringLiteral("Scroll to &Top");
    QCOMPARE(entryTexts(tableMenu.get()), expected);
    QVERIFY(tableMenu->parent() == nullptr);
    QVERIFY(tableMenu->testAttribute(Qt::WA_TranslucentBackground));
}

void MainWindowTest::treeMenuFollowsTheFilterButtons()
{
    MainWindow window;
    auto* addButton = widget<QToolButton>(window, "addFilterButton");
    auto* removeButton = widget<QToolButton>(window, "removeFilterButton");
    QVERIFY(addButton && removeButton);
    // A folder takes an entry but is not removed: Add on, Remove off.
    const std::pair<bool, bool> states[] = {{false, false}, {true, false}, {true, true}};
    for (const auto& [add, remove] : states) {
        addButton->setEnabled(add);
        removeButton->setEnabled(remove);
        std::unique_ptr<QMenu> treeMenu(window.buildTreeMenu());
        QCOMPARE(entryTexts(treeMenu.get()),
                 QStringList({QStringLiteral("Co&llapse All Filters"), QStringLiteral("Add"),
                              QStringLiteral("Remove"), QStringLiteral("&Hide Filter Sidebar")}));
        QCOMPARE(action(window, "addFilterAction")->isEnabled(), add);
        QCOMPARE(action(window, "removeFilterAction")->isEnabled(), remove);
    }
}

void MainWindowTest::importRestartsMonitorAndReloadsOnlyWhenAccepted_data()
{
    // The value the recorded dialog returns; -1 makes it throw.
    QTest::addColumn<int>("result");

    QTest::newRow("cancelled") << 0;
    QTest::newRow("imported") << 1;
    // The monitor used to stay stopped, and the exception crossed the action's signal.
    QTest::newRow("dialog failed") << -1;
}

void MainWindowTest::importRestartsMonitorAndReloadsOnlyWhenAccepted()
{
    QFETCH(int, result);

    RecordingWindow window;
    window.recorded.backupResult = result;
    // A selected project id lets the test see whether the import clears it.
    window.selectProject(7);
    QVERIFY(!window.isVisible());

    action(window, "importBackupAction")->trigger();
    // Every result, including a throwing dialog, must give these four requests in this order,
    // stopping the monitor before the dialog and refreshing and restarting it afterwards; the
    // trigger also has to keep the exception from reaching the test.
    QCOMPARE(window.recorded.calls,
             QStringList({QStringLiteral("stop"), QStringLiteral("import dialog"),
                          QStringLiteral("requestUpdateWatchedDirs"), QStringLiteral("restart")}));
    // Only an accepted import reloads (and so shows) the window; it also forgets the shown project,
    // whose id may belong to another project in the imported catalogue.
    QCOMPARE(window.isVisible(), result == 1);
    QCOMPARE(window.selectedProject(), result == 1 ? qint64(-1) : qint64(7));
}

void MainWindowTest::exportReloadsOnlyWhenAccepted()
{
    // -1: a dialog that fails reloads nothing, and its exception stays in the window.
    for (const int result : {0, 1, -1}) {
        // A new window for each result, so calls holds only that run's requests.
        RecordingWindow window;
        window.recorded.backupResult = result;
        action(window, "backupAction")->trigger();
        // Export touches only its dialog; the monitor is never stopped or restarted.
        QCOMPARE(window.recorded.calls, QStringList({QStringLiteral("export dialog")}));
        QCOMPARE(window.isVisible(), result == 1);
    }
}

void MainWindowTest::stateSurvivesIntoTheNextWindow()
{
    QByteArray geometry;
    {
        MainWindow first;
        first.resize(1200, 700);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        auto* splitter = widget<QSplitter>(first, "sidebarSplitter");
        QList<int> sizes = splitter->sizes();
        // Example: with sizes {300, 900}, the second pane grows by 120 to 1020 and the sidebar
        // becomes 180, keeping the total at 1200.
        sizes[1] += sizes[0] - 180;
        sizes[0] = 180;
        splitter->setSizes(sizes);
        // setSizes does not emit splitterMoved, so the signal is emitted by hand to run the
        // window's handler as a drag would.
        emit splitter->splitterMoved(180, 1);
        action(first, "hideProjectDetailsAction")->trigger();
        widget<QLineEdit>(first, "searchEdit")->setText(QStringLiteral("demo"));
        // The block ends here, so the first window is destroyed before the second one reads the
        // settings.
        first.close();
        geometry = first.saveGeometry();
    }

    MainWindow second;
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(second.filterSidebarWidth(), 180);
    // Hidden details leave a height of 0 and swap which of the show and hide actions is enabled.
    QCOMPARE(second.projectDetailsHeight(), 0);
    QVERIFY(action(second, "showProjectDetailsAction")->isEnabled());
    QVERIFY(!action(second, "hideProjectDetailsAction")->isEnabled());
    QCOMPARE(second.rememberedSearchTerm(), QStringLiteral("demo"));
    // The term is remembered for the Last Search entry, never put back into the field.
    QVERIFY(widget<QLineEdit>(second, "searchEdit")->text().isEmpty());
    // The size comes back fitted to the screen, which is smaller here than the window's minimum:
    // tst_windowgeometry checks it on a laptop screen.
}

void MainWindowTest::restoredSidebarWidth_data()
{
    // splitterWidth -1 means no source window is built and nothing is stored; storedPos then
    // replaces the stored filterSliderPos so the stored value can disagree with the saved
    // splitter.
    QTest::addColumn<int>("splitterWidth");
    QTest::addColumn<QVariant>("storedPos");
    QTest::addColumn<int>("expectedWidth");
    QTest::addColumn<bool>("buttonChecked");

    // -1: the default width, at least 250 and as wide as the stock status labels need.
    QTest::newRow("nothing stored") << -1 << QVariant() << -1 << true;
    QTest::newRow("dragged width") << 180 << QVariant(180) << 180 << true;
    QTest::newRow("closed sidebar stays closed") << 0 << QVariant(0) << 0 << false;
    QTest::newRow("open splitter with a width of 0 opens at the default") << 180 << QVariant(0) << -1 << true;
    QTest::newRow("width that is no number keeps the splitter")
        << 180 << QVariant(QStringLiteral("wide")) << 180 << true;
}

void MainWindowTest::restoredSidebarWidth()
{
    QFETCH(int, splitterWidth);
    QFETCH(QVariant, storedPos);
    QFETCH(int, expectedWidth);
    QFETCH(bool, buttonChecked);

    if (splitterWidth >= 0) {
        MainWindow source;
        source.resize(1200, 700);
        source.show();
        QVERIFY(QTest::qWaitForWindowExposed(&source));
        auto* splitter = widget<QSplitter>(source, "sidebarSplitter");
        QList<int> sizes = splitter->sizes();
        sizes[1] += sizes[0] - splitterWidth;
        sizes[0] = splitterWidth;
        splitter->setSizes(sizes);
        // storeState writes the window's state first, and the following line overwrites only the
        // sidebar position.
        source.storeState();
        settings().setValue(QStringLiteral("filterSliderPos"), storedPos);
    }
    // Only the non-numeric row expects the warning, and QtTest fails that row if the message is
    // not printed.
    if (QTest::currentDataTag() == QByteArray("width that is no number keeps the splitter"))
        QTest::ignoreMessage(QtWarningMsg, "Could not load int value of setting 'filterSliderPos'");

    MainWindow window;
    window.resize(1200, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.defaultFilterSidebarWidth() >= 250);
    // An expected width of -1 is replaced by the window's own default, which must be at least 250.
    QCOMPARE(window.filterSidebarWidth(),
             expectedWidth < 0 ? window.defaultFilterSidebarWidth() : expectedWidth);
    QCOMPARE(widget<QToolButton>(window, "sidebarToggleButton")->isChecked(), buttonChecked);
}

void MainWindowTest::searchTextIsEscapedForTheBuilderOnly_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("forBuilder");

    // The builder gets the single quote doubled, as in an SQL literal, while %2 reaches it
    // unchanged.
    QTest::newRow("single quote") << QStringLiteral("it's") << QStringLiteral("it''s");
    QTest::newRow("placeholder-like text") << QStringLiteral("take %2") << QStringLiteral("take %2");
}

void MainWindowTest::searchTextIsEscapedForTheBuilderOnly()
{
    QFETCH(QString, typed);
    QFETCH(QString, forBuilder);

    MainWindow window;
    auto* searchEdit = widget<QLineEdit>(window, "searchEdit");
    searchEdit->setText(typed);
    // Polled because the search is applied only after typing pauses; the remembered term and the
    // stored setting keep the text exactly as typed.
    QTRY_COMPARE(window.projectsQueryBuilder()->escapedSearchText(), forBuilder);
    QCOMPARE(window.rememberedSearchTerm(), typed);
    QTRY_COMPARE(settings().value(QStringLiteral("lastSearchTerm")).toString(), typed);

    // Emptying the field searches for nothing and keeps the remembered term.
    searchEdit->clear();
    QTRY_VERIFY(window.projectsQueryBuilder()->escapedSearchText().isEmpty());
    QCOMPARE(window.rememberedSearchTerm(), typed);
}

void MainWindowTest::statusLineKeepsPlaceholdersInTitleAndSearch()
{
    MainWindow window;
    // The title holds %2 and the search holds %1, so an arg() substitution into the status would
    // visibly change one of them.
    window.setCurrentFilter(FilterType::COLLECTIONS, 4, QStringLiteral("Collection '%2 Demos'"));
    widget<QLineEdit>(window, "searchEdit")->setText(QStringLiteral("it's %1"));
    QTRY_VERIFY(!window.projectsQueryBuilder()->escapedSearchText().isEmpty());
    auto* model = qobject_cast<ProjectsTableModel*>(widget<QTableView>(window, "projectsTableView")->model());
    QVERIFY(model);
    QTRY_VERIFY(!model->isReloading());
    // restoreProjectsTable is invoked by name through the meta-object; invokeMethod returns false
    // if no such invokable exists, which QVERIFY catches.
    QVERIFY(QMetaObject::invokeMethod(&window, "restoreProjectsTable"));
    // The count comes from the model's own rowCount, since the catalogue is not filled in this
    // test.
    QCOMPARE(window.statusText(), QStringLiteral("Collection '%2 Demos' matching 'it's %1' (") +
                                      QString::number(model->rowCount()) + QStringLiteral(" found)"));
}

void MainWindowTest::searchBoxSearchesOnceTypingPausesWhileWritesWait_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("found");

    // 'arl' occurs only in Charlie; no name contains '%' or '_', so a count of 0 shows they are
    // matched literally, where as LIKE wildcards they would match all three rows.
    QTest::newRow("letters") << QStringLiteral("arl") << 1;
    QTest::newRow("percent sign") << QStringLiteral("%") << 0;
    QTest::newRow("underscore") << QStringLiteral("_") << 0;
}

// Each keystroke once refilled the whole table behind the monitor's queued writes and rewrote the
// settings file: the search now runs once typing pauses, on a connection of its own.
void MainWindowTest::searchBoxSearchesOnceTypingPausesWhileWritesWait()
{
    QFETCH(QString, typed);
    QFETCH(int, found);

    QVERIFY(fillCatalogue());
    QSharedPointer<MainWindow> window = MainWindow::create();
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 30000);
    auto* model =
        qobject_cast<ProjectsTableModel*>(widget<QTableView>(*window, "projectsTableView")->model());
    QVERIFY(model);
    // The reloads of the window's own start are over.
    QTRY_VERIFY_WITH_TIMEOUT(!model->isReloading(), 30000);
    // Waits for the worker too, so the pause below starts from an empty queue.
    QVERIFY(OrvelleTest::TaskPump::waitForIdle());
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);

    // The worker holds a write back until the search has been shown.
    Vorn::TaskManager& queue = Vorn::TaskManager::instance();
    // Pausing the queue and adding an empty task leaves a write pending; the search can only reach
    // the table if it does not wait behind that queue.
    queue.pause();
    Vorn::TaskManager::addTask(Vorn::SimpleTask([] {}));

    auto* searchEdit = widget<QLineEdit>(*window, "searchEdit");
    searchEdit->setFocus();
    QTest::keyClicks(searchEdit, typed);
    // keyClicks types one character at a time, and no reset may happen while typing continues.
    QCOMPARE(resets.count(), 0);
    const QString status =
        QStringLiteral("All Projects matching '%1' (%2 found)").arg(typed, QString::number(found));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), status, 30000);
    // Exactly one reset for the whole string shows a single search ran once typing paused.
    QCOMPARE(resets.count(), 1);
    QTRY_COMPARE(settings().value(QStringLiteral("lastSearchTerm")).toString(), typed);
    // Resuming lets the held task run, so later tests find the queue working.
    queue.resume();
}

void MainWindowTest::settingsKeepsItsPlaceAfterItsOwnTriggerAndFailures_data()
{
    QTest::addColumn<bool>("preferencesFail");

    QTest::newRow("preferences run") << false;
    QTest::newRow("preferences fail") << true;
}

void MainWindowTest::settingsKeepsItsPlaceAfterItsOwnTriggerAndFailures()
{
    QFETCH(bool, preferencesFail);

    RecordingWindow window;
    window.recorded.preferencesFail = preferencesFail;
    QMenu* fileMenu = menu(window, "fileMenu");
    const QList<QAction*> entries = fileMenu->actions();
    // The QPointer turns null if the action is deleted, which the loop checks after each run.
    QPointer<QAction> settingsAction = entries.first();
    // Named as the dialog it opens; Ctrl+, as on the Linux desktops.
    QCOMPARE(settingsAction->text(), QStringLiteral("Pr&eferences..."));
    QVERIFY(settingsAction->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+,"))));
    QCOMPARE(settingsAction->menuRole(), QAction::PreferencesRole);

    // It used to be made again and appended, below Quit.
    for (int run = 1; run <= 2; ++run) {
        settingsAction->trigger();
        QCOMPARE(window.recorded.preferencesRuns, run);
        // Flushes deferred deletions so an action scheduled with deleteLater would already be gone
        // at the checks below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!settingsAction.isNull());
        // The same list of pointers means no entry was added, removed or replaced, whether or not
        // the dialog threw.
        QCOMPARE(fileMenu->actions(), entries);
    }
}

void MainWindowTest::closingTheWindowEndsTheApplication()
{
    MainWindow window;
    window.show();
    QSignalSpy closed(&window, &MainWindow::windowClosed);
    // close returns true only when the close is accepted; windowClosed must then fire exactly
    // once.
    QVERIFY(window.close());
    QCOMPARE(closed.count(), 1);
}

void MainWindowTest::releasedWindowIsNotKeptAliveByItsOwnTimers()
{
    QSharedPointer<MainWindow> window = MainWindow::create();
    QPointer<MainWindow> watched = window.data();
    // Dropping the only strong reference must destroy the window at once; the QPointer going null
    // shows no timer or other shared reference kept it.
    window.reset();
    QVERIFY(watched.isNull());
}

void MainWindowTest::monitorSignalsPendingForAGoneWindowAreDropped()
{
    // Counts alerts raised during the test; any alert fails the last check.
    const auto alerts = OrvelleTest::AlertSink::install();
    auto window = std::make_unique<MainWindow>();
    // Lets the window's start-up tasks finish before signals are sent.
    QVERIFY(OrvelleTest::TaskPump::waitForIdle());
    // A receiver that stays shows that the queued signals were delivered.
    QObject witness;
    int delivered = 0;
    Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
    connect(&monitor, &Vorn::ProjectMonitor::projectsDbModified, &witness, [&delivered] { ++delivered; });
    connect(&monitor, &Vorn::ProjectMonitor::rootSearchPathChanged, &witness, [&delivered] { ++delivered; });
    // The window's notice is a modal box: close any that opens rather than wait in it.
    QStringList boxes;
    QTimer boxCloser;
    // Polled every 20 ms, it records the text of each visible message box and rejects it, so a
    // modal box cannot block the test.
    connect(&boxCloser, &QTimer::timeout, [&boxes] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                boxes << box->text();
                box->reject();
            }
        }
    });
    boxCloser.start(20);
    // A thread of its own: waiting on a pool job may run it on this thread instead.
    std::thread emitter([&monitor] {
        emit monitor.projectsDbModified();
        emit monitor.rootSearchPathChanged(QStringLiteral("/renamed"));
    });
    emitter.join();
    // The window is destroyed while its queued signal events are still pending.
    window.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // Both signals reached the witness, so the queued events really were delivered, just not to
    // the gone window.
    QCOMPARE(delivered, 2);
    // The gone window's notice would have opened its box (and its reload read freed memory).
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
    QCOMPARE(alerts->count(), 0);
}

namespace {

// Collects every top-level RecoverDialog, hidden or shown.
QList<Vorn::RecoverDialog*> recoverDialogs()
{
    QList<Vorn::RecoverDialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Vorn::RecoverDialog*>(widget))
            dialogs << dialog;
    }
    return dialogs;
}

} // namespace

// The action used to do nothing. It shows the same dialog every time, starts no search, and the
// dialog goes with the window.
void MainWindowTest::recoverActionShowsTheWindowsOneRecoveryDialog()
{
    auto window = std::make_unique<MainWindow>();
    // Constructing the window alone creates exactly one recover dialog, still hidden.
    QCOMPARE(recoverDialogs().size(), 1);
    Vorn::RecoverDialog* dialog = recoverDialogs().constFirst();
    QVERIFY(dialog->isHidden());

    action(*window, "recoverProjectsAction")->trigger();
    QVERIFY(dialog->isVisible());
    // The first showing leaves the dialog ready to search, not already searching.
    QVERIFY(dialog->controller()->view().findEnabled);
    // A trigger while shown, then a hide and another trigger, must reuse the same dialog and add
    // no second one.
    action(*window, "recoverProjectsAction")->trigger();
    dialog->hide();
    action(*window, "recoverProjectsAction")->trigger();
    QVERIFY(dialog->isVisible());
    QCOMPARE(recoverDialogs(), QList<Vorn::RecoverDialog*>{dialog});

    window.reset();
    // Destroying the window removes its dialog as well.
    QVERIFY(recoverDialogs().isEmpty());
}

// The moc output included below supplies the meta-object for MainWindowTest, which is declared in
// this .cpp file.
ORVELLE_TEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
