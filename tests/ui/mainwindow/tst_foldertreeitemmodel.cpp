/*
 * Tests FolderTreeItemModel on the test catalogue. Its top level is fixed at ten folders, one per
 * FilterType value in value order, and reload() fills their entries from the catalogue through the
 * task queue, announcing the end with layoutChanged. init() empties the tables of user-named
 * entries before every test, while the status tables keep their rows, so each test seeds exactly
 * the names it reads. Most tests refill through the helper and then read names, ids and rows. The
 * tests that pause the task manager resume it and wait for idle before ending.
 */
#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include "database/taskmanager.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/foldertreeitemmodel.h"
#include "ui/widgets/iconfont.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;

namespace {

constexpr int waitMs = 15000;

// A folder's top-level row equals its FilterType value.
QModelIndex folder(const FolderTreeItemModel& model, FilterType type)
{
    return model.index(static_cast<int>(type), 0);
}

// Display texts of a folder's entries, in row order.
QStringList names(const FolderTreeItemModel& model, FilterType type)
{
    QStringList result;
    const QModelIndex parent = folder(model, type);
    for (int row = 0; row < model.rowCount(parent); ++row)
        result << model.data(model.index(row, 0, parent)).toString();
    return result;
}

// Reloads and waits for the refill's layoutChanged.
bool refill(FolderTreeItemModel& model)
{
    QSignalSpy changed(&model, &QAbstractItemModel::layoutChanged);
    model.reload();
    // The count also accepts a layoutChanged emitted inside reload() before wait() started
    // listening.
    return changed.wait(waitMs) || changed.count() > 0;
}

// Stops at the first failing statement, so false means the rest did not run.
bool seed(const QStringList& statements)
{
    for (const QString& statement : statements) {
        if (!CatalogueProbe::exec(statement))
            return false;
    }
    return true;
}

} // namespace

class TestFolderTreeItemModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        registerFonts();
        QVERIFY(CatalogueProbe::initialise());
    }

    void init()
    {
        // The status tables are not emptied, so their rows stay as the test catalogue has them.
        QVERIFY(seed({"DELETE FROM collections", "DELETE FROM tags", "DELETE FROM genres",
                      "DELETE FROM saved_searches"}));
    }

    void filterTypeTablesAndNames_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("modifiable");
        QTest::addColumn<QString>("printed");
        // Each printed text ends in a space because QDebug inserts one after every streamed item
        // by default.
        QTest::newRow("all") << 0 << "" << false << "FilterType::ALL ";
        QTest::newRow("last search") << 1 << "" << false << "FilterType::LAST_SEARCH ";
        QTest::newRow("saved") << 2 << "saved_searches" << true << "FilterType::SAVED_SEARCH ";
        QTest::newRow("tags") << 5 << "tags" << true << "FilterType::TAGS ";
        QTest::newRow("arrangement") << 6 << "arrangement_status" << false
                                     << "FilterType::ARRANGEMENT_STATUS ";
        QTest::newRow("mix/master") << 9 << "mix_master_status" << false << "FilterType::MIX_MASTER_STATUS ";
        // 10 is one past the last folder and -1 is below the first; both fall outside the enum's
        // values and print as invalid.
        QTest::newRow("ten") << 10 << "" << false << "(Invalid FilterType) ";
        QTest::newRow("negative") << -1 << "" << false << "(Invalid FilterType) ";
    }

    void filterTypeTablesAndNames()
    {
        QFETCH(int, value);
        const auto type = static_cast<FilterType>(value);
        QTEST(filterTypeTable(type), "table");
        QTEST(filterTypeIsModifyable(type), "modifiable");
        QString text;
        // QDebug on a QString writes into it when the temporary is destroyed at the end of this
        // statement.
        QDebug(&text) << type;
        QTEST(text, "printed");
    }

    void shapeBeforeAnyFillHasTenFoldersAndNoEntries()
    {
        // With the task manager paused no queued fill can run, so this sees the model as it is
        // built.
        Vorn::TaskManager::instance().pause();
        FolderTreeItemModel model;
        // QAbstractItemModelTester checks the model's consistency on every change and fails the
        // test through QtTest.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 10);
        for (int row = 0; row < 10; ++row) {
            const QModelIndex index = model.index(row, 0);
            QCOMPARE(model.columnCount(index), 1);
            QCOMPARE(model.rowCount(index), 0);
            // Status folders (rows 6 to 9) report children while their row count is still 0; the
            // other folders report none.
            QCOMPARE(model.hasChildren(index), row >= 6);
            QCOMPARE(model.parent(index), QModelIndex());
        }
        QCOMPARE(model.data(model.index(3, 0)).toString(), QString("Collections"));
        QVERIFY(!model.data(model.index(3, 0), Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!model.data(model.index(3, 0), Qt::ToolTipRole).isValid());
        QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
        QVERIFY(model.getEntries(FilterType::COLLECTIONS).isEmpty());
        QCOMPARE(model.rowForStatusID(FilterType::LYRICS_STATUS, 0), -1);
        Vorn::TaskManager::instance().resume();
        QVERIFY(TaskPump::waitForIdle());
    }

    void entriesSortIgnoringCaseHideEmptyNamesAndStatusesKeepIdOrder()
    {
        // In SQL a doubled quote stands for one, so the fourth insert stores it''s with two
        // quotes; collection 2 has an empty name.
        QVERIFY(seed({"INSERT INTO collections VALUES (1, 'banana')",
                      "INSERT INTO collections VALUES (2, '')", "INSERT INTO collections VALUES (3, 'Apple')",
                      "INSERT INTO collections VALUES (4, 'it''''s')", "INSERT INTO tags VALUES (7, '#b')",
                      "INSERT INTO tags VALUES (8, '#A')"}));
        FolderTreeItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(refill(model));
        // A stored name is shown exactly as stored, two quotes included.
        QCOMPARE(names(model, FilterType::COLLECTIONS), QStringList({"Apple", "banana", "it''s"}));
        // Sorting ignores case, as #A before #b and Apple before banana show.
        QCOMPARE(names(model, FilterType::TAGS), QStringList({"#A", "#b"}));
        // No genre was seeded, so the genres folder has no children.
        QVERIFY(!model.hasChildren(folder(model, FilterType::GENRES)));
        // Status entries come from their tables, which init() leaves filled.
        QCOMPARE(names(model, FilterType::LYRICS_STATUS).first(), QString("Lyrics Status Unknown"));
        const QList<FolderTreeItemModel::Entry> entries = model.getEntries(FilterType::COLLECTIONS);
        QCOMPARE(entries.size(), 3);
        // getEntries holds only the shown entries, in row order, each as a name and id pair; the
        // empty name is left out.
        QCOMPARE(entries.at(2), FolderTreeItemModel::Entry("it''s", 4));
        QVERIFY(model.getEntries(FilterType::SAVED_SEARCH).isEmpty());
        // In the seeded lyrics status table, status 3 sits at row 3; an absent id, or a folder
        // that is not a status folder, gives -1.
        QCOMPARE(model.rowForStatusID(FilterType::LYRICS_STATUS, 3), 3);
        QCOMPARE(model.rowForStatusID(FilterType::LYRICS_STATUS, 99), -1);
        QCOMPARE(model.rowForStatusID(FilterType::TAGS, 7), -1);
        const QModelIndex apple = model.index(0, 0, folder(model, FilterType::COLLECTIONS));
        // An entry's decoration role carries its name as text.
        QCOMPARE(model.data(apple, Qt::DecorationRole).toString(), QString("Apple"));
        QCOMPARE(model.getCollectionID(apple), 3LL);
    }

    void gettersGiveMinusOneOutsideTheirFolder_data()
    {
        QTest::addColumn<int>("getterFolder");
        QTest::addColumn<int>("indexFolder");
        QTest::addColumn<int>("indexRow");
        // getterFolder picks the getter from the results array below; indexFolder -1 means a
        // top-level row, -2 an invalid index, and any other value a row inside that folder.
        QTest::newRow("tag getter on a collection") << 5 << 3 << 0;
        // The tags folder itself is not an entry, so the tag getter gives -1.
        QTest::newRow("tag getter on the tags folder") << 5 << -1 << 5;
        QTest::newRow("collection getter on invalid") << 3 << -2 << 0;
        // Folder 7 is lyrics status, so the arrangement status getter sees an entry of another
        // folder.
        QTest::newRow("arrangement getter on lyrics entry") << 6 << 7 << 0;
        QTest::newRow("saved search getter on collection") << 2 << 3 << 0;
        QTest::newRow("mix/master getter on its folder") << 9 << -1 << 9;
    }

    void gettersGiveMinusOneOutsideTheirFolder()
    {
        QFETCH(int, getterFolder);
        QFETCH(int, indexFolder);
        QFETCH(int, indexRow);
        QVERIFY(seed({"INSERT INTO collections VALUES (1, 'Live')", "INSERT INTO tags VALUES (2, '#x')"}));
        FolderTreeItemModel model;
        QVERIFY(refill(model));
        QModelIndex index;
        if (indexFolder == -1)
            index = model.index(indexRow, 0);
        else if (indexFolder >= 0)
            index = model.index(indexRow, 0, model.index(indexFolder, 0));
        // Only the -2 case may leave the index invalid.
        QVERIFY(indexFolder == -2 || index.isValid());
        // Entries under folders 2 and up have an id; top-level rows and the invalid index do not.
        QCOMPARE(model.entryID(index) >= 0, indexFolder >= 2);
        const FolderTreeItemModel& m = model;
        // Folders 0 and 1 have no getter; their -2 slots are never picked by the data rows and
        // could not equal -1.
        const long long results[] = {-2,
                                     -2,
                                     m.getSavedSearchID(index),
                                     m.getCollectionID(index),
                                     m.getGenreID(index),
                                     m.getTagID(index),
                                     m.getArrangementStatusID(index),
                                     m.getLyricsStatusID(index),
                                     m.getRecordingStatusID(index),
                                     m.getMixMasterStatusID(index)};
        QCOMPARE(results[getterFolder], -1LL);
    }

    void currentEntryKeepsItsIdWhenAnEntryIsAddedBeforeIt()
    {
        QVERIFY(seed({"INSERT INTO collections VALUES (10, 'Mellow')",
                      "INSERT INTO arrangement_status VALUES (20, 'Zed')"}));
        FolderTreeItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(refill(model));
        const QModelIndex collections = folder(model, FilterType::COLLECTIONS);
        // The persistent index follows Mellow, id 10, through later refills.
        const QPersistentModelIndex current = model.index(0, 0, collections);
        QComboBox combo;
        combo.setModel(&model);
        combo.setRootModelIndex(folder(model, FilterType::ARRANGEMENT_STATUS));
        // Zed's row in the arrangement folder, which the combo shows as its items.
        const int zedRow = model.rowForStatusID(FilterType::ARRANGEMENT_STATUS, 20);
        combo.setCurrentIndex(zedRow);
        QCOMPARE(combo.currentText(), QString("Zed"));

        // Anthems sorts before Mellow, and status 15 comes before 20 because status rows keep id
        // order, so both current entries move down one row.
        QVERIFY(seed({"INSERT INTO collections VALUES (11, 'Anthems')",
                      "INSERT INTO arrangement_status VALUES (15, 'Middle')"}));
        QVERIFY(refill(model));
        QCOMPARE(current.row(), 1);
        QCOMPARE(model.getCollectionID(current), 10LL);
        QCOMPARE(combo.currentText(), QString("Zed"));
        QCOMPARE(combo.currentIndex(), zedRow + 1);

        // With collection 10 gone its row is removed, and the persistent index to it becomes
        // invalid.
        QVERIFY(seed({"DELETE FROM collections WHERE collection_id=10"}));
        QVERIFY(refill(model));
        QVERIFY(!current.isValid());
    }

    void outOfRangeStatusRowWarnsAndGivesMinusOne()
    {
        FolderTreeItemModel model;
        QVERIFY(refill(model));
        const QModelIndex lyrics = folder(model, FilterType::LYRICS_STATUS);
        // An index made before a refill shrank the folder.
        const QModelIndex stale = model.index(4, 0, lyrics);
        // Removing lyrics statuses 3 and up leaves fewer than five rows, so row 4 of the stale
        // index is out of range.
        QVERIFY(seed({"DELETE FROM lyrics_status WHERE lyrics_status_id >= 3"}));
        QVERIFY(refill(model));
        // The exact warning must be logged, or QtTest fails on an ignored message that never came.
        QTest::ignoreMessage(QtWarningMsg, "Lyrics status index is out of range! Received:  4");
        QCOMPARE(model.getLyricsStatusID(stale), -1LL);
        // Puts the removed statuses back so later tests see the full table.
        QVERIFY(seed({"INSERT INTO lyrics_status VALUES (3, 'Needs Lyrics'), (4, 'Lyrics Done')"}));
    }

    void failingLastSelectStillEndsTheRefill()
    {
        FolderTreeItemModel model;
        QVERIFY(refill(model));
        // Renaming the mix/master status table makes that folder's query fail; the new collection
        // shows whether the other folders still refill.
        QVERIFY(seed({"ALTER TABLE mix_master_status RENAME TO mix_master_status_away",
                      "INSERT INTO collections VALUES (1, 'Fresh')"}));
        // Kept so the table is renamed back before any check can end the test early.
        const bool refilled = refill(model);
        QVERIFY(seed({"ALTER TABLE mix_master_status_away RENAME TO mix_master_status"}));
        QVERIFY(refilled);
        QCOMPARE(names(model, FilterType::COLLECTIONS), QStringList({"Fresh"}));
        // The failed folder keeps what it had.
        QVERIFY(model.rowCount(folder(model, FilterType::MIX_MASTER_STATUS)) > 0);
    }

    void modelDestroyedWhileItsRefillWaitsIsNeverWritten()
    {
        // While the task manager is paused the reload stays queued, so its task runs only after
        // the model is deleted; waiting for idle lets that task finish before the test ends.
        Vorn::TaskManager::instance().pause();
        auto* model = new FolderTreeItemModel;
        model->reload();
        delete model;
        Vorn::TaskManager::instance().resume();
        QVERIFY(TaskPump::waitForIdle());
    }
};

ORVELLE_TEST_MAIN(TestFolderTreeItemModel)
#include "tst_foldertreeitemmodel.moc"
