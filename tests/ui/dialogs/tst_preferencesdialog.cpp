/*
 * Exercises PreferencesDialog against the real settings file, catalogue and log file. It covers
 * page switching, saving column choices on close or Escape, the log-level combo, the
 * genre-from-folder question, the status label page and load failure. Each test starts with
 * cleared settings, a cleared alert sink, an empty monitored-folder table and a fresh QueryBuilder
 * filled by loadSettings. cleanup waits for the queue to go idle before dropping the builder.
 * setAsker and setStatusLabelDialogs replace real prompts and sub-dialogs with lambdas, so answers
 * are scripted and calls are recorded, and background loads are awaited with TaskPump::waitUntil.
 */
#include <algorithm>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "core/constants.h"
#include "core/log.h"
#include "core/question.h"
#include "database/querybuilder.h"
#include "database/taskmanager.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/listtexts.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/dialogs/preferencesdialog.h"
#include "ui/widgets/iconfont.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::listTexts;
using OrvelleTest::TaskPump;
using Answer = Vorn::Question::Answer;

namespace {

// Opens the native-format file at settingsFilePath(); each call returns a new QSettings object on
// that file.
QSettings settings()
{
    return QSettings(settingsFilePath(), QSettings::NativeFormat);
}

// Finds a descendant by object name and type, returning null when none matches.
template <typename T> T* child(QObject& dialog, const char* name)
{
    return dialog.findChild<T*>(QString::fromLatin1(name));
}

// Imitates a user pressing a row: it sets the current index and emits pressed. It returns false
// when there is no model or the row is past the end, so the caller's QVERIFY fails instead of
// indexing out of range.
bool pressRow(QListView* view, int row)
{
    if (!view->model() || row >= view->model()->rowCount())
        return false;
    const QModelIndex index = view->model()->index(row, 0);
    view->setCurrentIndex(index);
    emit view->pressed(index);
    return true;
}

} // namespace

class TestPreferencesDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensOnMonitorPageAndEachButtonShowsItsPage();
    void closingSavesTheColumnsAndResetsTheSortKeys_data();
    void closingSavesTheColumnsAndResetsTheSortKeys();
    void escapeKeepsTheColumns();
    void logLevelComboStoresTheMessageTypeNumber_data();
    void logLevelComboStoresTheMessageTypeNumber();
    void genreQuestionAnswers_data();
    void genreQuestionAnswers();
    void yesAssignsGenresToProjectsFoundBefore();
    void statusPageListsTheChosenKindAndOpensItsDialogs_data();
    void statusPageListsTheChosenKindAndOpensItsDialogs();
    void renameWithoutCurrentRowRenamesNothing();
    void failedLoadMakesExecReturnZeroWithoutShowing();
    void destroyedWhileItsLoadsWaitIsClean();

private:
    std::unique_ptr<QueryBuilder> builder;
    std::shared_ptr<OrvelleTest::AlertSink> alerts;
};

// Fonts and the icon palette are set up before any dialog is created, and the page test expects
// every tool button to carry a non-null icon. The sink is installed once here and cleared in init.
void TestPreferencesDialog::initTestCase()
{
    registerFonts();
    updateIconFontPalette(QApplication::palette());
    alerts = OrvelleTest::AlertSink::install();
    QVERIFY(CatalogueProbe::initialise());
}

void TestPreferencesDialog::init()
{
    settings().clear();
    alerts->clear();
    // Empties the monitored-folder table through the probe's root-paths entry point, so every
    // dialog starts with no folders.
    QVERIFY(CatalogueProbe::execOnRootPaths(QStringLiteral("DELETE FROM root_project_search_paths")));
    builder = std::make_unique<QueryBuilder>();
    builder->loadSettings();
}

void TestPreferencesDialog::cleanup()
{
    QVERIFY(TaskPump::waitForIdle());
    builder.reset();
}

// The dialog opens on page 1 with only button 1 checked. Clicking the buttons in a shuffled order
// must show each page and leave exactly one button checked. selectTab(7) is beyond the five pages,
// and the page and checked button must stay as they were.
void TestPreferencesDialog::opensOnMonitorPageAndEachButtonShowsItsPage()
{
    const QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(builder.get());
    auto* tabs = child<QTabWidget>(*dialog, "tabWidget");
    const QList<QToolButton*> buttons{
        child<QToolButton>(*dialog, "generalTabButton"), child<QToolButton>(*dialog, "monitorTabButton"),
        child<QToolButton>(*dialog, "columnsTabButton"), child<QToolButton>(*dialog, "statusTabButton"),
        child<QToolButton>(*dialog, "advancedTabButton")};
    auto checkedButtons = [&buttons] {
        QList<int> checked;
        for (int i = 0; i < buttons.size(); ++i) {
            if (buttons[i]->isChecked())
                checked.append(i);
        }
        return checked;
    };
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(checkedButtons(), QList<int>{1});
    for (QToolButton* button : buttons)
        QVERIFY2(!button->icon().isNull(), qPrintable(button->objectName()));
    // The order ends on page 1, so the out-of-range selectTab afterwards is compared against a
    // known page.
    for (int page : {3, 0, 4, 2, 1}) {
        QTest::mouseClick(buttons[page], Qt::LeftButton);
        QCOMPARE(tabs->currentIndex(), page);
        QCOMPARE(checkedButtons(), QList<int>{page});
    }
    // A page that does not exist changes nothing.
    dialog->selectTab(7);
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(checkedButtons(), QList<int>{1});
}

// Operations on the Columns page before the window is closed: "top <name>" drags a row to the top,
// "uncheck <name>", "uncheck all", "corrupt" spoils a row's stored index, "empty" starts from a
// builder whose list never loaded.
void TestPreferencesDialog::closingSavesTheColumnsAndResetsTheSortKeys_data()
{
    // saved tells whether closing should write the columns and reset the three sort keys; when it
    // is false, both the columns and the keys must stay as stored.
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<bool>("saved");

    QTest::newRow("nothing changed still resets the sort") << QStringList{} << true;
    QTest::newRow("rating dragged to the top and name unchecked")
        << QStringList{"top Rating", "uncheck Name"} << true;
    QTest::newRow("every column unchecked") << QStringList{"uncheck all"} << true;
    QTest::newRow("unreadable column index saves nothing") << QStringList{"uncheck Name", "corrupt"} << false;
    QTest::newRow("list that never loaded is not written back") << QStringList{"empty"} << false;
}

// Seeds the sort keys and saves the builder as a baseline, applies the operations, and snapshots
// the shown order and check states. After close, either the sort keys read '', -1 and 0 and a
// reloaded builder returns the shown order with order 0, 1, 2 and so on, or the keys are untouched
// and the reloaded fields match the baseline.
void TestPreferencesDialog::closingSavesTheColumnsAndResetsTheSortKeys()
{
    QFETCH(QStringList, operations);
    QFETCH(bool, saved);

    {
        auto stored = settings();
        stored.setValue(QStringLiteral("lastSortOrderName"), QStringLiteral("Name"));
        stored.setValue(QStringLiteral("lastSortOrderIndex"), 3);
        stored.setValue(QStringLiteral("lastSortOrder"), 1);
    }
    // Writes the current columns, so the rows that save nothing have a stored baseline to compare
    // with.
    builder->saveSettings();
    const QList<Vorn::Field> before = builder->getFields();
    QueryBuilder emptyBuilder;
    QueryBuilder* used = operations.contains(QStringLiteral("empty")) ? &emptyBuilder : builder.get();

    const QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(used);
    QSignalSpy columnOrderChanged(dialog.data(), &PreferencesDialog::columnOrderChanged);
    auto* list = child<QListWidget>(*dialog, "fieldsListWidget");
    for (const QString& operation : operations) {
        if (operation.startsWith(QLatin1String("top "))) {
            const QList<QListWidgetItem*> found = list->findItems(operation.mid(4), Qt::MatchExactly);
            QCOMPARE(found.size(), 1);
            // takeItem removes the row and insertItem(0) puts the same item back first, which is
            // the effect of dragging it to the top.
            list->insertItem(0, list->takeItem(list->row(found[0])));
        } else if (operation == QLatin1String("uncheck all")) {
            for (int row = 0; row < list->count(); ++row)
                list->item(row)->setCheckState(Qt::Unchecked);
        } else if (operation.startsWith(QLatin1String("uncheck "))) {
            list->findItems(operation.mid(8), Qt::MatchExactly).value(0)->setCheckState(Qt::Unchecked);
        } else if (operation == QLatin1String("corrupt")) {
            // The last row's UserRole holds its column index; a non-number there must make the
            // dialog abandon the whole save.
            list->item(list->count() - 1)->setData(Qt::UserRole, QStringLiteral("not a number"));
        }
    }
    QStringList shownOrder;
    QList<int> shownVisible;
    for (int row = 0; row < list->count(); ++row) {
        shownOrder.append(list->item(row)->text());
        shownVisible.append(list->item(row)->checkState() == Qt::Checked ? 1 : 0);
    }
    // The expected critical line is declared before close, so QTest accepts it rather than
    // reporting it; the text is matched exactly.
    if (!saved && operations.contains(QStringLiteral("corrupt")))
        QTest::ignoreMessage(QtCriticalMsg, "Column index could not be retreived from list!");
    dialog->show();
    QVERIFY(dialog->close());

    // columnOrderChanged fires once when the columns were written and not at all otherwise.
    QCOMPARE(columnOrderChanged.size(), saved ? 1 : 0);
    auto stored = settings();
    QCOMPARE(stored.value(QStringLiteral("lastSortOrderName")).toString(),
             saved ? QString() : QStringLiteral("Name"));
    QCOMPARE(stored.value(QStringLiteral("lastSortOrderIndex")).toInt(), saved ? -1 : 3);
    QCOMPARE(stored.value(QStringLiteral("lastSortOrder")).toInt(), saved ? 0 : 1);

    QueryBuilder reloaded;
    reloaded.loadSettings();
    const QList<Vorn::Field> after = reloaded.getFields();
    if (!saved) {
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i].name, before[i].name);
            QCOMPARE(after[i].visible, before[i].visible);
        }
        return;
    }
    QCOMPARE(after.size(), shownOrder.size());
    for (int i = 0; i < after.size(); ++i) {
        QCOMPARE(after[i].displayName, shownOrder[i]);
        QCOMPARE(after[i].visible, shownVisible[i]);
        // order is renumbered from the shown position, so a column dragged to the top gets order
        // 0.
        QCOMPARE(after[i].order, uint(i));
    }
}

// Escape, the way out of a window without a Close button, dropped what was set on the page.
void TestPreferencesDialog::escapeKeepsTheColumns()
{
    // The stored sort name is a marker: Escape must clear it, just as the save on close does.
    settings().setValue(QStringLiteral("lastSortOrderName"), QStringLiteral("Name"));
    const QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(builder.get());
    QSignalSpy columnOrderChanged(dialog.data(), &PreferencesDialog::columnOrderChanged);
    const QString hidden = child<QListWidget>(*dialog, "fieldsListWidget")->item(0)->text();
    child<QListWidget>(*dialog, "fieldsListWidget")->item(0)->setCheckState(Qt::Unchecked);
    dialog->show();
    // Waits until the window is exposed, so the key event reaches a shown dialog.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(columnOrderChanged.size(), 1);
    QCOMPARE(settings().value(QStringLiteral("lastSortOrderName")).toString(), QString());
    QueryBuilder reloaded;
    reloaded.loadSettings();
    const QList<Vorn::Field> fields = reloaded.getFields();
    // The hidden column is found by display name, not by position.
    const auto found = std::find_if(fields.cbegin(), fields.cend(), [&hidden](const Vorn::Field& field) {
        return field.displayName == hidden;
    });
    QVERIFY(found != fields.cend());
    QVERIFY(!found->visible);
}

void TestPreferencesDialog::logLevelComboStoresTheMessageTypeNumber_data()
{
    // Rows are named after the combo's item text, which the test checks via currentDataTag.
    // debugWritten and criticalWritten say whether a qDebug line and a qCritical line reach the
    // log file at that level.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("debugWritten");
    QTest::addColumn<bool>("criticalWritten");

    // Listed by severity; the number stored is the message type's, not the row's.
    QTest::newRow("Debug") << 0 << int(QtDebugMsg) << true << true;
    QTest::newRow("Info") << 1 << int(QtInfoMsg) << false << true;
    QTest::newRow("Warning") << 2 << int(QtWarningMsg) << false << true;
    QTest::newRow("Fatal") << 4 << int(QtFatalMsg) << false << false;
}

void TestPreferencesDialog::logLevelComboStoresTheMessageTypeNumber()
{
    QFETCH(int, index);
    QFETCH(int, type);
    QFETCH(bool, debugWritten);
    QFETCH(bool, criticalWritten);

    // With nothing stored the combo shows the log's level.
    Logging::Log::setLevel(QtCriticalMsg);
    const QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(builder.get());
    auto* combo = child<QComboBox>(*dialog, "logLevelCombo");
    QCOMPARE(combo->currentText(), QStringLiteral("Critical"));
    // The data tag doubles as the expected item text at index.
    QCOMPARE(combo->itemText(index), QString::fromLatin1(QTest::currentDataTag()));

    combo->setCurrentIndex(index);
    // Changing the combo both stores the message type number and applies it to the log at once.
    QCOMPARE(settings().value(QStringLiteral("logLevel")).toInt(), type);
    QCOMPARE(int(Logging::Log::level()), type);

    // The chosen level filters by severity: below Fatal, critical lines are always written.
    Logging::Log::outputToConsole(false);
    // Routes just these two lines through the application's handler with console output off, then
    // restores the previous handler, console output and Critical level, so later rows start the
    // same.
    const QtMessageHandler previous = qInstallMessageHandler(Logging::handler);
    const QString marker = QStringLiteral("marker %1").arg(QString::fromLatin1(QTest::currentDataTag()));
    qCritical().noquote() << marker << "critical";
    qDebug().noquote() << marker << "debug";
    qInstallMessageHandler(previous);
    Logging::Log::outputToConsole(true);
    Logging::Log::setLevel(QtCriticalMsg);
    QFile log(Logging::Log::filepath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(log.readAll());
    // Following the data rows, at Debug both lines are written and at Fatal neither is.
    QCOMPARE(written.contains(marker + QStringLiteral(" critical")), criticalWritten);
    QCOMPARE(written.contains(marker + QStringLiteral(" debug")), debugWritten);

    // A stored level wins over the log's.
    const QSharedPointer<PreferencesDialog> reopened = PreferencesDialog::create(builder.get());
    QCOMPARE(child<QComboBox>(*reopened, "logLevelCombo")->currentIndex(), index);
}

// answer is what the stub returns for a question that offers Cancel. stored is the expected
// setting and check state afterwards, and questions is how many times the asker runs.
void TestPreferencesDialog::genreQuestionAnswers_data()
{
    QTest::addColumn<bool>("checkFirst");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("questions");

    QTest::newRow("yes") << true << int(Answer::Yes) << true << 1;
    QTest::newRow("no keeps the option on") << true << int(Answer::No) << true << 1;
    QTest::newRow("cancel turns it off without asking again") << true << int(Answer::Cancel) << false << 1;
    QTest::newRow("unchecking asks nothing") << false << int(Answer::Yes) << false << 0;
}

// The stub counts every question, including ones without Cancel, which it answers No. So questions
// = 1 means exactly one prompt per click, even for Cancel, which turns the option off again.
void TestPreferencesDialog::genreQuestionAnswers()
{
    QFETCH(bool, checkFirst);
    QFETCH(int, answer);
    QFETCH(bool, stored);
    QFETCH(int, questions);

    // Storing true first makes the box start checked, so the click unchecks it.
    if (!checkFirst)
        settings().setValue(QStringLiteral("genreFromDir"), true);
    const QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(builder.get());
    int asked = 0;
    dialog->setAsker([&asked, answer](const Question& question) {
        ++asked;
        return question.withCancel ? static_cast<Answer>(answer) : Answer::No;
    });
    auto* check = child<QCheckBox>(*dialog, "genreFromDirCheck");
    QCOMPARE(check->isChecked(), !checkFirst);
    check->click();
    QCOMPARE(asked, questions);
    QCOMPARE(settings().value(QStringLiteral("genreFromDir")).toBool(), stored);
    QCOMPARE(check->isChecked(), stored);
}

// Seeds one project under '/m/Pop/' and answers Yes. The assignment runs in the background, so the
// test polls until the project's genre row is named after its folder.
void TestPreferencesDialog::yesAssignsGenresToProjectsFoundBefore()
{
    QVERIFY(CatalogueProbe::exec(QStringLiteral("DELETE FROM projects")));
    QVERIFY(CatalogueProbe::exec(
        QStringLiteral("INSERT INTO projects (filepath, filename, bpm, number_of_tracks, sample_rate) VALUES "
                       "('/m/Pop/', 'Song.logicx', 120, 1, 44100)")));
    const QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(builder.get());
    dialog->setAsker([](const Question&) { return Answer::Yes; });
    child<QCheckBox>(*dialog, "genreFromDirCheck")->click();
    QVERIFY(TaskPump::waitUntil([] {
        return CatalogueProbe::value(QStringLiteral("SELECT g.name FROM projects p JOIN genres g ON "
                                                    "g.genre_id = p.genre_id"))
                   .toString() == QLatin1String("Pop");
    }));
}

// kind is the combo index, firstLabel is the first row the list must show, and filterType is the
// kind every dialog hook must receive.
void TestPreferencesDialog::statusPageListsTheChosenKindAndOpensItsDialogs_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("firstLabel");
    QTest::addColumn<int>("filterType");

    QTest::newRow("Arrangement") << 0 << "Arrangement Status Unknown" << int(FilterType::ARRANGEMENT_STATUS);
    QTest::newRow("Lyrics") << 1 << "Lyrics Status Unknown" << int(FilterType::LYRICS_STATUS);
    QTest::newRow("Recording") << 2 << "Recording Status Unknown" << int(FilterType::RECORDING_STATUS);
    QTest::newRow("Mix/Master") << 3 << "Mix/Master Status Unknown" << int(FilterType::MIX_MASTER_STATUS);
}

// The hooks record their arguments and return result. rename receives (type, name, id) and remove
// receives (type, id, name), but both record the name before the id, so the expected lists compare
// alike.
void TestPreferencesDialog::statusPageListsTheChosenKindAndOpensItsDialogs()
{
    QFETCH(int, kind);
    QFETCH(QString, firstLabel);
    QFETCH(int, filterType);

    const QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(builder.get());
    QList<QStringList> opened;
    int result = 0;
    PreferencesDialog::StatusLabelDialogs dialogs;
    dialogs.add = [&](FilterType type) {
        opened.append({"add", QString::number(int(type))});
        return result;
    };
    dialogs.rename = [&](FilterType type, const QString& name, long long id) {
        opened.append({"rename", QString::number(int(type)), name, QString::number(id)});
        return result;
    };
    dialogs.remove = [&](FilterType type, long long id, const QString& name) {
        opened.append({"remove", QString::number(int(type)), name, QString::number(id)});
        return result;
    };
    dialog->setStatusLabelDialogs(dialogs);
    auto* list = child<QListView>(*dialog, "statusLabelsList");
    auto* add = child<QPushButton>(*dialog, "addStatusLabelButton");
    auto* remove = child<QPushButton>(*dialog, "removeStatusLabelButton");
    auto* rename = child<QPushButton>(*dialog, "renameStatusLabelButton");

    child<QComboBox>(*dialog, "statusLabelsCombo")->setCurrentIndex(kind);
    // Changing the combo reloads the list in the background; the wait ends once the list is
    // enabled and shows the chosen kind's first label.
    QVERIFY(TaskPump::waitUntil([&] { return list->isEnabled() && listTexts(list).value(0) == firstLabel; }));
    QVERIFY(add->isEnabled());
    // No row is current yet, so only Add is usable.
    QVERIFY(!remove->isEnabled() && !rename->isEnabled());
    QVERIFY(pressRow(list, 0));
    QVERIFY(remove->isEnabled() && rename->isEnabled());

    // A cancelled dialog leaves the list as it is; one that changed the labels reloads it.
    const QString type = QString::number(filterType);
    add->click();
    rename->click();
    remove->click();
    // The first label's id is recorded as "0", and none of the cancelled calls disables the list.
    QCOMPARE(opened,
             (QList<QStringList>{
                 {"add", type}, {"rename", type, firstLabel, "0"}, {"remove", type, firstLabel, "0"}}));
    QVERIFY(list->isEnabled());
    result = 1;
    rename->click();
    // Checked right after the click, before any events are processed, so the disabled state during
    // the reload is seen.
    QVERIFY(!list->isEnabled());
    QVERIFY(TaskPump::waitUntil([&] { return list->isEnabled(); }));
    // After the reload no row is current, so Remove and Rename are off again.
    QVERIFY(!remove->isEnabled() && !rename->isEnabled());
}

// Once the load has finished with no current row, the slots are called by name through
// invokeMethod, bypassing the disabled buttons. Each must log its warning and call no hook.
void TestPreferencesDialog::renameWithoutCurrentRowRenamesNothing()
{
    const QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(builder.get());
    int calls = 0;
    PreferencesDialog::StatusLabelDialogs dialogs;
    dialogs.rename = [&calls](FilterType, const QString&, long long) { return ++calls; };
    dialogs.remove = [&calls](FilterType, long long, const QString&) { return ++calls; };
    dialog->setStatusLabelDialogs(dialogs);
    auto* list = child<QListView>(*dialog, "statusLabelsList");
    QVERIFY(TaskPump::waitUntil([&] { return list->isEnabled(); }));
    QVERIFY(!list->currentIndex().isValid());
    // The buttons are disabled; the slots must still refuse to pick a row by themselves.
    QTest::ignoreMessage(QtWarningMsg, "No status label chosen to rename.");
    QTest::ignoreMessage(QtWarningMsg, "No status label chosen to remove.");
    QVERIFY(QMetaObject::invokeMethod(dialog.data(), "renameStatusLabel"));
    QVERIFY(QMetaObject::invokeMethod(dialog.data(), "removeStatusLabel"));
    // Each hook increments calls, so 0 shows that neither ran.
    QCOMPARE(calls, 0);
}

// Renaming the table makes the dialog's monitored-folder load fail. The table is restored right
// after, so later tests find it, yet exec must still return 0 without showing the window, and an
// alert with the load-failure title must arrive.
void TestPreferencesDialog::failedLoadMakesExecReturnZeroWithoutShowing()
{
    QVERIFY(CatalogueProbe::execOnRootPaths(
        QStringLiteral("ALTER TABLE root_project_search_paths RENAME TO gone")));
    const QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(builder.get());
    QVERIFY(TaskPump::waitUntil([&] { return dialog->hasLoadFailed(); }));
    QVERIFY(CatalogueProbe::execOnRootPaths(
        QStringLiteral("ALTER TABLE gone RENAME TO root_project_search_paths")));
    QCOMPARE(dialog->exec(), 0);
    QVERIFY(!dialog->isVisible());
    QTRY_COMPARE(alerts->titles(), QStringList{QStringLiteral("Could not load monitored folders!")});
}

// The paused queue keeps the dialog's loads pending while the dialog is destroyed. On resume they
// run with no dialog left, and the queue must still drain.
void TestPreferencesDialog::destroyedWhileItsLoadsWaitIsClean()
{
    Vorn::TaskManager::instance().pause();
    QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(builder.get());
    dialog.reset();
    Vorn::TaskManager::instance().resume();
    QVERIFY(TaskPump::waitForIdle());
}

ORVELLE_TEST_MAIN(TestPreferencesDialog)
#include "tst_preferencesdialog.moc"
