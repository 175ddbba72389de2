/*
 * Tests FilingMenus over a real FolderTreeItemModel and ProjectFiling on a seeded catalogue. The
 * Fixture attaches one action group and one menu per filter type and connects the model's
 * layoutChanged to rebuild, so each test refills the model before the menus hold any entries.
 * trigger() copies a menu click by toggling the action and then calling actionTriggered with a
 * project id. ProjectFiling's signals and row counts in the catalogue show whether filing
 * happened, and checkedIds shows whether a refused or failed filing put the check marks back.
 */
#include <memory>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/filingmenus.h"
#include "ui/mainwindow/foldertreeitemmodel.h"
#include "ui/mainwindow/projectfiling.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;

namespace {

constexpr int waitMs = 15000;

QStringList texts(const QMenu& menu)
{
    QStringList result;
    for (const QAction* action : menu.actions())
        result << action->text();
    return result;
}

} // namespace

class TestFilingMenus : public QObject
{
    Q_OBJECT

private:
    // Members are built in declaration order, so the model and filing exist before menus takes
    // their addresses, and menus is destroyed before them.
    struct Fixture
    {
        FolderTreeItemModel model;
        ProjectFiling filing;
        FilingMenus menus{&model, &filing};
        QActionGroup collectionGroup{nullptr};
        QActionGroup genreGroup{nullptr};
        QActionGroup tagGroup{nullptr};
        QMenu collectionMenu;
        QMenu genreMenu;
        QMenu tagMenu;

        Fixture()
        {
            menus.attach(FilterType::COLLECTIONS, &collectionGroup, &collectionMenu);
            menus.attach(FilterType::GENRES, &genreGroup, &genreMenu);
            menus.attach(FilterType::TAGS, &tagGroup, &tagMenu);
            QObject::connect(&model, &QAbstractItemModel::layoutChanged, &menus, &FilingMenus::rebuild);
        }

        // The count also accepts a layoutChanged emitted inside reload() itself, before wait()
        // started listening.
        bool refill()
        {
            QSignalSpy changed(&model, &QAbstractItemModel::layoutChanged);
            model.reload();
            return changed.wait(waitMs) || changed.count() > 0;
        }

        // Triggers an entry as the menu does: the group toggles it, then reports it.
        void trigger(FilterType type, long long id, long long project)
        {
            QAction* action = menus.actionFor(type, id);
            action->trigger();
            menus.actionTriggered(type, action, project);
        }
    };

private slots:
    void initTestCase()
    {
        QVERIFY(CatalogueProbe::initialise());
        // Seeded once for the whole case; project 2 is the one filed in these tests, and tag 7 is
        // the only tag.
        for (const QString& statement :
             {QString("INSERT INTO collections VALUES (1, 'Live'), (2, 'B-sides')"),
              QString("INSERT INTO genres VALUES (4, 'Rock', NULL), (5, 'Pop', NULL)"),
              QString("INSERT INTO tags VALUES (7, '#x')"),
              QString("INSERT INTO projects (project_id, filepath, filename, name, bpm, number_of_tracks, "
                      "sample_rate) VALUES (2, '/m/', 'P.logicx', 'P', 90, 1, 48000)")})
            QVERIFY(CatalogueProbe::exec(statement));
    }

    void everyRebuildListsEachEntryOnceAndKeepsChecks()
    {
        Fixture f;
        QVERIFY(f.refill());
        // Collection 1 is checked before the second refill, so its check has to survive a rebuild.
        f.menus.setFiled(FilterType::COLLECTIONS, {1});
        QVERIFY(f.refill());
        // Names are sorted and New... comes last; three actions in the group means the rebuild
        // replaced the earlier ones instead of adding to them.
        QCOMPARE(texts(f.collectionMenu), QStringList({"B-sides", "Live", "New..."}));
        QCOMPARE(texts(f.genreMenu), QStringList({"Pop", "Rock", "New..."}));
        QCOMPARE(f.collectionGroup.actions().size(), 3);
        QCOMPARE(f.menus.checkedIds(FilterType::COLLECTIONS), QSet<long long>({1}));
        // Genres take one choice at a time, tags any number.
        QVERIFY(f.genreGroup.isExclusive());
        QVERIFY(!f.tagGroup.isExclusive());
        // New... is a command: it is not checkable and has no id, while an entry's data holds its
        // id as a long long.
        QAction* newAction = f.tagMenu.actions().last();
        QVERIFY(!newAction->isCheckable());
        QVERIFY(!newAction->data().isValid());
        QCOMPARE(f.menus.actionFor(FilterType::TAGS, 7)->data().userType(), QMetaType::LongLong);
    }

    void newActionAsksForAnEntryOfItsMenu()
    {
        Fixture f;
        QVERIFY(f.refill());
        QSignalSpy requested(&f.menus, &FilingMenus::newFilterRequested);
        QAction* newAction = f.genreMenu.actions().last();
        newAction->trigger();
        f.menus.actionTriggered(FilterType::GENRES, newAction, 2);
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.at(0).at(0).value<FilterType>(), FilterType::GENRES);
        // Waits for the task queue to go idle before the fixture is destroyed.
        QVERIFY(TaskPump::waitForIdle());
    }

    void checkingAndUncheckingFilesAndUnfiles()
    {
        Fixture f;
        QVERIFY(f.refill());
        QSignalSpy filed(&f.filing, &ProjectFiling::associated);
        QSignalSpy unfiled(&f.filing, &ProjectFiling::disassociated);
        // The first trigger checks tag 7 and files project 2 under it; the same trigger again
        // unchecks it and unfiles it.
        f.trigger(FilterType::TAGS, 7, 2);
        QVERIFY(filed.wait(waitMs));
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM project_tag_map WHERE tag_id=7").toInt(), 1);
        f.trigger(FilterType::TAGS, 7, 2);
        QVERIFY(unfiled.wait(waitMs));
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM project_tag_map WHERE tag_id=7").toInt(), 0);
    }

    void refusedFilingPutsTheCheckMarkBack()
    {
        Fixture f;
        QVERIFY(f.refill());
        f.menus.setFiled(FilterType::GENRES, {4});
        // Project -1 is refused with no wait, so the check on genre 5 is already undone and genre
        // 4 is still the one checked.
        f.trigger(FilterType::GENRES, 5, -1);
        QCOMPARE(f.menus.checkedIds(FilterType::GENRES), QSet<long long>({4}));
        // Without an earlier check the refused collection leaves nothing checked.
        f.trigger(FilterType::COLLECTIONS, 2, -1);
        QVERIFY(f.menus.checkedIds(FilterType::COLLECTIONS).isEmpty());
    }

    void failedFilingPutsTheCheckMarkBack()
    {
        Fixture f;
        QVERIFY(f.refill());
        // With the map table renamed the filing task fails; the check stays until that failure is
        // reported.
        QVERIFY(CatalogueProbe::exec("ALTER TABLE collections_projects_map RENAME TO away"));
        QSignalSpy failed(&f.filing, &ProjectFiling::failed);
        f.trigger(FilterType::COLLECTIONS, 1, 2);
        QVERIFY(f.menus.actionFor(FilterType::COLLECTIONS, 1)->isChecked());
        // The result is kept so the table is renamed back before any check can end the test early.
        const bool reported = failed.wait(waitMs);
        QVERIFY(CatalogueProbe::exec("ALTER TABLE away RENAME TO collections_projects_map"));
        QVERIFY(reported);
        QVERIFY(!f.menus.actionFor(FilterType::COLLECTIONS, 1)->isChecked());
    }

    void rebuildInsideAnActionsOwnTriggerIsSafe()
    {
        Fixture f;
        QVERIFY(f.refill());
        QAction* action = f.menus.actionFor(FilterType::COLLECTIONS, 2);
        // Rebuild now runs from inside this action's own triggered signal, replacing the menus
        // while that action is still emitting.
        connect(action, &QAction::triggered, &f.menus, &FilingMenus::rebuild);
        action->trigger();
        QVERIFY(f.menus.actionFor(FilterType::COLLECTIONS, 2) != action);
        // Processes deferred deletions, so anything the rebuild scheduled for deletion is gone
        // before the menu is read again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(texts(f.collectionMenu), QStringList({"B-sides", "Live", "New..."}));
    }
};

ORVELLE_TEST_MAIN(TestFilingMenus)
#include "tst_filingmenus.moc"
