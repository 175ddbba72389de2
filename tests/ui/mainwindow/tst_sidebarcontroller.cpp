/*
 * Tests SidebarController against one FolderTreeItemModel built over a catalogue holding a single
 * saved search, collection, genre and tag. Each activation row starts a fresh default projects
 * builder that is already narrowed to collection 99 and a search for "old". It then activates a
 * folder or one of its rows and checks several results: the search text the controller asks for,
 * which filter text the builder's select keeps or drops, the title, type and id the controller
 * reports, and the single activated signal with its modifiable flag. addAndRemoveTargets checks
 * which filter type an index adds to and what a removal of an entry would name. The model is
 * shared by all rows, so their folder and row numbers depend on its top-level order.
 */
#include <memory>

#include <QSignalSpy>
#include <QTest>

#include "database/querybuilder.h"
#include "support/catalogueprobe.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/foldertreeitemmodel.h"
#include "ui/mainwindow/sidebarcontroller.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;

namespace {

// How long initTestCase waits, in milliseconds, for the model to show the rows inserted before it
// was built.
constexpr int waitMs = 15000;
// A searchText that no real search uses; it marks rows where activation must emit no
// searchTextRequested at all, which is distinct from emitting an empty text.
const QString untouched = "<untouched>";

} // namespace

class TestSidebarController : public QObject
{
    Q_OBJECT

private:
    // Built after the inserts so that it can hold them; it lives until cleanupTestCase and is read
    // by every test.
    std::unique_ptr<FolderTreeItemModel> model;

private slots:
    void initTestCase()
    {
        QVERIFY(CatalogueProbe::initialise());
        for (const QString& statement : {QString("INSERT INTO saved_searches VALUES (1, 'drums')"),
                                         QString("INSERT INTO collections VALUES (3, 'Live')"),
                                         QString("INSERT INTO genres VALUES (4, 'Rock', NULL)"),
                                         QString("INSERT INTO tags VALUES (5, '#x')")})
            QVERIFY(CatalogueProbe::exec(statement));
        model = std::make_unique<FolderTreeItemModel>();
        // Row 5 is the tag folder, as the tag rows below also assume; one child there means the
        // tag inserted above has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(model->index(5, 0)) == 1, waitMs);
    }

    void cleanupTestCase() { model.reset(); }

    void activation_data()
    {
        QTest::addColumn<int>("folder");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("searchText");
        QTest::addColumn<QStringList>("inSelect");
        QTest::addColumn<QStringList>("notInSelect");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("type");
        QTest::addColumn<long long>("id");
        QTest::addColumn<bool>("modifiable");
        // These are what setCollectionID(99) and search("old") put into the select in activation;
        // notInSelect lists the parts an activation must clear and inSelect the parts that must
        // remain.
        const QString oldFilter = "collection_id=99";
        const QString oldSearch = "LIKE '%old%'";
        // A row of -1 activates the folder itself rather than a child; "All Projects" clears both
        // the old filter and the old search and asks for an empty search text.
        QTest::newRow("all") << 0 << -1 << "" << QStringList() << QStringList({oldFilter, "LIKE"})
                             << "All Projects" << 0 << -1LL << false;
        // The last-search folder replays the term that activation sets with
        // setLastSearchTerm("kick").
        QTest::newRow("last search") << 1 << -1 << "kick" << QStringList({"LIKE '%kick%'"})
                                     << QStringList({oldFilter}) << "All Projects" << 1 << -1LL << false;
        QTest::newRow("saved search") << 2 << 0 << "drums" << QStringList({"LIKE '%drums%'"})
                                      << QStringList({oldFilter}) << "All Projects" << 2 << 1LL << true;
        QTest::newRow("collection") << 3 << 0 << "" << QStringList({"collection_id=3"})
                                    << QStringList({oldSearch}) << "Collection 'Live'" << 3 << 3LL << true;
        QTest::newRow("genre") << 4 << 0 << "" << QStringList({"genre_id=4"})
                               << QStringList({oldFilter, oldSearch}) << "Genre 'Rock'" << 4 << 4LL << true;
        QTest::newRow("tag") << 5 << 0 << "" << QStringList({"tag_id=5"}) << QStringList({oldFilter})
                             << "Tag '#x'" << 5 << 5LL << true;
        // Child row 2 of folder 7 filters as lyrics_status=2, yet the id the controller reports
        // stays -1 and the row is not modifiable.
        QTest::newRow("lyrics status keeps the id")
            << 7 << 2 << "" << QStringList({"lyrics_status=2"}) << QStringList({oldFilter})
            << "Lyrics Status 'Needs Lyrics'" << 7 << -1LL << false;
        // Activating the collections folder itself leaves both old parts in the select and emits
        // no search text, yet reports type 0 with modifiable true.
        QTest::newRow("collections folder keeps the filter")
            << 3 << -1 << untouched << QStringList({oldFilter, oldSearch}) << QStringList() << "All Projects"
            << 0 << -1LL << true;
        QTest::newRow("status folder") << 6 << -1 << untouched << QStringList({oldFilter}) << QStringList()
                                       << "All Projects" << 0 << -1LL << false;
    }

    void activation()
    {
        QFETCH(int, folder);
        QFETCH(int, row);
        // A new builder for each row, so no filter carries from one row to the next; it is owned
        // here and the controller only gets its pointer.
        std::unique_ptr<Vorn::QueryBuilder> builder(Vorn::QueryBuilder::defaultProjectsTableBuilder());
        builder->setCollectionID(99);
        builder->search("old");
        SidebarController sidebar(model.get(), builder.get());
        sidebar.setLastSearchTerm("kick");
        QSignalSpy searched(&sidebar, &SidebarController::searchTextRequested);
        QSignalSpy activated(&sidebar, &SidebarController::activated);
        const QModelIndex folderIndex = model->index(folder, 0);
        // A negative row picks the folder index itself; otherwise the child at that row under the
        // folder is used.
        sidebar.activate(row < 0 ? folderIndex : model->index(row, 0, folderIndex));

        QFETCH(QString, searchText);
        // For the untouched rows, no search request may be emitted at all; for the others, the
        // first emission's text must match the row's searchText.
        if (searchText == untouched)
            QCOMPARE(searched.count(), 0);
        else
            QCOMPARE(searched.value(0).value(0).toString(), searchText);
        const QString select = builder->select();
        QFETCH(QStringList, inSelect);
        for (const QString& part : inSelect)
            QVERIFY2(select.contains(part), qPrintable(select));
        QFETCH(QStringList, notInSelect);
        for (const QString& part : notInSelect)
            QVERIFY2(!select.contains(part), qPrintable(select));
        // QTEST compares against the current row's column of that name.
        QTEST(sidebar.currentFilterTitle(), "title");
        QTEST(static_cast<int>(sidebar.currentFilterType()), "type");
        QTEST(sidebar.currentFilterId(), "id");
        QCOMPARE(activated.count(), 1);
        // The signal's first argument carries whether the activated filter can be modified.
        QTEST(activated.at(0).at(0).toBool(), "modifiable");
    }

    void addAndRemoveTargets()
    {
        SidebarController sidebar(model.get(), nullptr);
        const QModelIndex tags = model->index(5, 0);
        // An invalid index has no add type, which the controller reports as FilterType cast from
        // -1.
        QCOMPARE(SidebarController::addTypeFor(QModelIndex()), static_cast<FilterType>(-1));
        QCOMPARE(SidebarController::addTypeFor(tags), FilterType::TAGS);
        // An entry under folder 2 (saved searches) adds to saved searches, just as the folder
        // itself would.
        QCOMPARE(SidebarController::addTypeFor(model->index(0, 0, model->index(2, 0))),
                 FilterType::SAVED_SEARCH);

        // Neither a folder nor an invalid index gives a valid removal target; only an entry inside
        // a folder does.
        QVERIFY(!sidebar.removalTargetFor(tags).valid);
        QVERIFY(!sidebar.removalTargetFor(QModelIndex()).valid);
        const SidebarController::RemovalTarget target = sidebar.removalTargetFor(model->index(0, 0, tags));
        QVERIFY(target.valid);
        QCOMPARE(target.type, FilterType::TAGS);
        QCOMPARE(target.id, 5LL);
        QCOMPARE(target.name, QString("#x"));
        // The first entry under folder 9 is read as a mix-master status with id 0; its validity is
        // not checked here.
        const SidebarController::RemovalTarget status =
            sidebar.removalTargetFor(model->index(0, 0, model->index(9, 0)));
        QCOMPARE(status.type, FilterType::MIX_MASTER_STATUS);
        QCOMPARE(status.id, 0LL);
    }
};

ORVELLE_TEST_MAIN(TestSidebarController)
#include "tst_sidebarcontroller.moc"
