/*
 * Exercises ProjectsTableModel and CellValue over a catalogue of three projects that initTestCase
 * writes with deliberately mixed values. The CellValue tests convert single values for each Format
 * and locale, with no model involved. The model tests reload through the TaskManager queue, wait
 * with TaskPump, and then check rows, columns, the project id lookups and isReloading.
 * CountingModel intercepts queueReloadTask to count or drop reload tasks, and several tests stop,
 * pause or fail the queue's commits to check that a reload still ends and rows stay consistent.
 * The shared builder sorts by project_id, so ids lists projects in the order the model shows them.
 */
#include <ctime>
#include <memory>

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "database/querybuilder.h"
#include "database/querytask.h"
#include "database/sqlquerymodeltask.h"
#include "database/taskmanager.h"
#include "support/catalogueprobe.h"
#include "support/stopcounter.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/booldot.h"
#include "ui/mainwindow/cellvalue.h"
#include "ui/mainwindow/progressbar.h"
#include "ui/mainwindow/projectstablemodel.h"
#include "ui/mainwindow/starrating.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;

namespace {

// Counts the reload tasks it queues; with `drop` set it discards them instead, as the queue does
// with work left at shutdown.
class CountingModel : public ProjectsTableModel
{
public:
    using ProjectsTableModel::ProjectsTableModel;

    // Counts every task handed to queueReloadTask, whether it was passed on or dropped; tests
    // compare it with layoutChanged counts to see how many reloads produced a result.
    int queued = 0;
    bool drop = false;

protected:
    void queueReloadTask(const Vorn::SqlQueryModelTask& task) override
    {
        ++queued;
        // When dropping, the base class never sees the task, so the model has to end its reload
        // another way; droppedReloadTaskEndsTheReload checks that it does.
        if (!drop)
            ProjectsTableModel::queueReloadTask(task);
    }
};

// Waits for isReloading to turn false and then for the whole queue to go idle, so nothing the
// reload queued is still running when the caller checks the model; false if either wait gives up.
bool reloadAndWait(ProjectsTableModel& model)
{
    model.reload();
    return TaskPump::waitUntil([&model] { return !model.isReloading(); }) && TaskPump::waitForIdle();
}

// Collects the display text of every column of one row, so a name such as Beta can be found
// without knowing which column shows it.
QStringList rowCells(const ProjectsTableModel& model, int row)
{
    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column)
        cells << model.data(model.index(row, column)).toString();
    return cells;
}

// Another connection to the catalogue file, as a second program or a restored backup writes it.
bool execOnOwnConnection(const QString& sql)
{
    // The connection object lives in the inner scope so it is destroyed before removeDatabase
    // runs, as Qt requires for removing a named connection.
    const QString name = QStringLiteral("tst_projectstablemodel_other");
    bool done = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // Opens the same file as the queue's main connection, so the write reaches the model's
        // catalogue without passing through the queue.
        database.setDatabaseName(Vorn::TaskManager::instance().mainDb.databaseName());
        done = database.open() && QSqlQuery(database).exec(sql);
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

} // namespace

class TestProjectsTableModel : public QObject
{
    Q_OBJECT

private:
    // Shared by every test; initTestCase sets its fields and project_id sort once, and tests that
    // search clear the search again before they end.
    std::unique_ptr<Vorn::QueryBuilder> builder;
    QList<long long> ids; // the catalogue's projects, in project_id order

private slots:
    void initTestCase();
    void cellValueFollowsColumnFormat_data();
    void cellValueFollowsColumnFormat();
    void datesAreShownInTheLocalesShortForm_data();
    void datesAreShownInTheLocalesShortForm();
    void painterValuesConvertToText();
    void onlyDisplayAndEditRolesAreConverted();
    void freshModelHasNoColumnsNotMinusOne();
    void hiddenIdColumnAnswersRowLookups_data();
    void hiddenIdColumnAnswersRowLookups();
    void searchResultAnswersRowLookups_data();
    void searchResultAnswersRowLookups();
    void modelCheckPassesOverReloads();
    void handlersOfLayoutChangeSeeTheReloadStillRunning();
    void isReloadingEndsAfterTwoReloads();
    void failedReloadKeepsRowsAndEnds();
    void droppedReloadTaskEndsTheReload();
    void reloadDiscardedByStoppedQueueEnds();
    void burstOfReloadsRunsAtMostTwoWithNewestQuery();
    void destroyedModelDropsItsLateResult_data();
    void destroyedModelDropsItsLateResult();
    void reloadShowsEveryChangeOfTheCatalogue_data();
    void reloadShowsEveryChangeOfTheCatalogue();
};

void TestProjectsTableModel::initTestCase()
{
    // With TZ set to UTC and tzset called, the stored timestamp shows as 21:05 in the date tests
    // whatever the machine's zone.
    qputenv("TZ", "UTC");
    tzset();
    QVERIFY(CatalogueProbe::initialise());
    // Alpha has ordinary values including a rating of 3, Beta has NULLs, and Gamma has text where
    // the rating and creation time go; among the names only Gamma contains mm.
    const QString insert = QStringLiteral(
        "INSERT INTO projects (filepath, filename, name, bpm, number_of_tracks, sample_rate, progress, "
        "star_rating, created, publicly_released) VALUES ('/p/%1.logicx', '%1.logicx', '%1', 120, 4, 44100, "
        "%2, %3, %4, %5)");
    QVERIFY(CatalogueProbe::exec(insert.arg("Alpha", "0.5", "3", "1709845500", "1")));
    QVERIFY(CatalogueProbe::exec(insert.arg("Beta", "NULL", "NULL", "NULL", "0")));
    QVERIFY(CatalogueProbe::exec(insert.arg("Gamma", "1", "'many'", "'soon'", "NULL")));
    // Ids are read back rather than assumed, since the catalogue assigns them; ascending order
    // matches the builder's sort.
    for (const QVariantMap& row : CatalogueProbe::rows("SELECT project_id FROM projects ORDER BY project_id"))
        ids << row.value("project_id").toLongLong();
    QCOMPARE(ids.size(), 3);

    builder = std::make_unique<Vorn::QueryBuilder>();
    builder->setFields(Vorn::QueryBuilder::defaultFields());
    // With this sort, row n of every reload is the project ids[n], which the lookup tests rely on.
    builder->sortBy(QStringLiteral("project_id"), Qt::AscendingOrder);
}

void TestProjectsTableModel::cellValueFollowsColumnFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("warning");

    // A typed null: text returns it unchanged, the date formats return an invalid QVariant, and
    // the painter formats fall back to false, 0.0 or zero stars.
    const QVariant null(QMetaType::fromType<qlonglong>());
    const QVariant stamp(qlonglong(1709845500)); // 2024-03-07 21:05:00 UTC
    const QVariant junk(QStringLiteral("junk"));
    const int text = int(Format::TEXT), dateTime = int(Format::DATETIME), date = int(Format::DATE);
    const int check = int(Format::CHECKBOX), progress = int(Format::PROGRESS_BAR);
    const int stars = int(Format::STAR_RATING);

    QTest::newRow("text null") << text << null << null << "";
    QTest::newRow("text") << text << junk << junk << "";
    QTest::newRow("date and time null") << dateTime << null << QVariant() << "";
    // Rows with a warning expect that exact message for row 2, column 7; date rows return an
    // invalid QVariant, while checkbox, progress and star rows return the junk unconverted.
    QTest::newRow("date and time junk")
        << dateTime << junk << QVariant() << "Could not convert column to datetime at index row: 2 column: 7";
    QTest::newRow("date junk") << date << junk << QVariant()
                               << "Could not convert column to date at index row: 2 column: 7";
    QTest::newRow("check set") << check << QVariant(qlonglong(1)) << QVariant::fromValue(BoolDot(true)) << "";
    QTest::newRow("check clear") << check << QVariant(qlonglong(0)) << QVariant::fromValue(BoolDot(false))
                                 << "";
    QTest::newRow("check null") << check << null << QVariant::fromValue(BoolDot(false)) << "";
    QTest::newRow("check junk") << check << junk << junk
                                << "Could not convert column to checkbox at index row: 2  column: 7";
    QTest::newRow("progress") << progress << QVariant(0.25) << QVariant::fromValue(ProgressBar(0.25f)) << "";
    QTest::newRow("progress null") << progress << null << QVariant::fromValue(ProgressBar(0.0f)) << "";
    QTest::newRow("progress junk") << progress << junk << junk
                                   << "Could not convert column to progress bar at index row: 2  column: 7";
    QTest::newRow("stars") << stars << QVariant(qlonglong(4)) << QVariant::fromValue(StarRating(4, 5)) << "";
    QTest::newRow("stars null") << stars << null << QVariant::fromValue(StarRating(0, 5)) << "";
    QTest::newRow("stars junk") << stars << junk << junk
                                << "Could not convert column to star rating at index row: 2  column: 7";
}

void TestProjectsTableModel::cellValueFollowsColumnFormat()
{
    QFETCH(int, format);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    QFETCH(QString, warning);

    // A row without a warning fails on any warning at all, so a conversion that logs without
    // changing its result is still caught.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    else
        QTest::failOnWarning(QRegularExpression("."));
    const QVariant shown = CellValue::fromQuery(static_cast<Format>(format), value, 2, 7);
    // Validity and type are checked on their own so a result with the right value but the wrong
    // type still fails.
    QCOMPARE(shown.isValid(), expected.isValid());
    QCOMPARE(shown.metaType(), expected.metaType());
    QCOMPARE(shown, expected);
}

void TestProjectsTableModel::datesAreShownInTheLocalesShortForm_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("expected");

    // "Mar 7, 2024" month first, in English, whatever the user's locale.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale british(QLocale::English, QLocale::UnitedKingdom);
    QTest::newRow("date, US") << us << int(Format::DATE) << "3/7/24";
    QTest::newRow("date and time, US") << us << int(Format::DATETIME) << "3/7/24 9:05 PM";
    QTest::newRow("date, German") << german << int(Format::DATE) << "07.03.24";
    QTest::newRow("date and time, German") << german << int(Format::DATETIME) << "07.03.24 21:05";
    QTest::newRow("date, British") << british << int(Format::DATE) << "07/03/2024";
}

void TestProjectsTableModel::datesAreShownInTheLocalesShortForm()
{
    QFETCH(QLocale, locale);
    QFETCH(int, format);
    QFETCH(QString, expected);

    const QLocale before;
    QLocale::setDefault(locale);
    // The default locale is global; the guard puts the previous one back even when QCOMPARE
    // returns early on a failure.
    const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
    // 2024-03-07 21:05:00 UTC, the tests' time zone.
    QCOMPARE(CellValue::fromQuery(static_cast<Format>(format), QVariant(qlonglong(1709845500)), 0, 0),
             QVariant(expected));
}

void TestProjectsTableModel::painterValuesConvertToText()
{
    // The text conversions checked below depend on what registerTypes sets up, e.g.
    // ProgressBar(0.5f) must read as 50%.
    CellValue::registerTypes();
    QCOMPARE(QVariant::fromValue(StarRating(3)).toString(), QStringLiteral("3"));
    QCOMPARE(QVariant::fromValue(ProgressBar(0.5f)).toString(), QStringLiteral("50%"));
    QCOMPARE(QVariant::fromValue(BoolDot(true)).toString(), QStringLiteral("Yes"));
}

void TestProjectsTableModel::onlyDisplayAndEditRolesAreConverted()
{
    // Alpha is row 0 with a rating of 3, so display and edit roles must give a StarRating of 3,
    // while other roles must not produce one.
    ProjectsTableModel model(builder.get());
    QVERIFY(reloadAndWait(model));
    const int rating = builder->fieldIndexByName(QStringLiteral("star_rating"));
    QVERIFY(rating >= 0);
    int column = -1;
    // The column is searched among visible fields, since the model's columns follow visibleFieldAt
    // rather than the full field list.
    for (int c = 0; c < model.columnCount(); ++c) {
        if (builder->visibleFieldAt(c).name == QStringLiteral("star_rating"))
            column = c;
    }
    QVERIFY(column >= 0);
    const QModelIndex cell = model.index(0, column);
    QCOMPARE(model.data(cell, Qt::DisplayRole).value<StarRating>().starCount(), 3);
    QCOMPARE(model.data(cell, Qt::EditRole).value<StarRating>().starCount(), 3);
    QVERIFY(model.data(cell, Qt::SizeHintRole).metaType() != QMetaType::fromType<StarRating>());
    QVERIFY(!model.data(cell, Qt::ToolTipRole).isValid());
}

void TestProjectsTableModel::freshModelHasNoColumnsNotMinusOne()
{
    ProjectsTableModel model(builder.get());
    // The tester checks the model's invariants as soon as it is attached, so a column count of -1
    // before any reload would fail here.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.columnCount(), 0);
    QCOMPARE(model.rowCount(), 0);
    // Lookups on a model that never reloaded return -1 for any row or id.
    QCOMPARE(model.projectIDForRow(0), -1);
    QCOMPARE(model.rowForProjectID(ids.first()), -1);
}

void TestProjectsTableModel::hiddenIdColumnAnswersRowLookups_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("idIndex"); // into `ids`, -1 for none

    QTest::newRow("first row") << 0 << 0;
    QTest::newRow("last row") << 2 << 2;
    QTest::newRow("past the end") << 3 << -1;
    QTest::newRow("minus one") << -1 << -1;
}

void TestProjectsTableModel::hiddenIdColumnAnswersRowLookups()
{
    QFETCH(int, row);
    QFETCH(int, idIndex);

    ProjectsTableModel model(builder.get());
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 3);
    // Every visible field is a column; the id after them is not.
    int visible = 0;
    for (const Vorn::Field& field : builder->getFields())
        visible += field.visible != 0 ? 1 : 0;
    QCOMPARE(model.columnCount(), visible);
    // The last column's header must be the last visible field, which shows the id is not appended
    // as an extra column.
    QCOMPARE(model.headerData(model.columnCount() - 1, Qt::Horizontal).toString().trimmed(),
             builder->visibleFieldAt(model.columnCount() - 1).displayName.trimmed());
    // One past the last visible column has no valid index.
    QVERIFY(!model.index(0, model.columnCount()).isValid());

    const long long id = idIndex < 0 ? -1 : ids.at(idIndex);
    QCOMPARE(model.projectIDForRow(row), id);
    if (idIndex >= 0)
        QCOMPARE(model.rowForProjectID(id), row);
    // An id above every stored one maps to no row.
    QCOMPARE(model.rowForProjectID(ids.last() + 100), -1);
}

void TestProjectsTableModel::searchResultAnswersRowLookups_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QList<int>>("shown"); // indexes into `ids`, in row order

    // An empty search shows all three; mm matches only Gamma, moving it from row 2 to row 0; the
    // last row matches nothing.
    QTest::newRow("every project") << QString() << QList<int>{0, 1, 2};
    QTest::newRow("rows moved") << QStringLiteral("mm") << QList<int>{2};
    QTest::newRow("none") << QStringLiteral("nothing like it") << QList<int>();
}

// The search box's result is read on a thread of its own: its ids must come with it.
void TestProjectsTableModel::searchResultAnswersRowLookups()
{
    QFETCH(QString, search);
    QFETCH(QList<int>, shown);

    ProjectsTableModel model(builder.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(reloadAndWait(model));
    builder->search(search);
    // The search is set on the shared builder, so the guard clears it even when a check below
    // fails.
    const auto restore = qScopeGuard([this] { builder->clearSearch(); });
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    model.reloadForSearch();
    QVERIFY(TaskPump::waitUntil([&model] { return !model.isReloading(); }));
    // One search reload emits exactly one layoutChanged.
    QCOMPARE(layouts.count(), 1);
    QCOMPARE(model.rowCount(), shown.size());
    // indexOf gives -1 for a project that is not shown, which is the row rowForProjectID must
    // report for it.
    for (int index = 0; index < ids.size(); ++index)
        QCOMPARE(model.rowForProjectID(ids.at(index)), static_cast<int>(shown.indexOf(index)));
    // The loop runs one row past the last one shown to check that the first missing row yields -1.
    for (int row = 0; row <= shown.size(); ++row)
        QCOMPARE(model.projectIDForRow(row), row < shown.size() ? ids.at(shown.at(row)) : -1);
}

void TestProjectsTableModel::modelCheckPassesOverReloads()
{
    ProjectsTableModel model(builder.get());
    // Searches between reloads shrink the model to 1 and 0 rows and grow it back to 3, and the
    // tester checks each change.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 3);
    builder->search(QStringLiteral("Beta"));
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 1);
    builder->search(QStringLiteral("nothing like it"));
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 0);
    builder->clearSearch();
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 3);
}

void TestProjectsTableModel::handlersOfLayoutChangeSeeTheReloadStillRunning()
{
    ProjectsTableModel model(builder.get());
    QList<bool> seen;
    // The handler runs during the reload, so it must see isReloading still true and lookups
    // already answering from the new rows: Beta, ids[1], at row 1.
    connect(&model, &QAbstractItemModel::layoutChanged, this, [&] {
        seen << model.isReloading();
        QCOMPARE(model.rowForProjectID(ids.at(1)), 1);
    });
    QVERIFY(reloadAndWait(model));
    QCOMPARE(seen, QList<bool>{true});
}

void TestProjectsTableModel::isReloadingEndsAfterTwoReloads()
{
    CountingModel model(builder.get());
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    // Two reloads in a row: isReloading is true right after, and once it ends both tasks ran, each
    // with its own layoutChanged.
    model.reload();
    model.reload();
    QVERIFY(model.isReloading());
    QVERIFY(TaskPump::waitUntil([&model] { return !model.isReloading(); }));
    QCOMPARE(model.queued, 2);
    QCOMPARE(layouts.count(), 2);
    QCOMPARE(model.rowCount(), 3);
}

void TestProjectsTableModel::failedReloadKeepsRowsAndEnds()
{
    ProjectsTableModel model(builder.get());
    QVERIFY(reloadAndWait(model));
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    // With the table renamed the reload query fails; the model must log, end the reload and emit
    // no layoutChanged, so the three rows from before remain.
    QVERIFY(CatalogueProbe::exec("ALTER TABLE projects RENAME TO projects_away"));
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^Could not reload projects table! Query had an error"));
    model.reload();
    QVERIFY(TaskPump::waitUntil([&model] { return !model.isReloading(); }));
    // Restored before the checks so a failing comparison does not leave later tests without the
    // table.
    QVERIFY(CatalogueProbe::exec("ALTER TABLE projects_away RENAME TO projects"));
    QCOMPARE(layouts.count(), 0);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.projectIDForRow(2), ids.at(2));
}

void TestProjectsTableModel::droppedReloadTaskEndsTheReload()
{
    CountingModel model(builder.get());
    // Both tasks are dropped, so no result can arrive; the reload must still end, and clearing
    // drop then shows the model reloads normally.
    model.drop = true;
    model.reload();
    model.reload();
    QVERIFY(model.isReloading());
    QVERIFY(TaskPump::waitUntil([&model] { return !model.isReloading(); }));
    QCOMPARE(model.queued, 2);
    model.drop = false;
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 3);
}

void TestProjectsTableModel::reloadDiscardedByStoppedQueueEnds()
{
    ProjectsTableModel model(builder.get());
    QVERIFY(reloadAndWait(model));
    // wasStopped comes from a pool thread: counted there, not by a spy this thread reads.
    OrvelleTest::StopCounter stops;
    // With the queue stopped, the next reload stays queued; discardQueued must remove exactly that
    // one task, which ends the reload with the critical message and keeps the old rows.
    TaskManager::instance().stop();
    QVERIFY(TaskPump::waitUntil([&stops] { return stops.count() > 0; }));
    model.reload();
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Could not reload projects table! .*replaced"));
    QCOMPARE(TaskManager::instance().discardQueued(QStringLiteral("catalogue replaced")), 1);
    QVERIFY(TaskPump::waitUntil([&model] { return !model.isReloading(); }));
    // Restarted before the reload below, which needs the queue running again.
    TaskManager::instance().restart();
    QCOMPARE(model.rowCount(), 3);
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 3);
}

void TestProjectsTableModel::burstOfReloadsRunsAtMostTwoWithNewestQuery()
{
    CountingModel model(builder.get());
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    // A thousand reloads and then one with a search must collapse into at most two tasks, with the
    // newest query winning, so only Gamma is shown.
    for (int announcement = 0; announcement < 1000; ++announcement)
        model.reload();
    builder->search(QStringLiteral("Gamma"));
    model.reload();
    QVERIFY(TaskPump::waitUntil([&model] { return !model.isReloading(); }));
    // Cleared once the reload has ended, since the builder is shared with later tests.
    builder->clearSearch();
    QVERIFY(model.queued <= 2);
    // Each task that ran must have produced exactly one layout change.
    QCOMPARE(layouts.count(), model.queued);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.projectIDForRow(0), ids.at(2));
}

void TestProjectsTableModel::destroyedModelDropsItsLateResult_data()
{
    // With queued set, the queue is paused so the model is destroyed before its task starts;
    // otherwise the task may already be running when the model goes.
    QTest::addColumn<bool>("queued");

    QTest::newRow("task still queued") << true;
    QTest::newRow("task running") << false;
}

void TestProjectsTableModel::destroyedModelDropsItsLateResult()
{
    QFETCH(bool, queued);

    auto model = std::make_unique<ProjectsTableModel>(builder.get());
    QVERIFY(reloadAndWait(*model));
    if (queued)
        TaskManager::instance().pause();
    model->reload();
    // The model is destroyed while its reload is pending; resuming and waiting for idle lets the
    // late result arrive with no model to receive it.
    model.reset();
    TaskManager::instance().resume();
    QVERIFY(TaskPump::waitForIdle());
    // A second model works as before: the late result went nowhere.
    ProjectsTableModel next(builder.get());
    QVERIFY(reloadAndWait(next));
    QCOMPARE(next.rowCount(), 3);
}

// A reload over an unchanged catalogue keeps the rows it shows instead of reading them again: each
// way the catalogue can change in between must still show.
void TestProjectsTableModel::reloadShowsEveryChangeOfTheCatalogue_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("shown");

    // Each row names a change and the name row 1 must show after the final reload: only a
    // committed rename shows Renamed.
    QTest::newRow("nothing") << QString() << QStringLiteral("Beta");
    QTest::newRow("written through the queue") << QStringLiteral("queue") << QStringLiteral("Renamed");
    QTest::newRow("written by another connection") << QStringLiteral("other") << QStringLiteral("Renamed");
    QTest::newRow("shown write rolled back") << QStringLiteral("rolled back") << QStringLiteral("Beta");
}

void TestProjectsTableModel::reloadShowsEveryChangeOfTheCatalogue()
{
    QFETCH(QString, change);
    QFETCH(QString, shown);

    const QString rename =
        QStringLiteral("UPDATE projects SET name='Renamed' WHERE project_id=%1").arg(ids.at(1));
    // The guard turns commit failures off and writes Beta back through the probe, so the next row
    // starts from the original name.
    const auto restore = qScopeGuard([this] {
        TaskManager::instance().failCommitsForTesting(false);
        // A write that commits also ends the stretch of failing writes.
        QVERIFY(CatalogueProbe::exec(
            QStringLiteral("UPDATE projects SET name='Beta' WHERE project_id=%1").arg(ids.at(1))));
    });
    ProjectsTableModel model(builder.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(reloadAndWait(model));
    QVERIFY(rowCells(model, 1).contains(QLatin1String("Beta")));

    if (change == QLatin1String("queue")) {
        // The queue and other-connection rows differ only in how the rename is written; both must
        // make the final reload show Renamed.
        QVERIFY(CatalogueProbe::exec(rename));
    } else if (change == QLatin1String("other")) {
        QVERIFY(execOnOwnConnection(rename));
    } else if (change == QLatin1String("rolled back")) {
        // The write and the reload in one batch: the table shows the write, then its commit fails.
        TaskManager& queue = TaskManager::instance();
        queue.failCommitsForTesting(true);
        // The failure count before the batch, so the wait below can tell when this batch's commit
        // has failed.
        const quint64 failures = queue.commitFailures();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Could not commit a write batch"));
        // Pausing first puts the rename and the reload in the queue together, so they run in the
        // same batch.
        queue.pause();
        TaskManager::addTask(Vorn::QueryTask(rename, queue.mainDb, false));
        model.reload();
        queue.resume();
        QVERIFY(
            TaskPump::waitUntil([&] { return !model.isReloading() && queue.commitFailures() > failures; }));
        // Before another reload the table still shows the write whose commit failed.
        QVERIFY(rowCells(model, 1).contains(QLatin1String("Renamed")));
        queue.failCommitsForTesting(false);
    }
    // The final reload must notice the rollback and show Beta again, although the model last
    // showed Renamed.
    QVERIFY(reloadAndWait(model));
    QCOMPARE(model.rowCount(), 3);
    // On failure the row's cells are printed joined with a bar.
    QVERIFY2(rowCells(model, 1).contains(shown), qPrintable(rowCells(model, 1).join(QLatin1Char('|'))));
}

ORVELLE_TEST_MAIN(TestProjectsTableModel)
#include "tst_projectstablemodel.moc"
