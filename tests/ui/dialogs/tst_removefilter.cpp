/*
 * Tests the filter removal dialog, and the FilterRemoval object behind it, against a small
 * catalogue that init reseeds before every test. Most tests create RemoveFilter for a filter type
 * and id and wait until its affected-project list has loaded. They then click Remove and check
 * that the entry and its references are gone while sibling rows and all projects stay. Other tests
 * call FilterRemoval directly, pause and resume TaskManager to order queued work against dialog
 * destruction, or rename a table so a deletion fails. TaskPump::waitForIdle drains queued work
 * before checks that need the queue empty.
 */
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQueryModel>
#include <QTest>

#include "database/taskmanager.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/dialogs/filterremoval.h"
#include "ui/dialogs/removefilter.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;

namespace {

// Upper bound for each poll; list loading and removal complete through queued tasks.
constexpr int waitMs = 15000;

// Runs a scalar query and returns it as an int; a null result reads as 0 through toInt.
int count(const QString& sql)
{
    return CatalogueProbe::value(sql).toInt();
}

// The id fills every %1, so project(3, 5, 2) inserts P3 with file P3.logicx, genre 5 and
// arrangement status 2.
QString project(int id, int genre, int arrangement)
{
    return QString(
               "INSERT INTO projects (project_id, filepath, filename, name, bpm, number_of_tracks, "
               "sample_rate, genre_id, arrangement_status) VALUES (%1, '/music/', 'P%1.logicx', 'P%1', 120, "
               "1, 44100, %2, %3)")
        .arg(QString::number(id), QString::number(genre), QString::number(arrangement));
}

} // namespace

class TestRemoveFilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(CatalogueProbe::initialise()); }

    // A small catalogue: three projects filed into collections, tags, genres and statuses.
    void init()
    {
        // Collection 1 and tag 1 each get two map rows, while collection 2 and tag 2 get one.
        // Genre 4 and status 3 cover projects 1 and 2, and genre 5 and status 2 cover project 3.
        // The status table is not cleared, so status 3 is upserted.
        const QStringList statements = {"DELETE FROM projects",
                                        "DELETE FROM collections",
                                        "DELETE FROM collections_projects_map",
                                        "DELETE FROM tags",
                                        "DELETE FROM project_tag_map",
                                        "DELETE FROM genres",
                                        "DELETE FROM saved_searches",
                                        "INSERT OR REPLACE INTO arrangement_status VALUES (3, 'Needs Intro')",
                                        project(1, 4, 3),
                                        project(2, 4, 3),
                                        project(3, 5, 2),
                                        "INSERT INTO collections VALUES (1, 'Live'), (2, 'Other')",
                                        "INSERT INTO collections_projects_map VALUES (1, 1), (1, 2), (2, 1)",
                                        "INSERT INTO tags VALUES (1, '#a'), (2, '#b')",
                                        "INSERT INTO project_tag_map VALUES (1, 1), (2, 1), (1, 2)",
                                        "INSERT INTO genres VALUES (4, 'Rock', NULL), (5, 'Pop', NULL)",
                                        "INSERT INTO saved_searches VALUES (1, 'drums')"};
        for (const QString& statement : statements)
            QVERIFY2(CatalogueProbe::exec(statement), qPrintable(statement));
    }

    void removalClearsExactlyItsReferences_data()
    {
        // type is cast to FilterType; listed is the expected affected-project count, or -1 where
        // Remove is enabled at once without a list; entry and references count the filter row and
        // rows pointing at it; kept counts a sibling's rows that must survive.
        QTest::addColumn<int>("type");
        QTest::addColumn<long long>("id");
        QTest::addColumn<int>("listed");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("references");
        QTest::addColumn<QString>("kept");
        QTest::newRow("saved search") << 2 << 1LL << -1 << "SELECT COUNT(*) FROM saved_searches"
                                      << "SELECT 0"
                                      << "SELECT COUNT(*) FROM projects";
        QTest::newRow("collection") << 3 << 1LL << 2
                                    << "SELECT COUNT(*) FROM collections WHERE collection_id=1"
                                    << "SELECT COUNT(*) FROM collections_projects_map WHERE collection_id=1"
                                    << "SELECT COUNT(*) FROM collections_projects_map WHERE collection_id=2";
        QTest::newRow("genre") << 4 << 4LL << 2 << "SELECT COUNT(*) FROM genres WHERE genre_id=4"
                               << "SELECT COUNT(*) FROM projects WHERE genre_id=4"
                               << "SELECT COUNT(*) FROM projects WHERE genre_id=5";
        QTest::newRow("tag") << 5 << 1LL << 2 << "SELECT COUNT(*) FROM tags WHERE tag_id=1"
                             << "SELECT COUNT(*) FROM project_tag_map WHERE tag_id=1"
                             << "SELECT COUNT(*) FROM project_tag_map WHERE tag_id=2";
        QTest::newRow("arrangement status")
            << 6 << 3LL << 2 << "SELECT COUNT(*) FROM arrangement_status WHERE arrangement_status_id=3"
            << "SELECT COUNT(*) FROM projects WHERE arrangement_status=3"
            << "SELECT COUNT(*) FROM projects WHERE arrangement_status=2";
    }

    void removalClearsExactlyItsReferences()
    {
        QFETCH(int, type);
        QFETCH(long long, id);
        QFETCH(int, listed);
        QFETCH(QString, entry);
        QFETCH(QString, references);
        QFETCH(QString, kept);
        // Counted before removal, so the later comparison proves the sibling's references were
        // left alone.
        const int keptBefore = count(kept);
        auto dialog = RemoveFilter::create(static_cast<FilterType>(type), id, "Name");
        auto* removeButton = dialog->findChild<QPushButton*>("removeButton");
        // For listing types, Remove starts disabled and is enabled only once the list loads; the
        // row count, the list view's model and the number in the question must then agree.
        if (listed >= 0) {
            QVERIFY(!removeButton->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(removeButton->isEnabled(), waitMs);
            QCOMPARE(dialog->removal()->affectedProjects()->rowCount(), listed);
            QCOMPARE(dialog->findChild<QListView*>("listView")->model(),
                     dialog->removal()->affectedProjects());
            QVERIFY(dialog->findChild<QLabel*>("questionLabel")->text().contains(QString::number(listed)));
        } else {
            QVERIFY(removeButton->isEnabled());
        }
        removeButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), 1, waitMs);
        QCOMPARE(count(entry), 0);
        QCOMPARE(count(references), 0);
        QCOMPARE(count(kept), keptBefore);
        // Every case leaves all three projects; a removal only clears references to the entry.
        QCOMPARE(count("SELECT COUNT(*) FROM projects"), 3);
    }

    void textsFillNamesInOnePass_data()
    {
        // The name carries %1, %2 and an apostrophe, so filling texts with chained arg calls would
        // let a later substitution rewrite placeholders inside the name; the expected texts keep
        // it verbatim, and the rows for entries used once check singular wording.
        QTest::addColumn<int>("type");
        QTest::addColumn<long long>("id");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("question");
        QTest::newRow("collection")
            << 3 << 1LL << "Are you sure you want to remove the Collection '%2 O'Brien %1'?"
            << "'%2 O'Brien %1' is used by 2 projects. The references will be removed "
               "but the projects will remain.";
        QTest::newRow("status")
            << 6 << 3LL << "Are you sure you want to remove Arrangement Status '%2 O'Brien %1'?"
            << "This status is used by 2 projects. If this status is removed, all of these "
               "projects will have their previous status of '%2 O'Brien %1' set to default.";
        // "1 projects" used to be shown.
        QTest::newRow("collection used once")
            << 3 << 2LL << "Are you sure you want to remove the Collection '%2 O'Brien %1'?"
            << "'%2 O'Brien %1' is used by 1 project. The reference will be removed but the project "
               "will remain.";
        QTest::newRow("status used once")
            << 6 << 2LL << "Are you sure you want to remove Arrangement Status '%2 O'Brien %1'?"
            << "This status is used by 1 project. If this status is removed, that project will have "
               "its status of '%2 O'Brien %1' set to default.";
    }

    void textsFillNamesInOnePass()
    {
        QFETCH(int, type);
        QFETCH(long long, id);
        auto dialog = RemoveFilter::create(static_cast<FilterType>(type), id, "%2 O'Brien %1");
        auto* questionLabel = dialog->findChild<QLabel*>("questionLabel");
        // The prompt is set at creation, while the question waits for the project count, hence the
        // poll between them.
        QTEST(dialog->findChild<QLabel*>("promptLabel")->text(), "prompt");
        QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QPushButton*>("removeButton")->isEnabled(), waitMs);
        QTEST(questionLabel->text(), "question");
        // Plain text keeps the name from being read as rich text markup.
        QCOMPARE(questionLabel->textFormat(), Qt::PlainText);
    }

    void unremovableEntriesAreRefusedWithoutStatements_data()
    {
        // Types that cannot be removed: some are refused with no alert, while the default of a
        // status type raises an alert with the listed title.
        QTest::addColumn<int>("type");
        QTest::addColumn<long long>("id");
        QTest::addColumn<QStringList>("alerts");
        QTest::newRow("all") << 0 << 1LL << QStringList();
        QTest::newRow("last search") << 1 << 1LL << QStringList();
        QTest::newRow("default lyrics status") << 7 << 0LL << QStringList({"Cannot delete default status!"});
        QTest::newRow("default mix/master status")
            << 9 << 0LL << QStringList({"Cannot delete default status!"});
    }

    void unremovableEntriesAreRefusedWithoutStatements()
    {
        QFETCH(int, type);
        QFETCH(long long, id);
        QFETCH(QStringList, alerts);
        auto sink = OrvelleTest::AlertSink::install();
        // Draining the queue first lets the isIdle check after create prove that creating the
        // dialog queued no work.
        QVERIFY(TaskPump::waitForIdle());
        auto dialog = RemoveFilter::create(static_cast<FilterType>(type), id, "x");
        QVERIFY(Vorn::TaskManager::instance().isIdle());
        // exec must return 0 without any click, since the test has no other way to close it.
        QCOMPARE(dialog->exec(), 0);
        // Alerts may arrive after exec returns, so the titles are polled.
        QTRY_COMPARE_WITH_TIMEOUT(sink->titles(), alerts, waitMs);
    }

    void defaultStatusRemovalThrowsAndQueuesNothing()
    {
        FilterRemoval removal(FilterType::LYRICS_STATUS, 0);
        QVERIFY(TaskPump::waitForIdle());
        // Removing default lyrics status 0 must throw before anything is queued, and the row must
        // still exist afterwards.
        QVERIFY_THROWS_EXCEPTION(Vorn::Exception, removal.remove());
        QVERIFY(Vorn::TaskManager::instance().isIdle());
        QCOMPARE(count("SELECT COUNT(*) FROM lyrics_status WHERE lyrics_status_id=0"), 1);
    }

    void failedDeletionLeavesNoReferencesForAReusedId()
    {
        // With tags renamed, deleting the tag row fails; the name is restored before counting so
        // the checks can query normally.
        QVERIFY(CatalogueProbe::exec("ALTER TABLE tags RENAME TO tags_away"));
        FilterRemoval removal(FilterType::TAGS, 1);
        QSignalSpy removed(&removal, &FilterRemoval::removed);
        removal.remove();
        QVERIFY(TaskPump::waitForIdle());
        QVERIFY(CatalogueProbe::exec("ALTER TABLE tags_away RENAME TO tags"));
        // No removed signal is sent on failure, yet tag 1's map rows are gone and tag 2's single
        // row remains, so a tag later given id 1 inherits no references.
        QCOMPARE(removed.count(), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM project_tag_map WHERE tag_id=1"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM project_tag_map WHERE tag_id=2"), 1);
    }

    void dialogCancelledAndDestroyedBeforeItsListArrives()
    {
        // Pausing keeps the list query queued until the dialog has been cancelled and destroyed;
        // resuming then runs it with no dialog left, and collection 1 must still exist.
        Vorn::TaskManager::instance().pause();
        auto dialog = RemoveFilter::create(FilterType::COLLECTIONS, 1, "Live");
        dialog->findChild<QPushButton*>("cancelButton")->click();
        QCOMPARE(dialog->result(), 0);
        dialog.reset();
        Vorn::TaskManager::instance().resume();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(count("SELECT COUNT(*) FROM collections WHERE collection_id=1"), 1);
    }

    void removalChainRunsToItsEndAfterTheDialogIsGone()
    {
        auto dialog = RemoveFilter::create(FilterType::GENRES, 4, "Rock");
        auto* removeButton = dialog->findChild<QPushButton*>("removeButton");
        QTRY_VERIFY_WITH_TIMEOUT(removeButton->isEnabled(), waitMs);
        // Pausing after the list has loaded keeps the removal queued until the dialog is
        // destroyed, yet the whole chain must still delete genre 4 and clear it from projects.
        Vorn::TaskManager::instance().pause();
        removeButton->click();
        dialog.reset();
        Vorn::TaskManager::instance().resume();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(count("SELECT COUNT(*) FROM genres WHERE genre_id=4"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM projects WHERE genre_id=4"), 0);
    }
};

ORVELLE_TEST_MAIN(TestRemoveFilter)
#include "tst_removefilter.moc"
