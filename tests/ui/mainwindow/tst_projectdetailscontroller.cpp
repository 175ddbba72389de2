/*
 * Tests the project details controller. Selecting a project loads a details snapshot through a
 * loader. Edits are saved to the catalogue database and report success or failure through signals,
 * logs and alerts. Open and reveal actions go to a fake launcher that records each call.
 * LogCapture collects log text through a process-wide Qt message handler. HoldingLoader parks each
 * load request so a test can answer requests later, in any order, to check that stale answers are
 * dropped. Before each test, init empties the tables and drops the refusing triggers that some
 * tests create to make SQLite abort updates or deletes.
 */
#include <functional>
#include <memory>

#include <QDir>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/constants.h"
#include "database/projecteditstatements.h"
#include "support/fakelauncher.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/projectdetailscontroller.h"
#include "ui/mainwindow/projectdetailsloader.h"

using namespace Vorn;
using OrvelleTest::AlertSink;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::PackageFactory;

// Lets ProjectEdit be stored in a QVariant, which the data column of editsSaveOrTellTheUser and
// the value<ProjectEdit>() reads of spied signal arguments depend on.
Q_DECLARE_METATYPE(Vorn::ProjectEdit)

namespace {

// Keeps the log lines written while it lives, the areas' debug lines too, passing them on.
class LogCapture
{
public:
    // Sets current before installing the handler so that the first message after the install is
    // already kept; the filter rule turns on debug output for the orvelle categories so debug
    // lines are captured as well.
    LogCapture()
    {
        current = this;
        previous = qInstallMessageHandler(&LogCapture::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("orvelle.*.debug=true"));
    }
    ~LogCapture()
    {
        // setFilterRules replaces the whole rule set, so an empty string removes the debug rule
        // added in the constructor; the earlier handler is then put back.
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        current = nullptr;
    }

    QStringList lines() const
    {
        // Returns a copy taken under the lock, because handle may append from whichever thread
        // wrote the log line.
        QMutexLocker locker(&mutex);
        return captured;
    }
    // Matches a case-sensitive substring in any captured line, so callers can pass a prefix such
    // as "Could not update notes: " without the rest of the message.
    bool contains(const QString& text) const { return !lines().filter(text).isEmpty(); }

private:
    // Stores only the message text, not its type or category, then forwards to the handler that
    // was installed before, so the lines still reach the normal test output; current and previous
    // are statics shared by every instance.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (current) {
            QMutexLocker locker(&current->mutex);
            current->captured.append(message);
        }
        if (previous)
            previous(type, context, message);
    }

    static inline LogCapture* current = nullptr;
    static inline QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList captured;
};

// Keeps each request until the test hands out its answer.
class HoldingLoader : public ProjectDetailsLoader
{
public:
    // Holds the callbacks of one load call so the test can answer it or fail it at any later time.
    struct Request
    {
        qint64 projectId;
        Done done;
        Failed failed;
    };

    // Never answers by itself; the index of a request is its call order, so selectProject(1) and
    // then selectProject(2) become requests 0 and 1, and refresh calls add further entries in the
    // same list.
    void load(qint64 projectId, Done done, Failed failed) override
    {
        requests.append({projectId, std::move(done), std::move(failed)});
    }

    // Builds a found snapshot for the stored project id, with the given path and the name "Project
    // <id>", and calls done synchronously, so the test can check the controller on the very next
    // line; index must be below requests.size().
    void deliver(int index, const QString& path)
    {
        ProjectDetailsSnapshot details;
        details.projectId = requests.at(index).projectId;
        details.found = true;
        details.path = path;
        details.name = QStringLiteral("Project %1").arg(details.projectId);
        requests.at(index).done(details);
    }

    // Public so tests can call a request's failed callback directly with an error message.
    QList<Request> requests;
};

// Builds an INSERT with fixed defaults (name Song, 120 BPM, 4/4, key C, 8 tracks, 44100 Hz);
// folder and file go unescaped between single quotes. The optional extra has the form
// "<columns>|<values>" with the leading commas included, so ", notes|, 'x'" adds ", notes" after
// sample_rate and ", 'x'" after 44100. The multi-argument arg fills %1 to %5 in a single pass, so
// a % inside a value is not expanded again.
QString insertProject(qint64 id, const QString& folder, const QString& file, const QString& extra = QString())
{
    return QStringLiteral("INSERT INTO projects(project_id, filepath, filename, name, bpm, "
                          "song_signature_numerator, song_signature_denominator, song_key, number_of_tracks, "
                          "sample_rate%4) VALUES(%1, '%2', '%3', 'Song', 120.0, 4, 4, 'C', 8, 44100%5)")
        .arg(QString::number(id), folder, file, extra.isEmpty() ? QString() : extra.section('|', 0, 0),
             extra.isEmpty() ? QString() : extra.section('|', 1, 1));
}

} // namespace

// QtTest runs each private slot as a test case and runs init before every one, so a test may leave
// rows, triggers and settings behind for init to remove.
class TestProjectDetailsController : public QObject
{
    Q_OBJECT

private:
    // Holds the packages built by every test for the whole run; QTemporaryDir deletes it when the
    // test object is destroyed.
    QTemporaryDir m_packages;
    // Installed once in initTestCase; init clears it before each test, so count and titles cover
    // only the current test.
    std::shared_ptr<AlertSink> m_alerts;
    // Replaced in init so each test sees only its own recorded launcher calls and the statuses it
    // set.
    std::shared_ptr<FakeLauncher> m_launcher;

    // Selects the project with the real loader and returns what filled the pane.
    static ProjectDetailsSnapshot load(ProjectDetailsController& controller, qint64 projectId)
    {
        // The spy exists before selectProject so an emission made during the call is not missed.
        // On timeout a default snapshot is returned, so the caller's comparisons fail instead of
        // reading from an empty spy.
        QSignalSpy loaded(&controller, &ProjectDetailsController::detailsLoaded);
        controller.selectProject(projectId);
        if (!loaded.wait(OrvelleTest::TaskPump::defaultTimeoutMs))
            return ProjectDetailsSnapshot();
        return loaded.first().first().value<ProjectDetailsSnapshot>();
    }

    // A healthy package whose active alternative 001 has a 4x2 preview and, if asked, "ARA Files".
    QString makePackage(const QString& name, bool ara)
    {
        // The factory calls chain, so the variant, alternative and ARA choices are all applied
        // before build writes the package.
        PackageFactory factory(m_packages.path(), name);
        factory.activeVariant(1).alternative(1);
        if (ara)
            factory.araFiles();
        const QString package = factory.build();
        // The preview is written after build into Alternatives/001, and its 4x2 size is what
        // fillShowsTheActiveAlternativeAndDetailsLine compares.
        QImage preview(4, 2, QImage::Format_RGB32);
        preview.fill(Qt::red);
        preview.save(package + QStringLiteral("/Alternatives/001/WindowImage.jpg"), "JPG");
        return package;
    }

private slots:
    void initTestCase()
    {
        // Registration lets ProjectEdit arguments of editSaved and editFailed be recorded by
        // QSignalSpy and passed through queued connections.
        qRegisterMetaType<Vorn::ProjectEdit>();
        QVERIFY(m_packages.isValid());
        // The catalogue must be initialised before any CatalogueProbe::exec or value call in the
        // tests.
        QVERIFY(CatalogueProbe::initialise());
        m_alerts = AlertSink::install();
    }

    void init()
    {
        // The triggers are dropped first: while refuse_delete exists, "DELETE FROM projects" would
        // abort and init would fail.
        for (const char* sql :
             {"DROP TRIGGER IF EXISTS refuse_update", "DROP TRIGGER IF EXISTS refuse_delete",
              "DELETE FROM projects", "DELETE FROM collections_projects_map", "DELETE FROM project_tag_map",
              "DELETE FROM possible_duplicates"})
            QVERIFY(CatalogueProbe::exec(QString::fromLatin1(sql)));
        m_alerts->clear();
        m_launcher = std::make_shared<FakeLauncher>();
        // Removes the launchARAInRosetta key that intelChoiceIsReadButOpensNatively sets, so every
        // other test starts without it.
        QSettings(settingsFilePath(), QSettings::NativeFormat).remove(QStringLiteral("launchARAInRosetta"));
    }

    // A non-empty columns value starts with ", " and is turned into an UPDATE after the insert.
    // NULL signature and key fields leave empty places in the line, giving "120 BPM - / - ".
    void fillShowsTheActiveAlternativeAndDetailsLine_data()
    {
        QTest::addColumn<bool>("ara");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("line");
        QTest::newRow("ARA project") << true << QString() << "120 BPM - 4/4 - C - ARA";
        QTest::newRow("no ARA") << false << QString() << "120 BPM - 4/4 - C";
        QTest::newRow("no key, no signature")
            << false << ", song_signature_numerator=NULL, song_signature_denominator=NULL, song_key=NULL"
            << "120 BPM - / - ";
        QTest::newRow("fractional tempo") << false << ", bpm=92.5"
                                          << "92.5 BPM - 4/4 - C";
    }

    void fillShowsTheActiveAlternativeAndDetailsLine()
    {
        QFETCH(bool, ara);
        QFETCH(QString, columns);
        QFETCH(QString, line);
        const QString package = makePackage(QStringLiteral("Song"), ara);
        // filepath gets the folder with a trailing slash and filename gets the package name; the
        // controller is expected to report the joined path, which makePackage returned.
        QVERIFY(CatalogueProbe::exec(insertProject(7, m_packages.path() + "/", "Song.logicx")));
        if (!columns.isEmpty())
            QVERIFY(CatalogueProbe::exec("UPDATE projects SET " + columns.mid(2) + " WHERE project_id=7"));

        // The one-argument constructor uses the real loader, so load() waits for the asynchronous
        // detailsLoaded signal.
        ProjectDetailsController controller(m_launcher);
        const ProjectDetailsSnapshot details = load(controller, 7);
        QCOMPARE(details.detailsLine, line);
        QCOMPARE(details.hasAra, ara);
        QCOMPARE(details.preview.size(), QSize(4, 2));
        QCOMPARE(details.path, package);
        QCOMPARE(controller.selectedProjectPath(), package);
        QVERIFY(controller.isShown());
        // Every row builds a package named "Song", so removing it keeps the next row from finding
        // files left by the previous one.
        QDir(package).removeRecursively();
    }

    void missingInformationListStillCompletesTheFill()
    {
        // The package has ARA files and a preview but no information file; the checks below expect
        // ARA and preview to come back empty while the catalogue row still fills the details line
        // and the pane.
        const QString package =
            PackageFactory(m_packages.path(), "Bare").araFiles().previewImage().noInformationFile().build();
        QVERIFY(CatalogueProbe::exec(insertProject(3, m_packages.path() + "/", "Bare.logicx")));
        ProjectDetailsController controller(m_launcher);
        const ProjectDetailsSnapshot details = load(controller, 3);
        QVERIFY(details.found);
        QCOMPARE(details.detailsLine, QStringLiteral("120 BPM - 4/4 - C"));
        QVERIFY(!details.hasAra);
        QVERIFY(details.preview.isNull());
        QVERIFY(controller.isShown());
        QCOMPARE(controller.selectedProjectPath(), package);
    }

    void laterSelectionWinsInEitherOrder_data()
    {
        QTest::addColumn<bool>("firstAnswerFirst");
        QTest::newRow("A's answer first") << true;
        QTest::newRow("B's answer first") << false;
    }

    // Both selections are outstanding before either is answered. In both answer orders exactly one
    // detailsLoaded must fire, for project 2, so an answer for an earlier selection is dropped
    // even when it arrives first.
    void laterSelectionWinsInEitherOrder()
    {
        QFETCH(bool, firstAnswerFirst);
        auto loader = std::make_shared<HoldingLoader>();
        ProjectDetailsController controller(m_launcher, loader);
        QSignalSpy loaded(&controller, &ProjectDetailsController::detailsLoaded);
        controller.selectProject(1);
        controller.selectProject(2);
        // Until the latest request is answered the controller reports loading and has no selected
        // path.
        QVERIFY(controller.isLoading());
        QCOMPARE(controller.selectedProjectPath(), QString());
        if (firstAnswerFirst) {
            loader->deliver(0, "/a/A.logicx");
            loader->deliver(1, "/a/B.logicx");
        } else {
            loader->deliver(1, "/a/B.logicx");
            loader->deliver(0, "/a/A.logicx");
        }
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().value<ProjectDetailsSnapshot>().projectId, 2);
        QCOMPARE(controller.selectedProjectPath(), QStringLiteral("/a/B.logicx"));
        QVERIFY(controller.isShown());
    }

    // A failure for request 0 arrives after request 1 has filled the pane. It must neither change
    // the selection nor clear the pane. Only a failure of the current request, request 2 for
    // project 3, resets the id to -1 and emits paneCleared once.
    void staleLoadFailureKeepsTheCurrentSelection()
    {
        auto loader = std::make_shared<HoldingLoader>();
        ProjectDetailsController controller(m_launcher, loader);
        QSignalSpy cleared(&controller, &ProjectDetailsController::paneCleared);
        controller.selectProject(1);
        controller.selectProject(2);
        loader->deliver(1, "/a/B.logicx");
        loader->requests.at(0).failed(QStringLiteral("no such table"));
        QCOMPARE(controller.selectedProjectId(), 2);
        QVERIFY(controller.isShown());
        QCOMPARE(cleared.size(), 0);

        controller.selectProject(3);
        loader->requests.at(2).failed(QStringLiteral("no such table"));
        QCOMPARE(controller.selectedProjectId(), -1);
        QCOMPARE(cleared.size(), 1);
    }

    // Open right after a click used to be dropped; it must not reach the previous package either.
    void openWhileLoadingOpensTheNewPackageOnceItsDetailsArrive()
    {
        auto loader = std::make_shared<HoldingLoader>();
        ProjectDetailsController controller(m_launcher, loader);
        const QString first = PackageFactory(m_packages.path(), "First").build();
        const QString second = PackageFactory(m_packages.path(), "Second").build();
        controller.selectProject(1);
        loader->deliver(0, first);
        QCOMPARE(controller.selectedProjectPath(), first);

        controller.selectProject(2);
        controller.openSelectedProject();
        // The open is held back: launching now would reach the first package, whose path the
        // controller no longer reports.
        QVERIFY(m_launcher->calls().isEmpty());
        QVERIFY(!controller.isShown());
        loader->deliver(1, second);
        QCOMPARE(m_launcher->calls().size(), 1);
        QCOMPARE(m_launcher->calls().first().kind, FakeLauncher::Kind::OPEN);
        QCOMPARE(m_launcher->calls().first().path, second);

        // Asked for, then another selection: nothing opens.
        controller.selectProject(1);
        controller.openSelectedProject();
        controller.selectProject(2);
        loader->deliver(2, first);
        loader->deliver(3, second);
        QCOMPARE(m_launcher->calls().size(), 1);
    }

    // Refreshes go through the loader as requests 1, 2 and 3. An answer with the same path emits
    // nothing. A changed path emits detailsRefreshed once and updates the selected path, while
    // detailsLoaded stays at the single emission from the first selection.
    void refreshTellsOnlyAChangedRecord()
    {
        auto loader = std::make_shared<HoldingLoader>();
        ProjectDetailsController controller(m_launcher, loader);
        QSignalSpy refreshed(&controller, &ProjectDetailsController::detailsRefreshed);
        QSignalSpy loaded(&controller, &ProjectDetailsController::detailsLoaded);
        controller.selectProject(1);
        loader->deliver(0, QStringLiteral("/music/Old.logicx"));

        controller.refresh();
        loader->deliver(1, QStringLiteral("/music/Old.logicx"));
        QCOMPARE(refreshed.size(), 0);
        controller.refresh();
        loader->deliver(2, QStringLiteral("/music/New.logicx"));
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(controller.selectedProjectPath(), QStringLiteral("/music/New.logicx"));
        QVERIFY(controller.isShown());
        QCOMPARE(loaded.size(), 1);

        // A refresh answered after another selection is dropped.
        controller.refresh();
        controller.selectProject(2);
        loader->deliver(3, QStringLiteral("/music/New.logicx"));
        QCOMPARE(refreshed.size(), 1);
        // The path is empty because request 4, for project 2, is still unanswered, and the dropped
        // refresh answer for project 1 did not fill the pane.
        QVERIFY(controller.selectedProjectPath().isEmpty());
    }

    // Each stored string pins the exact text the statement builder writes for that percent,
    // including long decimal expansions for values such as 29; 0 and 100 are written as "0" and
    // "1".
    void progressRoundTripsEveryWholePercent_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("stored");
        QTest::newRow("0") << 0 << "0";
        QTest::newRow("29") << 29 << "0.28999999165534973";
        QTest::newRow("33") << 33 << "0.33000001311302185";
        QTest::newRow("53") << 53 << "0.5299999713897705";
        QTest::newRow("57") << 57 << "0.5699999928474426";
        QTest::newRow("58") << 58 << "0.5799999833106995";
        QTest::newRow("59") << 59 << "0.5899999737739563";
        QTest::newRow("100") << 100 << "1";
    }

    void progressRoundTripsEveryWholePercent()
    {
        QFETCH(int, percent);
        QFETCH(QString, stored);
        // The third argument sets the completed column: "1" only in the 100 row, "0" in every
        // other row.
        QCOMPARE(Vorn::ProjectEditStatements::progress(4, percent, percent == 100),
                 QStringLiteral("UPDATE projects SET progress=%1, completed=%2 WHERE project_id=4")
                     .arg(stored, percent == 100 ? "1" : "0"));

        PackageFactory(m_packages.path(), "Progress").build();
        QVERIFY(CatalogueProbe::exec(insertProject(4, m_packages.path() + "/", "Progress.logicx")));
        ProjectDetailsController controller(m_launcher);
        // A freshly inserted row has no progress, so the snapshot must hold no value rather than
        // 0.
        QCOMPARE(load(controller, 4).progressPercent, std::nullopt);
        // Save, read back, save what was read: the value never walks.
        for (int round = 0; round < 3; ++round) {
            QSignalSpy saved(&controller, &ProjectDetailsController::editSaved);
            controller.saveProgress(4, percent, false);
            QVERIFY(saved.wait());
            QCOMPARE(load(controller, 4).progressPercent, percent);
        }
    }

    // The rows hold HTML markup, SQL quote characters, QString::arg placeholders and a newline;
    // each must come back unchanged from the table and from the snapshot.
    void notesAreStoredAndShownAsTyped_data()
    {
        QTest::addColumn<QString>("notes");
        QTest::newRow("markup") << "<b>x</b>";
        QTest::newRow("doubled quote") << "a''b";
        QTest::newRow("quote") << "it's";
        QTest::newRow("placeholders") << "%2 then %1";
        QTest::newRow("lines") << "one\ntwo";
    }

    void notesAreStoredAndShownAsTyped()
    {
        QFETCH(QString, notes);
        PackageFactory(m_packages.path(), "Notes").build();
        QVERIFY(CatalogueProbe::exec(insertProject(5, m_packages.path() + "/", "Notes.logicx")));
        ProjectDetailsController controller(m_launcher);
        load(controller, 5);
        QSignalSpy saved(&controller, &ProjectDetailsController::editSaved);
        controller.saveNotes(5, notes);
        QVERIFY(saved.wait());
        // The raw column is read directly, so storage is checked independently of what the loader
        // shows.
        QCOMPARE(CatalogueProbe::value("SELECT notes FROM projects WHERE project_id=5").toString(), notes);
        QCOMPARE(load(controller, 5).notes, notes);
    }

    // Each edit kind gives two rows, named like "star_rating saved" and "star_rating fails". Only
    // the fails rows carry a log line and an alert title, and the test uses that to choose the
    // case. PROGRESS is saved as 50 percent and expected in the column as 0.5. DELETE_RECORD
    // expects an empty QVariant when project_id is read after a successful delete.
    void editsSaveOrTellTheUser_data()
    {
        QTest::addColumn<ProjectEdit>("kind");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("alertTitle");
        const struct
        {
            ProjectEdit kind;
            const char* column;
            QVariant value;
            const char* log;
            const char* alert;
        } rows[] = {
            {ProjectEdit::STAR_RATING, "star_rating", 4, "Error updating project star rating!",
             "Could not save star rating"},
            {ProjectEdit::PROGRESS, "progress", 0.5, "Error updating project progress!",
             "Could not update progress bar"},
            {ProjectEdit::ARRANGEMENT_STATUS, "arrangement_status", 3,
             "Error updating project arrangement status!", "Could not save arrangement status"},
            {ProjectEdit::LYRICS_STATUS, "lyrics_status", 3, "Error updating project lyrics status!",
             "Could not save lyrics status"},
            {ProjectEdit::RECORDING_STATUS, "recording_status", 3, "Error updating project recording status!",
             "Could not save recording status"},
            {ProjectEdit::MIX_MASTER_STATUS, "mix_master_status", 3,
             "Error updating project mix/master status!", "Could not save mix/master status"},
            {ProjectEdit::NOTES, "notes", QStringLiteral("n'1"),
             "Could not update notes: ", "Could not save notes"},
            {ProjectEdit::IGNORE, "ignored", 1, "Could not update project's ignored field. ",
             "Could not save ignored state"},
            {ProjectEdit::DELETE_RECORD, "project_id", QVariant(),
             "Could not delete project record for project_id: 9", "Could not delete project record"},
        };
        for (const auto& row : rows) {
            for (bool fail : {false, true}) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(row.column, fail ? "fails" : "saved")))
                    << row.kind << QString::fromLatin1(row.column) << row.value
                    << (fail ? QString::fromLatin1(row.log) : QString())
                    << (fail ? QString::fromLatin1(row.alert) : QString());
            }
        }
    }

    void editsSaveOrTellTheUser()
    {
        QFETCH(ProjectEdit, kind);
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QFETCH(QString, logLine);
        QFETCH(QString, alertTitle);
        // A saved row carries an empty log line, so a non-empty log line marks a fails row.
        const bool fail = !logLine.isEmpty();
        QVERIFY(CatalogueProbe::exec(insertProject(9, "/nowhere/", "Edit.logicx")));
        if (fail) {
            // Both triggers abort with the text "refused by test", which the fails rows then
            // expect to see in the captured log.
            QVERIFY(CatalogueProbe::exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON projects "
                                         "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
            QVERIFY(CatalogueProbe::exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON projects "
                                         "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
        }
        // Read before the edit so a refused edit can be checked to leave the column unchanged.
        const QVariant before =
            CatalogueProbe::value("SELECT " + column + " FROM projects WHERE project_id=9");

        // Created before the controller, so every message from the edit is kept until the capture
        // is destroyed at the end of the test.
        LogCapture log;
        ProjectDetailsController controller(m_launcher);
        QSignalSpy saved(&controller, &ProjectDetailsController::editSaved);
        QSignalSpy failed(&controller, &ProjectDetailsController::editFailed);
        switch (kind) {
        case ProjectEdit::STAR_RATING:
            controller.saveStarRating(9, value.toInt());
            break;
        case ProjectEdit::PROGRESS:
            controller.saveProgress(9, 50, false);
            break;
        case ProjectEdit::NOTES:
            controller.saveNotes(9, value.toString());
            break;
        case ProjectEdit::IGNORE:
            controller.saveIgnored(9, true);
            break;
        case ProjectEdit::DELETE_RECORD:
            controller.deleteRecord(9);
            break;
        default:
            // The four status kinds, arrangement, lyrics, recording and mix/master, share
            // saveStatus, which takes the row's value as a long long.
            controller.saveStatus(9, kind, value.toLongLong());
        }
        // Exactly one of editSaved and editFailed must fire. waitForIdle then lets the work that
        // follows the signal, such as logging and alerts, finish before the database and the log
        // are checked.
        QTRY_COMPARE_WITH_TIMEOUT(saved.size() + failed.size(), 1, OrvelleTest::TaskPump::defaultTimeoutMs);
        QVERIFY(OrvelleTest::TaskPump::waitForIdle());
        const QVariant after =
            CatalogueProbe::value("SELECT " + column + " FROM projects WHERE project_id=9");
        if (fail) {
            // editFailed carries the edit kind first and the project id second.
            QCOMPARE(failed.first().at(0).value<ProjectEdit>(), kind);
            QCOMPARE(failed.first().at(1).toLongLong(), 9);
            QCOMPARE(after, before);
            QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
            QVERIFY2(log.contains("refused by test"), qPrintable(log.lines().join('\n')));
            // QTRY is used because the alert may be raised after editFailed has already fired.
            QTRY_COMPARE(m_alerts->titles(), QStringList{alertTitle});
        } else {
            QCOMPARE(saved.first().at(0).value<ProjectEdit>(), kind);
            QCOMPARE(after, value);
            QCOMPARE(m_alerts->count(), 0);
        }
    }

    // Three quick failing note saves give three editFailed signals but only one alert. Once that
    // alert has been counted, a fourth failure gives a second alert.
    void burstOfFailingNotesGivesOneAlert()
    {
        QVERIFY(CatalogueProbe::exec(insertProject(9, "/nowhere/", "Edit.logicx")));
        QVERIFY(CatalogueProbe::exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON projects "
                                     "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
        ProjectDetailsController controller(m_launcher);
        QSignalSpy failed(&controller, &ProjectDetailsController::editFailed);
        for (const char* text : {"a", "ab", "abc"})
            controller.saveNotes(9, QString::fromLatin1(text));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 3, OrvelleTest::TaskPump::defaultTimeoutMs);
        QTRY_COMPARE(m_alerts->count(), 1);

        // A later failure, after the burst was answered, is told again.
        controller.saveNotes(9, QStringLiteral("abcd"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 4, OrvelleTest::TaskPump::defaultTimeoutMs);
        QTRY_COMPARE(m_alerts->count(), 2);
    }

    void deletedRecordLeavesNothingForTheNextRecord()
    {
        // Records 12 and 11 each have collection and tag rows, and the two duplicate rows each
        // name both ids, so deleting 12 must leave no duplicate rows while keeping 11's collection
        // and tag rows.
        QVERIFY(CatalogueProbe::exec(insertProject(12, "/nowhere/", "Gone.logicx")));
        QVERIFY(CatalogueProbe::exec(insertProject(11, "/nowhere/", "Other.logicx")));
        QVERIFY(CatalogueProbe::exec("INSERT INTO collections_projects_map VALUES(1, 12), (2, 11)"));
        QVERIFY(CatalogueProbe::exec("INSERT INTO project_tag_map VALUES(12, 5), (11, 6)"));
        QVERIFY(CatalogueProbe::exec("INSERT INTO possible_duplicates VALUES(12, 11, 'x'), (11, 12, 'y')"));

        LogCapture log;
        auto loader = std::make_shared<HoldingLoader>();
        ProjectDetailsController controller(m_launcher, loader);
        QSignalSpy saved(&controller, &ProjectDetailsController::editSaved);
        controller.deleteRecord(12);
        // With HoldingLoader this selection is never answered; the delete must still complete and
        // emit editSaved even though the selection has changed.
        controller.selectProject(11); // the selection moves on before the answer
        QVERIFY(saved.wait());
        QVERIFY(log.contains(QStringLiteral("Deleted record for project_id: 12")));

        // The insert has no id. With 11 as the highest remaining id it is expected to get 12
        // again, and the counts that follow show the new record inherits no collection, tag or
        // duplicate rows.
        QVERIFY(CatalogueProbe::exec(
            "INSERT INTO projects(filepath, filename, bpm, number_of_tracks, sample_rate) "
            "VALUES('/nowhere/', 'New.logicx', 90, 1, 44100)"));
        QCOMPARE(
            CatalogueProbe::value("SELECT project_id FROM projects WHERE filename='New.logicx'").toLongLong(),
            12);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM collections_projects_map WHERE project_id=12")
                     .toInt(),
                 0);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM project_tag_map WHERE project_id=12").toInt(),
                 0);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM possible_duplicates").toInt(), 0);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM collections_projects_map").toInt(), 1);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM project_tag_map").toInt(), 1);
    }

    // The four statements used to run one by one: a refused last one left the record unfiled.
    void refusedDeleteKeepsTheRecordFiled()
    {
        QVERIFY(CatalogueProbe::exec(insertProject(12, "/nowhere/", "Kept.logicx")));
        QVERIFY(CatalogueProbe::exec("INSERT INTO collections_projects_map VALUES(1, 12)"));
        QVERIFY(CatalogueProbe::exec("INSERT INTO project_tag_map VALUES(12, 5)"));
        QVERIFY(CatalogueProbe::exec("INSERT INTO possible_duplicates VALUES(12, 11, 'x')"));
        // Only the delete from projects is refused. Every related row surviving shows that the
        // statements take effect together or not at all.
        QVERIFY(CatalogueProbe::exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON projects "
                                     "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));

        ProjectDetailsController controller(m_launcher);
        QSignalSpy failed(&controller, &ProjectDetailsController::editFailed);
        controller.deleteRecord(12);
        QVERIFY(failed.wait());
        QVERIFY(OrvelleTest::TaskPump::waitForIdle());
        for (const char* table : {"projects", "collections_projects_map", "project_tag_map"})
            QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE project_id=12")
                                               .arg(QString::fromLatin1(table)))
                         .toInt(),
                     1);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM possible_duplicates").toInt(), 1);
        QTRY_COMPARE(m_alerts->titles(), QStringList{QStringLiteral("Could not delete project record")});
    }

    // Only the first row names an existing package, a directory ending in .logicx whose name holds
    // $ and quotes to check that the path reaches the launcher intact. An empty relativePath row
    // uses the relative path "Real.logicx".
    void onlyExistingPackagesReachTheDesktop_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<bool>("opened");
        QTest::newRow("package") << "Real $x \"q\".logicx" << true;
        QTest::newRow("moved away") << "Missing.logicx" << false;
        QTest::newRow("a folder that is no package") << "Folder" << false;
        QTest::newRow("a file named like a package") << "File.logicx" << false;
        QTest::newRow("relative path") << "" << false;
    }

    void onlyExistingPackagesReachTheDesktop()
    {
        QFETCH(QString, relativePath);
        QFETCH(bool, opened);
        // Creates the directories and the plain file that the rows point at; "Missing.logicx" is
        // never created.
        QDir(m_packages.path()).mkpath(QStringLiteral("Real $x \"q\".logicx"));
        QDir(m_packages.path()).mkpath(QStringLiteral("Folder"));
        PackageFactory::writeFile(m_packages.filePath(QStringLiteral("File.logicx")), "x");
        const QString path =
            relativePath.isEmpty() ? QStringLiteral("Real.logicx") : m_packages.filePath(relativePath);

        auto loader = std::make_shared<HoldingLoader>();
        ProjectDetailsController controller(m_launcher, loader);
        controller.selectProject(1);
        loader->deliver(0, path);
        controller.openSelectedProject();
        controller.showSelectedInFileManager();
        controller.showSelectedPackageContents();

        if (opened) {
            const QList<FakeLauncher::Call> calls = m_launcher->calls();
            QCOMPARE(calls.size(), 3);
            QCOMPARE(calls.at(0).kind, FakeLauncher::Kind::OPEN);
            QCOMPARE(calls.at(0).path, path);
            QCOMPARE(calls.at(1).kind, FakeLauncher::Kind::REVEAL);
            QCOMPARE(calls.at(1).path, path);
            // Showing package contents targets the package's Alternatives folder; the kind of this
            // third call is not checked.
            QCOMPARE(calls.at(2).path, path + QStringLiteral("/Alternatives/"));
            // Lets the task pump run before the count is checked, so an alert raised late would
            // still be counted.
            QVERIFY(OrvelleTest::TaskPump::waitUntil([] { return true; }));
            QCOMPARE(m_alerts->count(), 0);
        } else {
            QVERIFY(m_launcher->calls().isEmpty());
            // Each of the three actions raises its own warning. The open title here ends in "!",
            // unlike the title for a refused launch in refusedLaunchShowsTheErrorCode.
            QTRY_COMPARE(m_alerts->titles(), (QStringList{"Could not open selected project!",
                                                          "Could not show in the file manager",
                                                          "Could not show package contents"}));
            for (const auto& alert : m_alerts->alerts()) {
                QVERIFY2(alert.details.contains(QStringLiteral("Project wasn't found")),
                         qPrintable(alert.details));
                QCOMPARE(alert.type, QtWarningMsg);
            }
        }
    }

    void refusedLaunchShowsTheErrorCode()
    {
        const QString package = PackageFactory(m_packages.path(), "Refused").build();
        // The launcher reports status 256 for open and -1 for reveal, and each status is expected
        // in the alert details as "Error code: <status>", in call order.
        m_launcher->setOpenStatus(256);
        m_launcher->setRevealStatus(-1);
        auto loader = std::make_shared<HoldingLoader>();
        ProjectDetailsController controller(m_launcher, loader);
        controller.selectProject(1);
        loader->deliver(0, package);
        controller.openSelectedProject();
        controller.showSelectedInFileManager();
        QTRY_COMPARE(m_alerts->titles(),
                     (QStringList{"Could not open selected project", "Could not show in the file manager"}));
        QVERIFY(m_alerts->alerts().at(0).details.contains(QStringLiteral("Error code: 256")));
        QVERIFY(m_alerts->alerts().at(1).details.contains(QStringLiteral("Error code: -1")));
    }

    void projectNothingOpensIsOfferedToTheFileManager_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("revealed");
        // Answers are stored as int because the data column is declared as int; the test casts
        // them back with Question::Answer(answer).
        QTest::newRow("show it") << int(Question::Answer::Yes) << true;
        QTest::newRow("cancel") << int(Question::Answer::No) << false;
    }

    // Where no application handles a ".logicx" folder the user hears that plainly, not "Error code: 512".
    void projectNothingOpensIsOfferedToTheFileManager()
    {
        QFETCH(int, answer);
        QFETCH(bool, revealed);
        const QString package = PackageFactory(m_packages.path(), "Nowhere").build();
        // The NO_HANDLER outcome must lead to a question instead of an alert with the 512 code.
        // Yes adds a reveal of the same package as the second launcher call. No leaves only the
        // open call. Neither answer raises an alert.
        m_launcher->setOpenResult({Vorn::Launcher::Outcome::NO_HANDLER, 512});
        auto loader = std::make_shared<HoldingLoader>();
        ProjectDetailsController controller(m_launcher, loader);
        QList<Question> asked;
        // The asker replaces the dialog: it records each question and returns the row's answer at
        // once.
        controller.setAsker([&asked, answer](const Question& question) {
            asked.append(question);
            return Question::Answer(answer);
        });
        controller.selectProject(1);
        loader->deliver(0, package);
        controller.openSelectedProject();

        QTRY_COMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).text, QStringLiteral("No application on this system opens this project."));
        QCOMPARE(asked.at(0).yesText, QStringLiteral("Show in File Manager"));
        if (revealed) {
            QTRY_COMPARE(m_launcher->calls().size(), 2);
            QCOMPARE(m_launcher->calls().at(1).kind, FakeLauncher::Kind::REVEAL);
            QCOMPARE(m_launcher->calls().at(1).path, package);
        }
        QVERIFY(OrvelleTest::TaskPump::waitUntil([] { return true; }));
        QCOMPARE(m_launcher->calls().size(), revealed ? 2 : 1);
        QCOMPARE(m_alerts->count(), 0);
    }

    void missingFileManagerIsSaidPlainly()
    {
        const QString package = PackageFactory(m_packages.path(), "Unshown").build();
        // For reveal, the NO_HANDLER outcome still raises an alert, but its details must carry the
        // plain sentence instead of the -1 code.
        m_launcher->setRevealResult({Vorn::Launcher::Outcome::NO_HANDLER, -1});
        auto loader = std::make_shared<HoldingLoader>();
        ProjectDetailsController controller(m_launcher, loader);
        controller.selectProject(1);
        loader->deliver(0, package);
        controller.showSelectedInFileManager();
        QTRY_COMPARE(m_alerts->titles(), QStringList{"Could not show in the file manager"});
        QVERIFY2(m_alerts->alerts().at(0).details.contains(
                     QStringLiteral("No file manager on this system can show it.")),
                 qPrintable(m_alerts->alerts().at(0).details));
    }

    void intelChoiceIsReadButOpensNatively()
    {
        // Sets the setting that init removes again before the next test.
        QSettings(settingsFilePath(), QSettings::NativeFormat)
            .setValue(QStringLiteral("launchARAInRosetta"), true);
        const QString package = makePackage(QStringLiteral("Intel"), true);
        QVERIFY(CatalogueProbe::exec(insertProject(8, m_packages.path() + "/", "Intel.logicx")));
        ProjectDetailsController controller(m_launcher);
        // Uses the real loader, and the package is built with ARA files, so hasAra is true before
        // open is asked for.
        QVERIFY(load(controller, 8).hasAra);
        // Created after the load, so only messages from the open are checked; the launcher must
        // get the package path itself, once, and the log must name the setting.
        LogCapture log;
        controller.openSelectedProject();
        QCOMPARE(m_launcher->calls().size(), 1);
        QCOMPARE(m_launcher->calls().first().path, package);
        QVERIFY(log.contains(QStringLiteral("launchARAInRosetta")));
    }
};

// The test class is declared in this .cpp file, so its moc output is included at the end of the
// file.
ORVELLE_TEST_MAIN(TestProjectDetailsController)
#include "tst_projectdetailscontroller.moc"
