// The main window as start-up builds it (MainWindow::create() over the real sidebar model, details
// controller, task queue and catalogue in a temporary home, with the process-wide project monitor),
// used as a user would: clicks, keys, menus, the preferences dialog, a package renamed on disk.

#include <cstdio>
#include <functional>
#include <memory>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include "app/startup.h"
#include "core/alertpresenter.h"
#include "core/constants.h"
#include "core/errorhandler.h"
#include "database/sqltext.h"
#include "monitor/projectmonitor.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/monitorharness.h"
#include "support/monitorshutdown.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/watchbudget.h"
#include "support/whenshown.h"
#include "support/windowuse.h"
#include "ui/dialogs/addfilterform.h"
#include "ui/dialogs/messageboxalertpresenter.h"
#include "ui/dialogs/preferencesdialog.h"
#include "ui/dialogs/recoverdialog.h"
#include "ui/mainwindow/foldertreeitemmodel.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/mainwindow/projectdetailscontroller.h"
#include "ui/mainwindow/stareditor.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;
using OrvelleTest::whenShown;
using OrvelleTest::WindowUse::clickRow;
using OrvelleTest::WindowUse::shownName;
using OrvelleTest::WindowUse::table;
using OrvelleTest::WindowUse::widget;

namespace {

constexpr int windowWaitMs = 30000;
constexpr int monitorWaitMs = 60000;

const char* const statusTables[] = {"arrangement_status", "lyrics_status", "recording_status",
                                    "mix_master_status"};

bool exec(const QString& sql)
{
    return CatalogueProbe::exec(sql);
}

QVariant value(const QString& sql)
{
    return CatalogueProbe::value(sql);
}

// Projects "Project 00" ... with ids 1 ... in table order; no filings, no extra labels, the stock
// label 2 of each status kind under its stock name, and a label with id 10 at the end of each kind.
bool resetCatalogue(int projects)
{
    QStringList statements = OrvelleTest::CatalogueProbe::clearingStatements();
    const char* const stockSecond[] = {"Needs Progression", "Needs Lyrics", "Needs Takes", "Needs EQ"};
    for (int kind = 0; kind < 4; ++kind) {
        const QString table = QString::fromLatin1(statusTables[kind]);
        statements << QStringLiteral("DELETE FROM %1 WHERE %1_id >= 10").arg(table)
                   << QStringLiteral("UPDATE %1 SET name='%2' WHERE %1_id=2")
                          .arg(table, QString::fromLatin1(stockSecond[kind]))
                   << QStringLiteral("INSERT INTO %1 VALUES(10, 'Needs Bridge')").arg(table);
    }
    for (int i = 0; i < projects; ++i)
        statements << QStringLiteral("INSERT INTO projects (project_id, filepath, filename, name, bpm, "
                                     "number_of_tracks, sample_rate) VALUES (%1, '/music/', "
                                     "'Project %2.logicx', 'Project %2', 120, 8, 44100)")
                          .arg(QString::number(i + 1),
                               QString::number(i).rightJustified(2, QLatin1Char('0')));
    for (const QString& statement : statements) {
        if (!exec(statement))
            return false;
    }
    return true;
}

QString projectName(int row)
{
    return QStringLiteral("Project %1").arg(QString::number(row).rightJustified(2, QLatin1Char('0')));
}

// Every row of projects, for a comparison before and after.
QList<QVariantMap> allProjects()
{
    return CatalogueProbe::rows(QStringLiteral("SELECT * FROM projects ORDER BY project_id"));
}

QStringList entryTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

// Shows every alert as the program does, in a real message box, and records its title.
class RecordingBoxPresenter : public Vorn::AlertPresenter
{
public:
    QStringList titles;
    std::function<void(QMessageBox*)> onShown;

    void present(const Vorn::ErrorHandler::ErrorDetails& report) override
    {
        titles << report.title;
        if (onShown) {
            whenShown<QMessageBox>([this](QMessageBox* box) {
                onShown(box);
                return true;
            });
        }
        MessageBoxAlertPresenter().present(report);
    }
};

} // namespace

class MainWindowInUseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void filingMenusListStoredEntriesAndFileTheProject_data();
    void filingMenusListStoredEntriesAndFileTheProject();
    void statusComboShowsStoredLabelAndSavesThePick_data();
    void statusComboShowsStoredLabelAndSavesThePick();
    void deselectingWritesNothing_data();
    void deselectingWritesNothing();
    void statusLabelRenamedInPreferencesShowsWhenItCloses();
    void keyMovedHighlightIsTheProjectAStarClickRates_data();
    void keyMovedHighlightIsTheProjectAStarClickRates();
    void openRightAfterAClickOpensTheClickedPackage();
    void returnClosingTheOpenFailureAlertDoesNotOpenAgain();
    void packageRenamedOnDiskRefillsThePaneKeepingTypedNotes();
    void repairedPackageIsCataloguedAtOnce();
    void startupLogHoldsNoConnectionToAMissingModel();

private:
    // A window made as start-up makes it, shown once its table is filled and its sidebar loaded.
    static QSharedPointer<MainWindow> openWindow() { return OrvelleTest::WindowUse::open(QSize(1400, 900)); }

    std::shared_ptr<OrvelleTest::AlertSink> alerts;
};

void MainWindowInUseTest::initTestCase()
{
    QVERIFY(CatalogueProbe::initialise());
    alerts = OrvelleTest::AlertSink::install();
}

void MainWindowInUseTest::init()
{
    // A connection to a model that does not exist yet is a wiring fault, in every test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("invalid nullptr parameter")));
    QSettings(settingsFilePath(), QSettings::NativeFormat).clear();
    QVERIFY(resetCatalogue(3));
    alerts->clear();
}

void MainWindowInUseTest::cleanup()
{
    QVERIFY(TaskPump::waitForIdle());
    Vorn::ErrorHandler::instance().setPresenter(alerts);
}

void MainWindowInUseTest::cleanupTestCase()
{
    QVERIFY(OrvelleTest::shutDownProcessMonitor());
}

void MainWindowInUseTest::filingMenusListStoredEntriesAndFileTheProject_data()
{
    QTest::addColumn<QString>("menuName");
    QTest::addColumn<QString>("contextTitle");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("filed");

    // Sorted by name; the "&" of a name stays visible ("&&" in a menu text).
    QTest::newRow("collections") << "collectionMenu"
                                 << "Add to &Collection" << QStringList{"B-sides", "Live", "New..."}
                                 << "SELECT count(*) FROM collections_projects_map "
                                    "WHERE project_id=2 AND collection_id=2";
    QTest::newRow("genres") << "genreMenu"
                            << "Set &Genre" << QStringList{"R&&B", "Rock", "New..."}
                            << "SELECT count(*) FROM projects WHERE project_id=2 AND genre_id=4";
    QTest::newRow("tags") << "tagMenu"
                          << "Add &Tag" << QStringList{"#demo", "#live && loud", "New..."}
                          << "SELECT count(*) FROM project_tag_map WHERE project_id=2 AND tag_id=7";
}

// The tree's model used to be made after the window connected to it: the menus stayed empty.
void MainWindowInUseTest::filingMenusListStoredEntriesAndFileTheProject()
{
    QFETCH(QString, menuName);
    QFETCH(QString, contextTitle);
    QFETCH(QStringList, texts);
    QFETCH(QString, filed);

    for (const char* statement : {"INSERT INTO collections VALUES (1, 'Live'), (2, 'B-sides')",
                                  "INSERT INTO genres VALUES (4, 'R&B', NULL), (5, 'Rock', NULL)",
                                  "INSERT INTO tags VALUES (7, '#demo'), (8, '#live & loud')"})
        QVERIFY(exec(QString::fromLatin1(statement)));

    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QMenu* fileSubmenu = widget<QMenu>(*window, menuName.toLatin1().constData());
    QCOMPARE(entryTexts(fileSubmenu), texts);
    std::unique_ptr<QMenu> tableMenu(window->buildTableMenu());
    QMenu* contextSubmenu = nullptr;
    for (QAction* entry : tableMenu->actions()) {
        if (entry->menu() && entry->text() == contextTitle)
            contextSubmenu = entry->menu();
    }
    QVERIFY(contextSubmenu);
    QCOMPARE(entryTexts(contextSubmenu), texts);

    QVERIFY(clickRow(*window, 1, projectName(1)));
    fileSubmenu->actions().first()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(value(filed).toInt(), 1, windowWaitMs);
    QVERIFY(fileSubmenu->actions().first()->isChecked());
    QCOMPARE(alerts->count(), 0);
}

void MainWindowInUseTest::statusComboShowsStoredLabelAndSavesThePick_data()
{
    QTest::addColumn<QString>("comboName");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("storedId");
    QTest::addColumn<QString>("storedLabel");
    QTest::addColumn<int>("pickedRow");
    QTest::addColumn<int>("pickedId");

    QTest::newRow("arrangement, none set")
        << "arrangementCombo"
        << "arrangement_status" << 0 << "Arrangement Status Unknown" << 7 << 10;
    QTest::newRow("lyrics, none set") << "lyricsCombo"
                                      << "lyrics_status" << 0 << "Lyrics Status Unknown" << 5 << 10;
    QTest::newRow("recording, none set") << "recordingCombo"
                                         << "recording_status" << 0 << "Recording Status Unknown" << 6 << 10;
    QTest::newRow("mix/master, none set")
        << "mixMasterCombo"
        << "mix_master_status" << 0 << "Mix/Master Status Unknown" << 6 << 10;
    // A label's row is not its id.
    QTest::newRow("arrangement, label after the stock ones")
        << "arrangementCombo"
        << "arrangement_status" << 10 << "Needs Bridge" << 3 << 3;
    QTest::newRow("mix/master, stock label") << "mixMasterCombo"
                                             << "mix_master_status" << 2 << "Needs EQ" << 0 << 0;
}

// The combos used to stay blank, and a pick logged that it found no id and saved nothing.
void MainWindowInUseTest::statusComboShowsStoredLabelAndSavesThePick()
{
    QFETCH(QString, comboName);
    QFETCH(QString, column);
    QFETCH(int, storedId);
    QFETCH(QString, storedLabel);
    QFETCH(int, pickedRow);
    QFETCH(int, pickedId);

    QVERIFY(exec(QStringLiteral("UPDATE projects SET %1=%2 WHERE project_id=2").arg(column).arg(storedId)));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 1, projectName(1)));
    auto* combo = widget<QComboBox>(*window, comboName.toLatin1().constData());
    QVERIFY(combo->isVisible());
    QVERIFY(combo->isEnabled());
    QCOMPARE(combo->currentText(), storedLabel);

    // As the combo's popup does when the user picks an entry.
    combo->setCurrentIndex(pickedRow);
    emit combo->activated(pickedRow);
    const QString stored = QStringLiteral("SELECT %1 FROM projects WHERE project_id=2").arg(column);
    QTRY_COMPARE_WITH_TIMEOUT(value(stored).toInt(), pickedId, windowWaitMs);
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(value(stored).toInt(), pickedId);
    QCOMPARE(alerts->count(), 0);
    // The other projects keep theirs.
    QCOMPARE(
        value(QStringLiteral("SELECT count(*) FROM projects WHERE project_id != 2 AND %1 != 0").arg(column))
            .toInt(),
        0);
}

void MainWindowInUseTest::deselectingWritesNothing_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("a search leaves the project out") << "search";
    QTest::newRow("its record is deleted elsewhere") << "deleted";
}

// Clearing the pane used to reset the combos while the old project still counted as shown.
void MainWindowInUseTest::deselectingWritesNothing()
{
    QFETCH(QString, how);

    QVERIFY(exec(QStringLiteral("UPDATE projects SET arrangement_status=3, lyrics_status=2, "
                                "recording_status=2, mix_master_status=2, star_rating=3, notes='kept' "
                                "WHERE project_id=3")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 2, projectName(2)));
    QCOMPARE(widget<QComboBox>(*window, "arrangementCombo")->currentText(), QStringLiteral("Needs Intro"));
    QVERIFY(TaskPump::waitForIdle());

    if (how == QLatin1String("deleted"))
        QVERIFY(exec(QStringLiteral("DELETE FROM projects WHERE project_id=3")));
    const QList<QVariantMap> before = allProjects();
    if (how == QLatin1String("search"))
        widget<QLineEdit>(*window, "searchEdit")->setText(projectName(0));
    else
        window->reloadProjects();
    QTRY_VERIFY_WITH_TIMEOUT(shownName(*window).isEmpty(), windowWaitMs);
    QCOMPARE(window->selectedProject(), qint64(-1));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(allProjects(), before);
    QCOMPARE(alerts->count(), 0);
}

// Closing the preferences used to reload only the table.
void MainWindowInUseTest::statusLabelRenamedInPreferencesShowsWhenItCloses()
{
    QVERIFY(exec(QStringLiteral("UPDATE projects SET arrangement_status=2 WHERE project_id=1")));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 0, projectName(0)));
    auto* combo = widget<QComboBox>(*window, "arrangementCombo");
    QCOMPARE(combo->currentText(), QStringLiteral("Needs Progression"));
    QVERIFY(TaskPump::waitForIdle());
    const QList<QVariantMap> before = allProjects();

    // The Status page: the arrangement labels, the third one renamed through its dialog.
    bool renamed = false;
    whenShown<PreferencesDialog>([&renamed](PreferencesDialog* dialog) {
        dialog->selectTab(3);
        auto* list = dialog->findChild<QListView*>(QStringLiteral("statusLabelsList"));
        if (!TaskPump::waitUntil([list] { return list->model() && list->model()->rowCount() > 2; }))
            return false;
        list->setCurrentIndex(list->model()->index(2, 0));
        emit list->pressed(list->currentIndex());
        whenShown<AddFilterForm>([](AddFilterForm* form) {
            auto* name = form->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
            auto* add = form->findChild<QPushButton*>(QStringLiteral("addButton"));
            name->setText(QStringLiteral("Needs Chords"));
            if (!TaskPump::waitUntil([add] { return add->isEnabled(); }))
                return false;
            QTest::mouseClick(add, Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("renameStatusLabelButton")),
                          Qt::LeftButton);
        renamed = TaskPump::waitUntil([list] {
            return list->model() &&
                   list->model()->index(2, 0).data().toString() == QLatin1String("Needs Chords");
        });
        dialog->close();
        return true;
    });
    widget<QMenu>(*window, "fileMenu")->actions().first()->trigger();
    QVERIFY(renamed);

    auto* tree = widget<QTreeView>(*window, "filterTreeView");
    const QModelIndex folder = tree->model()->index(int(FilterType::ARRANGEMENT_STATUS), 0);
    QTRY_COMPARE_WITH_TIMEOUT(tree->model()->index(2, 0, folder).data().toString(),
                              QStringLiteral("Needs Chords"), windowWaitMs);
    QCOMPARE(combo->currentText(), QStringLiteral("Needs Chords"));
    QCOMPARE(combo->itemText(2), QStringLiteral("Needs Chords"));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(allProjects(), before);
    QCOMPARE(alerts->count(), 0);
}

void MainWindowInUseTest::keyMovedHighlightIsTheProjectAStarClickRates_data()
{
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    QTest::newRow("PageDown") << 0 << int(Qt::Key_PageDown) << int(Qt::NoModifier);
    QTest::newRow("PageUp") << 30 << int(Qt::Key_PageUp) << int(Qt::NoModifier);
    QTest::newRow("Ctrl+End") << 0 << int(Qt::Key_End) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Home") << 20 << int(Qt::Key_Home) << int(Qt::ControlModifier);
}

// Only Up and Down used to move the pane; a star click then rated the project shown before.
void MainWindowInUseTest::keyMovedHighlightIsTheProjectAStarClickRates()
{
    QFETCH(int, startRow);
    QFETCH(int, key);
    QFETCH(int, modifiers);

    QVERIFY(resetCatalogue(40));
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QTableView* view = table(*window);
    view->scrollTo(view->model()->index(startRow, 1));
    QVERIFY(clickRow(*window, startRow, projectName(startRow)));

    view->setFocus();
    QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    const int highlighted = view->currentIndex().row();
    QVERIFY(highlighted != startRow);
    QTRY_COMPARE_WITH_TIMEOUT(shownName(*window), projectName(highlighted), windowWaitMs);

    // The editor takes clicks once the pane is filled, not while a load runs.
    auto* stars = widget<StarEditor>(*window, "projectStarEditWidget");
    QTRY_VERIFY_WITH_TIMEOUT(stars->isVisible() && stars->isEnabled(), windowWaitMs);
    // The pointer over the fourth star until the editor previews four, what the release commits: the
    // pane may still be laid out, moving the editor from under the pointer.
    QPoint fourth;
    const auto pointAtFourthStar = [stars, &fourth] {
        QList<int> onFourth;
        for (int candidate = 0; candidate < stars->width(); ++candidate) {
            if (stars->starAtPosition(candidate) == 4)
                onFourth << candidate;
        }
        if (onFourth.isEmpty())
            return false;
        fourth = QPoint(onFourth.at(onFourth.size() / 2), stars->height() / 2);
        // Two moves: a move to where the pointer already is would not reach the editor.
        QTest::mouseMove(stars, QPoint(fourth.x(), 1));
        QTest::mouseMove(stars, fourth);
        return stars->starRating().starCount() == 4;
    };
    QTRY_VERIFY_WITH_TIMEOUT(pointAtFourthStar(), windowWaitMs);
    QTest::mouseClick(stars, Qt::LeftButton, {}, fourth);

    const QString rating = QStringLiteral("SELECT star_rating FROM projects WHERE project_id=%1");
    QTRY_COMPARE_WITH_TIMEOUT(value(rating.arg(highlighted + 1)).toInt(), 4, windowWaitMs);
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(value(rating.arg(startRow + 1)).toInt(), 0);
    // The reload after the save keeps the highlight where the key put it.
    QTRY_COMPARE_WITH_TIMEOUT(view->currentIndex().row(), highlighted, windowWaitMs);
    QCOMPARE(shownName(*window), projectName(highlighted));
}

// Open right after a click used to be dropped while the details loaded.
void MainWindowInUseTest::openRightAfterAClickOpensTheClickedPackage()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 0, projectName(0)));
    QVERIFY(TaskPump::waitForIdle());

    // The package is not there, so opening it ends in the "wasn't found" alert, which tells which
    // project was opened.
    QTableView* view = table(*window);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(2, 1)).center());
    widget<QAction>(*window, "openAction")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(alerts->count(), 1, windowWaitMs);
    QCOMPARE(alerts->alerts().first().title, QStringLiteral("Could not open selected project!"));
    QCOMPARE(shownName(*window), projectName(2));
}

// Return closing the alert used to reach the table as a release, which opened the project again.
void MainWindowInUseTest::returnClosingTheOpenFailureAlertDoesNotOpenAgain()
{
    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QVERIFY(clickRow(*window, 0, projectName(0)));
    QVERIFY(TaskPump::waitForIdle());

    auto presenter = std::make_shared<RecordingBoxPresenter>();
    QTableView* view = table(*window);
    int shown = 0;
    presenter->onShown = [&shown, view](QMessageBox* box) {
        if (++shown == 1) {
            // Return closes the box on its press; the release then goes to the table.
            QTest::keyPress(box, Qt::Key_Return);
            QTest::keyRelease(view, Qt::Key_Return);
        } else {
            QTest::keyClick(box, Qt::Key_Escape);
        }
    };
    Vorn::ErrorHandler::instance().setPresenter(presenter);

    view->setFocus();
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(presenter->titles.size(), 1, windowWaitMs);
    QCOMPARE(presenter->titles.first(), QStringLiteral("Could not open selected project!"));
    // A different alert after it: anything the release set off would have come first.
    widget<QAction>(*window, "showPackageContentsAction")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(presenter->titles.size(), 2, windowWaitMs);
    QVERIFY(presenter->titles.last() != presenter->titles.first());
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(presenter->titles.size(), 2);
}

// The pane used to keep the old name and path: Open said the project was not found.
void MainWindowInUseTest::packageRenamedOnDiskRefillsThePaneKeepingTypedNotes()
{
    // The rename is seen through real watches: the library's and the package's own.
    ORVELLE_SKIP_WITHOUT_WATCHES(8);
    QVERIFY(exec(QStringLiteral("DELETE FROM projects")));
    QTemporaryDir library;
    QVERIFY(library.isValid());
    const QString original =
        OrvelleTest::PackageFactory::copyFixture(QStringLiteral("GlitterBalloons.logicx"), library.path());
    QVERIFY(!original.isEmpty());
    QVERIFY(OrvelleTest::MonitorHarness::setRootPaths({library.path()}));
    Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
    monitor.requestUpdateWatchedDirs();
    Vorn::ProjectMonitor::restart();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.isStreamRunning(), monitorWaitMs);
    monitor.searchForProjects();
    QTRY_VERIFY_WITH_TIMEOUT(OrvelleTest::MonitorHarness::recordAt(original) > 0, monitorWaitMs);
    const qint64 id = OrvelleTest::MonitorHarness::recordAt(original);

    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->model()->rowCount(), 1, windowWaitMs);
    QVERIFY(clickRow(*window, 0, QStringLiteral("GlitterBalloons")));
    auto* controller = window->findChild<ProjectDetailsController*>();
    QCOMPARE(controller->selectedProjectPath(), original);

    // Notes being typed while the package is renamed.
    auto* notes = widget<QTextEdit>(*window, "notesEdit");
    notes->setFocus();
    QTest::keyClicks(notes, QStringLiteral("bridge"));

    const QString renamed = library.filePath(QStringLiteral("Glitter Balloons v2.logicx"));
    QVERIFY(QDir().rename(original, renamed));
    QTRY_COMPARE_WITH_TIMEOUT(shownName(*window), QStringLiteral("Glitter Balloons v2"), monitorWaitMs);
    QCOMPARE(controller->selectedProjectPath(), renamed);
    QCOMPARE(window->selectedProject(), id);
    QCOMPARE(notes->toPlainText(), QStringLiteral("bridge"));
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(value(QStringLiteral("SELECT notes FROM projects WHERE project_id=%1").arg(id)).toString(),
             QStringLiteral("bridge"));
    QCOMPARE(alerts->count(), 0);

    QVERIFY(OrvelleTest::MonitorHarness::setRootPaths({}));
    monitor.requestUpdateWatchedDirs();
    Vorn::ProjectMonitor::restart();
}

// A package the catalogue could not read (its MetaData.plist cut short) is repaired through Manage >
// Recover Projects... and shows in the table with its values, without a restart.
void MainWindowInUseTest::repairedPackageIsCataloguedAtOnce()
{
    QVERIFY(exec(QStringLiteral("DELETE FROM projects")));
    QTemporaryDir library;
    QVERIFY(library.isValid());
    OrvelleTest::PackageFactory factory(library.path(), QStringLiteral("Mended"));
    factory.tempo(97);
    const QDateTime day(QDate(2024, 3, 1), QTime(12, 0));
    for (int i = 0; i < 3; ++i)
        factory.backup(0, QStringLiteral("0%1").arg(i), day.addDays(i));
    const QString package = factory.build();
    QVERIFY(!package.isEmpty());
    const QString metaData = package + QStringLiteral("/Alternatives/000/MetaData.plist");
    QVERIFY(OrvelleTest::PackageFactory::writeFile(metaData,
                                                   OrvelleTest::PackageFactory::readFile(metaData).left(10)));

    QVERIFY(OrvelleTest::MonitorHarness::setRootPaths({library.path()}));
    Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
    monitor.requestUpdateWatchedDirs();
    Vorn::ProjectMonitor::restart();
    QTRY_COMPARE_WITH_TIMEOUT(monitor.getRootSearchPaths(), QStringList{library.path() + QLatin1Char('/')},
                              monitorWaitMs);
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(OrvelleTest::MonitorHarness::recordAt(package), qint64(0));

    QSharedPointer<MainWindow> window = openWindow();
    QVERIFY(window);
    QCOMPARE(table(*window)->model()->rowCount(), 0);
    window->findChild<QAction*>(QStringLiteral("recoverProjectsAction"))->trigger();
    Vorn::RecoverDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog =
                                  [] {
                                      for (QWidget* top : QApplication::topLevelWidgets()) {
                                          if (auto* found = qobject_cast<Vorn::RecoverDialog*>(top);
                                              found && found->isVisible())
                                              return found;
                                      }
                                      return static_cast<Vorn::RecoverDialog*>(nullptr);
                                  }()),
                             windowWaitMs);
    auto* list = widget<QListView>(*dialog, "recoverableList");
    QTest::mouseClick(widget<QPushButton>(*dialog, "findRecoverableButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 1, windowWaitMs);
    QCOMPARE(list->model()->index(0, 0).data().toString(), package);

    // Yes to the question, then OK to the closing message, whose text and parent are kept.
    QString closingText;
    QWidget* closingParent = nullptr;
    whenShown<QMessageBox>([&closingText, &closingParent](QMessageBox* question) {
        whenShown<QMessageBox>([&closingText, &closingParent](QMessageBox* closing) {
            closingText = closing->text();
            closingParent = closing->parentWidget();
            closing->button(QMessageBox::Ok)->click();
            return true;
        });
        question->button(QMessageBox::Yes)->click();
        return true;
    });
    QTest::mouseClick(widget<QPushButton>(*dialog, "recoverButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(closingText, QStringLiteral("Orvelle recovered 1 project!"), windowWaitMs);
    // Over the recovery dialog: made modal over the main window, it was raised behind and unpainted.
    QCOMPARE(closingParent, dialog);

    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->model()->rowCount(), 1, monitorWaitMs);
    QVERIFY(OrvelleTest::MonitorHarness::recordAt(package) > 0);
    QCOMPARE(value(QStringLiteral("SELECT bpm FROM projects WHERE name='Mended'")).toDouble(), 97.0);
    QCOMPARE(alerts->count(), 0);

    dialog->hide();
    QVERIFY(OrvelleTest::MonitorHarness::setRootPaths({}));
    monitor.requestUpdateWatchedDirs();
    Vorn::ProjectMonitor::restart();
}

// The start-up log of a run that opens the window: the real start-up, in a child process with a
// home of its own.
void MainWindowInUseTest::startupLogHoldsNoConnectionToAMissingModel()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.filePath(QStringLiteral("config"));
    const QString data = home.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(config) && QDir().mkpath(data));
    {
        QSettings settings(QStringLiteral("%1/%2/%3.conf")
                               .arg(config, QString(organisationDomain), QString(applicationName)),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("completedWizard"), true);
        settings.setValue(QStringLiteral("logLevel"), 0);
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--startup-child")});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(child.readAllStandardOutput().contains("WINDOW READY"), "the window never filled its menus");

    QFile log(data + QStringLiteral("/Orvelle/orvelle.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(QStringLiteral("Restoring window state...")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("invalid nullptr parameter")), qPrintable(text));
}

namespace {

// The child: start-up with the window start-up makes, ended once its filing menus are filled.
int runStartupChild(char* program)
{
    StartupHooks hooks;
    hooks.alertPresenter = std::make_shared<OrvelleTest::AlertSink>();
    hooks.runWizard = [] { return false; };
    hooks.createWindow = []() -> QSharedPointer<QWidget> {
        QSharedPointer<MainWindow> window = MainWindow::create();
        auto* poll = new QTimer(window.data());
        QObject::connect(poll, &QTimer::timeout, window.data(), [raw = window.data()] {
            auto* menu = raw->findChild<QMenu*>(QStringLiteral("collectionMenu"));
            if (!raw->isVisible() || !menu || menu->actions().isEmpty())
                return;
            std::printf("WINDOW READY\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        poll->start(50);
        return window;
    };
    int argc = 1;
    char* argv[] = {program, nullptr};
    return startOrvelle(argc, argv, hooks);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc >= 2 && qstrcmp(argv[1], "--startup-child") == 0)
        return runStartupChild(argv[0]);
    OrvelleTest::TestEnvironment environment;
    QApplication application(argc, argv);
    MainWindowInUseTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowinuse.moc"
