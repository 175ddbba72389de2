/*
 * Tests the project details pane against a real catalogue database. Each test gets a fresh widget
 * tree shaped like the window's form, a controller fed by a loader that holds requests, and a pane
 * built over both. Tests select projects, deliver snapshots by hand, drive the widgets, then read
 * the projects table directly to see what was saved. Confirmation questions all go through
 * m_answer, which tests replace to decline or to change the selection while a question is open.
 * init must build the controller and widgets before the pane, and cleanup waits for pending work
 * before tearing anything down.
 */
#include <memory>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include "support/fakelauncher.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/projectdetailscontroller.h"
#include "ui/mainwindow/projectdetailsloader.h"
#include "ui/mainwindow/projectdetailspane.h"
#include "ui/widgets/elidedlabel.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;

namespace {

// Stands in for the star editor: a value and the signal the pane listens to.
class StarWidget : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    // Read by the pane's stars service and written by setStars; tests set it before emitting
    // editingFinished so the save picks up the new rating.
    int value = 0;

signals:
    void editingFinished();
};

// A loader that never answers by itself: it records each request's project id and Done callback so
// the test decides when details arrive, and it drops the Failed callback.
class HoldingLoader : public ProjectDetailsLoader
{
public:
    // Only appends, so the selected project stays in its loading state until deliver is called.
    void load(qint64 projectId, Done done, Failed) override { requests.append({projectId, std::move(done)}); }

    void deliver(const ProjectDetailsSnapshot& details)
    {
        // Searches newest first, so when an id was requested several times only the latest request
        // is answered. Entries are never removed: after show(1) three times the list holds three
        // id-1 entries, and the third deliver answers index 2. An id with no request does nothing.
        for (int index = requests.size() - 1; index >= 0; --index) {
            if (requests.at(index).first == details.projectId) {
                requests.at(index).second(details);
                return;
            }
        }
    }

    QList<QPair<qint64, Done>> requests;
};

// Builds a found snapshot whose path and name follow the id, e.g. id 2 gives "/nowhere/P2.logicx"
// and "Project 2". Progress starts at 10, and each status id of 1 matches the first combo row.
ProjectDetailsSnapshot snapshot(qint64 id)
{
    ProjectDetailsSnapshot details;
    details.projectId = id;
    details.found = true;
    details.path = QStringLiteral("/nowhere/P%1.logicx").arg(id);
    details.name = QStringLiteral("Project %1").arg(id);
    details.progressPercent = 10;
    details.statusIds = {1, 1, 1, 1};
    return details;
}

// The pane's widgets under the names the window's form gives them.
struct PaneWidgets
{
    // Owns every widget below through the layout or through frame parenting, so resetting the
    // struct deletes them all.
    QWidget root;
    ElidedLabel* name = nullptr;
    ElidedLabel* details = nullptr;
    QLabel* progressLabel = nullptr;
    QSlider* slider = nullptr;
    QList<QComboBox*> combos;
    QTextEdit* notes = nullptr;
    StarWidget* stars = nullptr;

    PaneWidgets()
    {
        auto* layout = new QVBoxLayout(&root);
        auto add = [&](QWidget* widget, const char* objectName) {
            widget->setObjectName(QString::fromLatin1(objectName));
            layout->addWidget(widget);
            return widget;
        };
        name = static_cast<ElidedLabel*>(add(new ElidedLabel, "projectNameLabel"));
        details = static_cast<ElidedLabel*>(add(new ElidedLabel, "projectDetailsLabel"));
        auto* statusFrame = add(new QFrame, "projectStatusFrame");
        // The progress label, slider and combos are children of the status frame rather than
        // layout items, so hiding the frame hides them too.
        progressLabel = new QLabel(statusFrame);
        progressLabel->setObjectName(QStringLiteral("projectProgressLabel"));
        slider = new QSlider(Qt::Horizontal, statusFrame);
        slider->setObjectName(QStringLiteral("projectProgressSlider"));
        // A 0 to 100 range makes slider values percentages; with QSlider's default steps a Right
        // key moves 10 to 11 and a page step moves 10 to 20.
        slider->setRange(0, 100);
        for (const char* comboName :
             {"arrangementCombo", "lyricsCombo", "recordingCombo", "mixMasterCombo"}) {
            auto* combo = new QComboBox(statusFrame);
            combo->setObjectName(QString::fromLatin1(comboName));
            combo->addItem(QStringLiteral("None"), 1);
            combo->addItem(QStringLiteral("Started"), 2);
            // This row has no data, so it has no status id; statusComboSavesTheIdOfItsRow picks it
            // to check that nothing is saved.
            combo->addItem(QStringLiteral("Broken"));
            combos.append(combo);
        }
        auto* notesFrame = add(new QFrame, "notesFrame");
        notes = new QTextEdit(notesFrame);
        notes->setObjectName(QStringLiteral("notesEdit"));
        stars = static_cast<StarWidget*>(add(new StarWidget, "projectStarEditWidget"));
        add(new QPushButton, "openProjectButton_2");
        add(new QPushButton, "releaseButton");
    }
};

} // namespace

class TestProjectDetailsPane : public QObject
{
    Q_OBJECT

private:
    // Created once with the test object and shared by every test, unlike the loader and
    // controller, which init rebuilds.
    std::shared_ptr<Vorn::FakeLauncher> m_launcher = std::make_shared<Vorn::FakeLauncher>();
    std::shared_ptr<HoldingLoader> m_loader;
    std::unique_ptr<ProjectDetailsController> m_controller;
    std::unique_ptr<PaneWidgets> m_widgets;
    std::unique_ptr<ProjectDetailsPane> m_pane;
    std::function<bool()> m_answer;
    std::shared_ptr<OrvelleTest::AlertSink> m_alerts;

    // Selecting and delivering at once stands in for a load that finishes straight away.
    void show(qint64 id, const ProjectDetailsSnapshot& details)
    {
        m_controller->selectProject(id);
        m_loader->deliver(details);
    }

    // Reads one column of one projects row straight from the database, bypassing the pane. The
    // delete test expects an invalid value once the row is gone.
    static QVariant column(const QString& name, qint64 id)
    {
        return CatalogueProbe::value(
            QStringLiteral("SELECT %1 FROM projects WHERE project_id=%2").arg(name, QString::number(id)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(CatalogueProbe::initialise());
        m_alerts = OrvelleTest::AlertSink::install();
    }

    void init()
    {
        // Drops the trigger in case a failed run of failedSaveLeavesTheValueToSaveAgain left it in
        // place, since it would make every update fail.
        QVERIFY(CatalogueProbe::exec("DROP TRIGGER IF EXISTS refuse_update"));
        QVERIFY(CatalogueProbe::exec("DELETE FROM projects"));
        // Rows 1 and 2 both start with notes 'old', so a save that hits the wrong project shows
        // up.
        for (int id : {1, 2})
            QVERIFY(CatalogueProbe::exec(
                QStringLiteral(
                    "INSERT INTO projects(project_id, filepath, filename, bpm, number_of_tracks, "
                    "sample_rate, notes) VALUES(%1, '/nowhere/', 'P%1.logicx', 120, 8, 44100, 'old')")
                    .arg(id)));
        m_alerts->clear();
        m_loader = std::make_shared<HoldingLoader>();
        m_controller = std::make_unique<ProjectDetailsController>(m_launcher, m_loader);
        m_widgets = std::make_unique<PaneWidgets>();
        // By default every question is answered yes; individual tests replace this lambda.
        m_answer = [] { return true; };
        ProjectDetailsPane::Services services;
        services.stars = [this] { return m_widgets->stars->value; };
        services.setStars = [this](int stars) { m_widgets->stars->value = stars; };
        services.confirmCompleted = [this] { return m_answer(); };
        services.confirmIgnore = [this] { return m_answer(); };
        services.confirmDelete = [this] { return m_answer(); };
        // Built last because it takes the root widget and the controller, which must already
        // exist.
        m_pane = std::make_unique<ProjectDetailsPane>(&m_widgets->root, m_controller.get(), services);
    }

    void cleanup()
    {
        // Pending saves finish before the pane goes, and the pane is reset before the widgets and
        // controller it refers to.
        QVERIFY(TaskPump::waitForIdle());
        m_pane.reset();
        m_widgets.reset();
        m_controller.reset();
    }

    void recordTextShowsAsTyped()
    {
        ProjectDetailsSnapshot details = snapshot(1);
        // Markup in the name, details and notes checks that text is shown as typed and not
        // rendered.
        details.name = QStringLiteral("<b>x</b>");
        details.detailsLine = QStringLiteral("<i>120</i> BPM - / - ");
        details.notes = QStringLiteral("a''b <b>bold</b>");
        QSignalSpy saved(m_controller.get(), &ProjectDetailsController::editSaved);
        show(1, details);
        QCOMPARE(m_widgets->name->text(), details.name);
        QCOMPARE(m_widgets->name->textFormat(), Qt::PlainText);
        QCOMPARE(m_widgets->details->textFormat(), Qt::PlainText);
        QCOMPARE(m_widgets->notes->toPlainText(), details.notes);
        QCOMPARE(m_widgets->progressLabel->text(), QStringLiteral("Progress: 10%"));

        // Filling saved nothing; the first keystroke keeps the text as it was shown.
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(saved.size(), 0);
        // Ctrl+End puts the cursor at the end, so the typed character is appended to the shown
        // notes.
        QTest::keyClick(m_widgets->notes, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(m_widgets->notes, QStringLiteral("!"));
        QVERIFY(saved.wait());
        QCOMPARE(column("notes", 1).toString(), details.notes + QLatin1Char('!'));
    }

    void editorsSaveNothingWhileAProjectLoads()
    {
        show(1, snapshot(1));
        QSignalSpy saved(m_controller.get(), &ProjectDetailsController::editSaved);
        // The holding loader never answers this request, so the pane stays loading and its editors
        // must stay disabled.
        m_controller->selectProject(2); // its details have not arrived
        QVERIFY(!m_widgets->slider->isEnabled());
        QVERIFY(!m_widgets->notes->isEnabled());
        QVERIFY(!m_widgets->combos.first()->isEnabled());
        // Setting values by code while the editors are disabled must still save nothing to either
        // project.
        m_widgets->notes->setPlainText(QStringLiteral("typed into the old project"));
        m_widgets->slider->setValue(80);
        m_widgets->combos.first()->setCurrentIndex(1);
        emit m_widgets->stars->editingFinished();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(saved.size(), 0);
        QCOMPARE(column("notes", 1).toString(), QStringLiteral("old"));
        QCOMPARE(column("notes", 2).toString(), QStringLiteral("old"));
    }

    void refilledPaneSavesEachEditOnce()
    {
        // Three fills of the same project must not stack connections; the single star edit has to
        // produce exactly one save.
        show(1, snapshot(1));
        show(1, snapshot(1));
        show(1, snapshot(1));
        QSignalSpy saved(m_controller.get(), &ProjectDetailsController::editSaved);
        m_widgets->stars->value = 4;
        emit m_widgets->stars->editingFinished();
        QVERIFY(saved.wait());
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(saved.size(), 1);
        QCOMPARE(column("star_rating", 1).toInt(), 4);
    }

    void sliderSavesEveryWayItMoves_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expected");
        // Key: one single step, 10 to 11. Page: one page step, 10 to 20. Drag: the value at 30
        // while the slider is held is not saved; only 45 is saved on release. The stored column
        // holds a fraction, so the check converts it back with percentFromFraction.
        QTest::newRow("key") << "key" << 11;
        QTest::newRow("page click") << "page" << 20;
        QTest::newRow("drag, saved on release") << "drag" << 45;
    }

    void sliderSavesEveryWayItMoves()
    {
        QFETCH(QString, how);
        QFETCH(int, expected);
        show(1, snapshot(1));
        QSignalSpy saved(m_controller.get(), &ProjectDetailsController::editSaved);
        if (how == QLatin1String("key")) {
            QTest::keyClick(m_widgets->slider, Qt::Key_Right);
        } else if (how == QLatin1String("page")) {
            m_widgets->slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        } else {
            m_widgets->slider->setSliderDown(true);
            m_widgets->slider->setValue(30);
            m_widgets->slider->setValue(45);
            m_widgets->slider->setSliderDown(false);
        }
        QVERIFY(saved.wait());
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(saved.size(), 1);
        QCOMPARE(Vorn::ProjectEditStatements::percentFromFraction(column("progress", 1).toDouble()),
                 expected);
        // The label must follow the saved value, e.g. "Progress: 20%" after a page step.
        QCOMPARE(m_widgets->progressLabel->text(), QStringLiteral("Progress: %1%").arg(expected));
    }

    void questionsKeepTheProjectTheyWereAskedAbout_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("completed") << "completed";
        QTest::newRow("ignore") << "ignore";
        QTest::newRow("delete") << "delete";
    }

    void questionsKeepTheProjectTheyWereAskedAbout()
    {
        QFETCH(QString, edit);
        show(1, snapshot(1));
        // While the box is open the table selects project 2 and its details arrive.
        m_answer = [this] {
            show(2, snapshot(2));
            return true;
        };
        QSignalSpy saved(m_controller.get(), &ProjectDetailsController::editSaved);
        if (edit == QLatin1String("completed"))
            m_widgets->slider->setValue(100);
        else if (edit == QLatin1String("ignore"))
            m_pane->ignoreSelectedProject();
        else
            m_pane->deleteSelectedProjectRecord();
        QVERIFY(saved.wait());
        // Argument 1 of editSaved is the project id the save was for.
        QCOMPARE(saved.first().at(1).toLongLong(), 1);
        QCOMPARE(m_controller->selectedProjectId(), 2);
        if (edit == QLatin1String("completed")) {
            QCOMPARE(column("completed", 1).toInt(), 1);
            QCOMPARE(column("progress", 1).toDouble(), 1.0);
            QCOMPARE(column("completed", 2).toInt(), 0);
        } else if (edit == QLatin1String("ignore")) {
            QCOMPARE(column("ignored", 1).toInt(), 1);
            QCOMPARE(column("ignored", 2).toInt(), 0);
        } else {
            QVERIFY(!column("project_id", 1).isValid());
            QCOMPARE(column("project_id", 2).toInt(), 2);
        }
    }

    void declinedQuestionSavesNothing()
    {
        show(1, snapshot(1));
        m_answer = [] { return false; };
        QSignalSpy saved(m_controller.get(), &ProjectDetailsController::editSaved);
        m_pane->ignoreSelectedProject();
        m_pane->deleteSelectedProjectRecord();
        // The declined completed question still leaves the progress save, so exactly one save
        // happens and neither flag changes.
        m_widgets->slider->setValue(100); // saved, but not completed
        QVERIFY(saved.wait());
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(saved.size(), 1);
        QCOMPARE(column("completed", 1).toInt(), 0);
        QCOMPARE(column("ignored", 1).toInt(), 0);
    }

    void statusComboSavesTheIdOfItsRow()
    {
        show(1, snapshot(1));
        QSignalSpy saved(m_controller.get(), &ProjectDetailsController::editSaved);
        // Combo 2 is the recording combo, and its row 1 carries id 2; the other combos must keep
        // their stored value.
        m_widgets->combos.at(2)->setCurrentIndex(1);
        QVERIFY(saved.wait());
        QCOMPARE(column("recording_status", 1).toInt(), 2);
        QCOMPARE(column("arrangement_status", 1).toInt(), 0);

        // A row without an id saves nothing; the user is told and the saved label comes back.
        m_widgets->combos.at(2)->setCurrentIndex(2);
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(saved.size(), 1);
        QCOMPARE(m_widgets->combos.at(2)->currentIndex(), 1);
        QTRY_COMPARE(m_alerts->titles(), QStringList{QStringLiteral("Could not save recording status")});
        QCOMPARE(column("recording_status", 1).toInt(), 2);
    }

    void failedSaveLeavesTheValueToSaveAgain()
    {
        show(1, snapshot(1));
        // The trigger aborts every update on projects, so the next save fails and raises
        // editFailed.
        QVERIFY(CatalogueProbe::exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON projects "
                                     "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
        QSignalSpy failed(m_controller.get(), &ProjectDetailsController::editFailed);
        m_widgets->notes->setPlainText(QStringLiteral("keep me"));
        QVERIFY(failed.wait());
        // After a failure the typed text stays and the editor stays enabled, so one more keystroke
        // saves it once the trigger is gone.
        QCOMPARE(m_widgets->notes->toPlainText(), QStringLiteral("keep me"));
        QVERIFY(m_widgets->notes->isEnabled());

        QVERIFY(CatalogueProbe::exec("DROP TRIGGER refuse_update"));
        QSignalSpy saved(m_controller.get(), &ProjectDetailsController::editSaved);
        QTest::keyClick(m_widgets->notes, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(m_widgets->notes, QStringLiteral("."));
        QVERIFY(saved.wait());
        QCOMPARE(column("notes", 1).toString(), QStringLiteral("keep me."));
    }

    void clearedPaneHidesItsEditors()
    {
        show(1, snapshot(1));
        // An id of -1 clears the selection; the name is emptied, the slider disabled and the notes
        // frame and open button hidden.
        m_controller->selectProject(-1);
        QVERIFY(m_widgets->name->text().isEmpty());
        QVERIFY(!m_widgets->slider->isEnabled());
        QVERIFY(m_widgets->root.findChild<QWidget*>("notesFrame")->isHidden());
        QVERIFY(m_widgets->root.findChild<QWidget*>("openProjectButton_2")->isHidden());
    }
};

// The moc include below is needed because StarWidget and the test class declare Q_OBJECT inside
// this .cpp file.
ORVELLE_TEST_MAIN(TestProjectDetailsPane)
#include "tst_projectdetailspane.moc"
