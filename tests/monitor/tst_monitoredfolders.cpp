/*
 * Tests how MonitoredFolders removes, adds and loads monitored root folders against a seeded
 * catalogue. The helpers fill and read back the root search path table, and the projects table
 * with its tag and collection map rows. Each test seeds the tables and builds a MonitoredFolders
 * with a scripted asker or picker. It then calls remove, add or load and waits for the changed
 * signal and TaskPump::waitForIdle. Only then does it compare the tables, the questions asked, the
 * emitted signals and the restart and search-on-close flags.
 */
#include <memory>

#include <QSignalSpy>
#include <QTest>

#include "core/question.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/monitoredfolders.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;
using Vorn::MonitoredFolders;
using Vorn::Question;
using Answer = Vorn::Question::Answer;
using Kind = Vorn::MonitoredFolders::Kind;

namespace {

// Answers the questions in turn from a script and keeps what was asked.
struct ScriptedAsker
{
    // Answers are taken from the front. Once the script runs out, every further question gets No,
    // so a short script still ends the chain of questions.
    QList<Answer> answers;
    QList<Question> asked;

    Vorn::Asker asker()
    {
        // The lambda captures this, so the ScriptedAsker must outlive the MonitoredFolders holding
        // it. Each test declares the asker first, so the asker is destroyed last.
        return [this](const Question& question) {
            asked.append(question);
            return answers.isEmpty() ? Answer::No : answers.takeFirst();
        };
    }
};

bool setRootFolders(const QStringList& folders)
{
    // The table is emptied first so each data row starts from exactly the folders it lists. The
    // first failed statement returns false, so the caller's QVERIFY fails.
    if (!CatalogueProbe::execOnRootPaths(QStringLiteral("DELETE FROM root_project_search_paths")))
        return false;
    for (const QString& folder : folders) {
        // The folder goes inside a quoted SQL literal, so it passes through Vorn::escape; that is
        // what lets the "/music/it's" row be stored.
        if (!CatalogueProbe::execOnRootPaths(
                QStringLiteral("INSERT INTO root_project_search_paths VALUES ('%1')")
                    .arg(Vorn::escape(folder))))
            return false;
    }
    return true;
}

QStringList rootFolders()
{
    QStringList folders;
    // ORDER BY 1 sorts by the path, so callers compare against a sorted list whatever the
    // insertion order.
    for (const QVariantList& row : TaskPump::select(Vorn::TaskManager::instance().rootPathsDb,
                                                    QStringLiteral("SELECT root_search_path FROM "
                                                                   "root_project_search_paths ORDER BY 1")))
        folders.append(row.value(0).toString());
    return folders;
}

// One record per folder, each filed into a tag and a collection.
bool setRecords(const QStringList& filepaths)
{
    // Both map tables are cleared with projects, so mapRowCount counts only the rows written
    // below.
    const QStringList clear{"DELETE FROM projects", "DELETE FROM project_tag_map",
                            "DELETE FROM collections_projects_map"};
    for (const QString& statement : clear) {
        if (!CatalogueProbe::exec(statement))
            return false;
    }
    // Ids run from 1: three records get ids 1, 2 and 3. Each record gets one tag row and one
    // collection row, so N records give 2N map rows.
    for (int i = 0; i < filepaths.size(); ++i) {
        const QString id = QString::number(i + 1);
        const QStringList statements{
            QStringLiteral("INSERT INTO projects (project_id, filepath, filename, bpm, number_of_tracks, "
                           "sample_rate) VALUES (%1, '%2', 'Song.logicx', 120, 1, 44100)")
                .arg(id, Vorn::escape(filepaths[i])),
            QStringLiteral("INSERT INTO project_tag_map VALUES (%1, 1)").arg(id),
            QStringLiteral("INSERT INTO collections_projects_map VALUES (1, %1)").arg(id),
        };
        for (const QString& statement : statements) {
            if (!CatalogueProbe::exec(statement))
                return false;
        }
    }
    return true;
}

QStringList recordFolders()
{
    QStringList folders;
    // Rows come back sorted by filepath, so each row's kept list is written in that same order.
    for (const QVariantMap& row :
         CatalogueProbe::rows(QStringLiteral("SELECT filepath FROM projects ORDER BY 1")))
        folders.append(row.value(QStringLiteral("filepath")).toString());
    return folders;
}

int mapRowCount()
{
    return CatalogueProbe::value(QStringLiteral("SELECT (SELECT COUNT(*) FROM project_tag_map) + "
                                                "(SELECT COUNT(*) FROM collections_projects_map)"))
        .toInt();
}

} // namespace

class TestMonitoredFolders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void removalTouchesOnlyRecordsInsideTheExactFolder_data();
    void removalTouchesOnlyRecordsInsideTheExactFolder();
    void removalChainFollowsTheAnswers_data();
    void removalChainFollowsTheAnswers();
    void addRefusesRootCancelAndDuplicates_data();
    void addRefusesRootCancelAndDuplicates();
    void olderLoadNeverReplacesANewerList();
    void listDestroyedWhileItsLoadWaitsIsClean();

private:
    // The sink is installed once for the class; init clears it so each data row sees only its own
    // alerts.
    std::shared_ptr<OrvelleTest::AlertSink> alerts;
};

void TestMonitoredFolders::initTestCase()
{
    alerts = OrvelleTest::AlertSink::install();
    QVERIFY(CatalogueProbe::initialise());
}

void TestMonitoredFolders::init()
{
    alerts->clear();
}

void TestMonitoredFolders::removalTouchesOnlyRecordsInsideTheExactFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("kept");

    // Record paths end in '/' and the folder does not. "/music/Songs Old/" shares the prefix
    // "/music/Songs" but lies outside the folder, so only it survives.
    QTest::newRow("sibling with a longer name")
        << "/music/Songs" << QStringList{"/music/Songs Old/", "/music/Songs/", "/music/Songs/A/"}
        << QStringList{"/music/Songs Old/"};
    // In SQL LIKE patterns '%' and '_' are wildcards. "/music/50ab mix/" would match
    // "/music/50%_mix" as a pattern, so keeping it shows the folder is matched literally.
    QTest::newRow("percent and underscore are plain text")
        << "/music/50%_mix" << QStringList{"/music/50%_mix/", "/music/50%_mixes/", "/music/50ab mix/"}
        << QStringList{"/music/50%_mixes/", "/music/50ab mix/"};
    QTest::newRow("letter case names another folder")
        << "/music/demo" << QStringList{"/music/Demo/", "/music/DEMO/x/", "/music/demo/"}
        << QStringList{"/music/DEMO/x/", "/music/Demo/"};
    QTest::newRow("single quote") << "/music/it's" << QStringList{"/music/it's/", "/music/its/"}
                                  << QStringList{"/music/its/"};
}

void TestMonitoredFolders::removalTouchesOnlyRecordsInsideTheExactFolder()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, records);
    QFETCH(QStringList, kept);

    // The sibling " Old" is also a root. Removing the folder must leave only the sibling in the
    // root list.
    QVERIFY(setRootFolders({folder, folder + QStringLiteral(" Old")}));
    QVERIFY(setRecords(records));
    // The first Yes confirms removing the folder and the second confirms deleting the records
    // inside it.
    ScriptedAsker asker{{Answer::Yes, Answer::Yes}, {}};
    MonitoredFolders folders(Kind::Preferences, asker.asker(), {});
    QSignalSpy changed(&folders, &MonitoredFolders::changed);

    folders.remove(folder);
    // changed must arrive within the timeout. waitForIdle then drains any remaining queued work
    // before the tables are read.
    QVERIFY(changed.wait(TaskPump::defaultTimeoutMs));
    QVERIFY(TaskPump::waitForIdle());

    QCOMPARE(recordFolders(), kept);
    QCOMPARE(mapRowCount(), 2 * int(kept.size()));
    QCOMPARE(rootFolders(), QStringList{folder + QStringLiteral(" Old")});
    QCOMPARE(asker.asked.size(), 2);
    // The folder shows as it is stored, one quote included.
    QVERIFY(asker.asked[0].text.endsWith(folder + QLatin1Char('?')));
    // For the sibling row, 3 records minus 1 kept gives 2, so the question must begin "Do you want
    // to delete 2 project record(s) in /music/Songs".
    const int inside = int(records.size() - kept.size());
    QVERIFY(asker.asked[1].text.startsWith(QStringLiteral("Do you want to delete %1 project record(s) in %2")
                                               .arg(QString::number(inside), folder)));
    // A completed Preferences removal asks for the monitor to restart on close but not for a new
    // search.
    QVERIFY(folders.restartMonitorOnClose());
    QVERIFY(!folders.searchOnClose());
}

void TestMonitoredFolders::removalChainFollowsTheAnswers_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("folderRemoved");
    QTest::addColumn<int>("recordsKept");
    // The Remove button's states as the list reported them.
    QTest::addColumn<QList<bool>>("removeStates");

    // Both records lie inside "/music/Songs", so a Yes to the records question deletes both.
    const QStringList two{"/music/Songs/", "/music/Songs/B/"};
    // A No ends the chain after one question and keeps the folder and both records. The Remove
    // button is reported off, then on again.
    QTest::newRow("no to the first question") << int(Kind::Preferences) << two << QList<Answer>{Answer::No}
                                              << 1 << false << 2 << QList<bool>{false, true};
    QTest::newRow("no to the records question")
        << int(Kind::Preferences) << two << QList<Answer>{Answer::Yes, Answer::No} << 2 << true << 2
        << QList<bool>{false, true};
    QTest::newRow("yes to both") << int(Kind::Preferences) << two << QList<Answer>{Answer::Yes, Answer::Yes}
                                 << 2 << true << 0 << QList<bool>{false, true};
    // "/music/Other/" is outside the folder, so there are no records to offer and the second
    // question is never asked.
    QTest::newRow("no records, one question")
        << int(Kind::Preferences) << QStringList{"/music/Other/"} << QList<Answer>{Answer::Yes} << 1 << true
        << 1 << QList<bool>{false, true};
    // A Wizard list asks only whether to remove the folder, keeps every record and emits no
    // removeEnabled.
    QTest::newRow("wizard keeps every record")
        << int(Kind::Wizard) << two << QList<Answer>{Answer::Yes} << 1 << true << 2 << QList<bool>{};
    QTest::newRow("wizard, no") << int(Kind::Wizard) << two << QList<Answer>{Answer::No} << 1 << false << 2
                                << QList<bool>{};
}

void TestMonitoredFolders::removalChainFollowsTheAnswers()
{
    QFETCH(int, kind);
    QFETCH(QStringList, records);
    QFETCH(QList<Answer>, answers);
    QFETCH(int, questions);
    QFETCH(bool, folderRemoved);
    QFETCH(int, recordsKept);
    QFETCH(QList<bool>, removeStates);

    const QString folder = QStringLiteral("/music/Songs");
    QVERIFY(setRootFolders({folder}));
    QVERIFY(setRecords(records));
    ScriptedAsker asker{answers, {}};
    MonitoredFolders folders(static_cast<Kind>(kind), asker.asker(), {});
    QSignalSpy changed(&folders, &MonitoredFolders::changed);
    QSignalSpy removeEnabled(&folders, &MonitoredFolders::removeEnabled);
    QSignalSpy loaded(&folders, &MonitoredFolders::loaded);

    folders.remove(folder);
    // A signal is awaited only when a removal is expected; otherwise waitForIdle alone lets any
    // queued work finish.
    if (folderRemoved)
        QVERIFY(changed.wait(TaskPump::defaultTimeoutMs));
    QVERIFY(TaskPump::waitForIdle());

    QCOMPARE(asker.asked.size(), questions);
    QCOMPARE(rootFolders().isEmpty(), folderRemoved);
    QCOMPARE(int(recordFolders().size()), recordsKept);
    QList<bool> states;
    // The first argument of each removeEnabled emission is collected in emission order.
    for (const QList<QVariant>& arguments : removeEnabled)
        states.append(arguments.at(0).toBool());
    QCOMPARE(states, removeStates);
    // A completed removal reloads the list, without the folder.
    QCOMPARE(loaded.size(), folderRemoved ? 1 : 0);
    if (folderRemoved)
        QCOMPARE(loaded.at(0).at(0).toStringList(), QStringList());
    // The restart flag is set only by a folder actually removed from a Preferences list.
    QCOMPARE(folders.restartMonitorOnClose(), folderRemoved && kind == int(Kind::Preferences));
}

void TestMonitoredFolders::addRefusesRootCancelAndDuplicates_data()
{
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("alertTitles");
    QTest::addColumn<bool>("added");

    const QString existing = QStringLiteral("/music/Songs");
    // "/" is refused with an alert. A cancelled picker returns an empty string, which adds nothing
    // and raises no alert.
    QTest::newRow("root refused") << "/" << QStringList{existing}
                                  << QStringList{"Root monitoring is not allowed."} << false;
    QTest::newRow("cancelled picker") << QString() << QStringList{existing} << QStringList{} << false;
    // A duplicate raises no alert, only the warning that ignoreMessage below expects.
    QTest::newRow("already listed") << existing << QStringList{existing} << QStringList{} << false;
    QTest::newRow("other case is another folder")
        << "/music/songs" << QStringList{"/music/Songs", "/music/songs"} << QStringList{} << true;
    QTest::newRow("quote and placeholder stored as typed")
        << "/music/it's %2" << QStringList{"/music/Songs", "/music/it's %2"} << QStringList{} << true;
}

void TestMonitoredFolders::addRefusesRootCancelAndDuplicates()
{
    QFETCH(QString, picked);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, alertTitles);
    QFETCH(bool, added);

    QVERIFY(setRootFolders({QStringLiteral("/music/Songs")}));
    // No asker is needed. The picker lambda holds the row's path by value and returns it on each
    // call.
    MonitoredFolders folders(Kind::Preferences, {}, [picked] { return picked; });
    QSignalSpy changed(&folders, &MonitoredFolders::changed);
    // The expected warning text is matched character for character, including its single opening
    // quote.
    if (picked == QLatin1String("/music/Songs"))
        QTest::ignoreMessage(QtWarningMsg, "Root search path '/music/Songs is already being monitored.");

    folders.add();
    if (added)
        QVERIFY(changed.wait(TaskPump::defaultTimeoutMs));
    QVERIFY(TaskPump::waitForIdle());

    QStringList expected = stored;
    // rootFolders returns paths sorted, so the expected list is sorted the same way.
    expected.sort();
    QCOMPARE(rootFolders(), expected);
    // QTRY_COMPARE retries, because the alert may arrive after the table has already been read.
    QTRY_COMPARE(alerts->titles(), alertTitles);
    QCOMPARE(folders.restartMonitorOnClose(), added);
    QCOMPARE(folders.searchOnClose(), added);
}

void TestMonitoredFolders::olderLoadNeverReplacesANewerList()
{
    QVERIFY(setRootFolders({QStringLiteral("/music/A")}));
    MonitoredFolders folders(Kind::Preferences, {}, {});
    QSignalSpy loaded(&folders, &MonitoredFolders::loaded);
    // Both loads are queued before either runs: only the second may attach.
    Vorn::TaskManager::instance().pause();
    folders.load();
    folders.load();
    Vorn::TaskManager::instance().resume();
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(folders.folders(), QStringList{QStringLiteral("/music/A")});
}

void TestMonitoredFolders::listDestroyedWhileItsLoadWaitsIsClean()
{
    QVERIFY(setRootFolders({QStringLiteral("/music/A")}));
    // The load stays queued while the list is destroyed at the end of the block. The queue is then
    // resumed and drained after the list is gone; the test passes only if that drain completes.
    Vorn::TaskManager::instance().pause();
    {
        MonitoredFolders folders(Kind::Wizard, {}, {});
        folders.load();
    }
    Vorn::TaskManager::instance().resume();
    QVERIFY(TaskPump::waitForIdle());
}

ORVELLE_TEST_MAIN(TestMonitoredFolders)
#include "tst_monitoredfolders.moc"
