/*
 * Drives the set-up wizard through its two tabs, the agreement and the monitored folders, and
 * checks what it leaves behind: the "completedWizard" setting, the rows it asks about, and whether
 * the project monitor searches or starts its stream once the wizard is released. The wizard's
 * prompts, folder picker and backup importer are replaced by lambdas, so each test fixes their
 * answers and records the questions. Each test starts from cleared settings and an empty root
 * search path table, and ends by waiting for background tasks to go idle. Tests that reach the
 * folders tab go through goToFolders, which waits for the list's asynchronous load.
 */
#include <memory>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include "core/constants.h"
#include "core/question.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/listtexts.h"
#include "support/monitorshutdown.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/dialogs/eulafile.h"
#include "ui/dialogs/wizard.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::listTexts;
using OrvelleTest::TaskPump;
using Answer = Vorn::Question::Answer;

namespace {

// Builds a fresh QSettings on every call, so each check reads what the wizard last wrote to the
// settings file.
QSettings settings()
{
    return QSettings(settingsFilePath(), QSettings::NativeFormat);
}

// Looks a widget up by object name; Qt's findChild returns null when no child of that type has
// that name.
template <typename T> T* child(QObject& dialog, const char* name)
{
    return dialog.findChild<T*>(QString::fromLatin1(name));
}

} // namespace

class TestWizard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void agreementIsLookedForBesideTheExecutableThenInTheSourceTree();
    void missingOrUnreadableAgreementEndsWithoutShowing_data();
    void missingOrUnreadableAgreementEndsWithoutShowing();
    void closeOnTheAgreementEndsRejected();
    void escapeAndTheWindowsCloseAskBeforeEnding_data();
    void escapeAndTheWindowsCloseAskBeforeEnding();
    void finishWithoutFoldersAsks_data();
    void finishWithoutFoldersAsks();
    void enteringTheFoldersPageReloadsTheList();
    void backupImportShowsTheArchiveOnlyWhenItImported_data();
    void backupImportShowsTheArchiveOnlyWhenItImported();
    void rejectedWizardWithFoldersNeverSearches();
    void completedWizardWaitsForTheFirstSearch();
    void destroyedWhileItsLoadWaitsIsClean();

private:
    QSharedPointer<Wizard> makeWizard();
    bool goToFolders(Wizard& wizard);

    // Holds eula.txt for the whole run; makeWizard and the unreadable-agreement case both use
    // paths inside it.
    QTemporaryDir m_files;
    std::shared_ptr<OrvelleTest::AlertSink> alerts;
};

void TestWizard::initTestCase()
{
    // The sink records alerts, so a test can check that none were raised.
    alerts = OrvelleTest::AlertSink::install();
    QVERIFY(CatalogueProbe::initialise());
    // The QFile closes when it goes out of scope, so the text is on disk before any wizard reads
    // it; closeOnTheAgreementEndsRejected expects the browser to show exactly this text.
    QFile eula(m_files.filePath(QStringLiteral("eula.txt")));
    QVERIFY(eula.open(QIODevice::WriteOnly));
    eula.write("Orvelle agreement \xe2\x80\x94 test copy");
}

void TestWizard::init()
{
    // Clearing the settings removes "completedWizard", so each test sees a wizard that has never
    // finished.
    settings().clear();
    alerts->clear();
    // An empty table makes the folders list start with no rows, which the finish-without-folders
    // prompt depends on.
    QVERIFY(CatalogueProbe::execOnRootPaths(QStringLiteral("DELETE FROM root_project_search_paths")));
}

void TestWizard::cleanup()
{
    // Background loads started by one test must not finish inside the next one.
    QVERIFY(TaskPump::waitForIdle());
}

void TestWizard::cleanupTestCase()
{
    QVERIFY(OrvelleTest::shutDownProcessMonitor());
}

QSharedPointer<Wizard> TestWizard::makeWizard()
{
    const QString eula = m_files.filePath(QStringLiteral("eula.txt"));
    // The path is captured by value, so the lambda stays valid after this function returns.
    return Wizard::create([eula] { return eula; });
}

bool TestWizard::goToFolders(Wizard& wizard)
{
    // On the agreement tab the next button reads "Agree"; clicking it moves to the Monitor tab.
    QTest::mouseClick(child<QPushButton>(wizard, "nextButton"), Qt::LeftButton);
    auto* list = child<QListView>(wizard, "monitoredPathsList");
    // The list stays disabled while its contents load, so waiting for it to be enabled means the
    // load has finished; if the tab did not change, the && skips the wait and false is returned.
    return wizard.currentTab() == WizardTab::Monitor &&
           TaskPump::waitUntil([list] { return list->isEnabled(); });
}

void TestWizard::agreementIsLookedForBesideTheExecutableThenInTheSourceTree()
{
    // For /opt/orvelle/bin the first two candidates sit beside the parent directory, under
    // Resources and under share/orvelle; the third is in the source tree.
    const QStringList candidates = eulaFileCandidates(QStringLiteral("/opt/orvelle/bin"));
    QCOMPARE(candidates.size(), 3);
    QCOMPARE(candidates[0], QStringLiteral("/opt/orvelle/Resources/eula.txt"));
    QCOMPARE(candidates[1], QStringLiteral("/opt/orvelle/share/orvelle/eula.txt"));
    QVERIFY(candidates[2].endsWith(QStringLiteral("/resources/eula.txt")));
    // A build run in place reads the agreement of its source tree.
    const QString found = findEulaFile();
    QCOMPARE(found, eulaFileCandidates(QCoreApplication::applicationDirPath()).constLast());
    // With no locator given, the wizard searches the candidates itself.
    QSharedPointer<Wizard> wizard = Wizard::create();
    QVERIFY(!wizard->isEulaMissing());
    QVERIFY(child<QTextBrowser>(*wizard, "eulaBrowser")->toPlainText().contains(QStringLiteral("Orvelle")));
}

void TestWizard::missingOrUnreadableAgreementEndsWithoutShowing_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing") << false;
    QTest::newRow("unreadable") << true;
}

void TestWizard::missingOrUnreadableAgreementEndsWithoutShowing()
{
    QFETCH(bool, exists);
    // A folder in place of the file exists but cannot be read as one.
    const QString path = exists ? m_files.path() : m_files.filePath(QStringLiteral("gone/eula.txt"));
    if (exists) {
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable(QStringLiteral("Could not read EULA file: %1").arg(path)));
        QTest::ignoreMessage(QtCriticalMsg, "Cannot proceed...");
    } else {
        QTest::ignoreMessage(QtCriticalMsg, "Missing EULA file! Cannot proceed...");
    }
    QSharedPointer<Wizard> wizard = Wizard::create([path] { return path; });
    // exec returns 0 (rejected) at once, without showing the dialog or writing the setting.
    QCOMPARE(wizard->exec(), 0);
    QVERIFY(!wizard->isVisible());
    QVERIFY(!settings().contains(QStringLiteral("completedWizard")));
    QCOMPARE(alerts->count(), 0);
}

void TestWizard::closeOnTheAgreementEndsRejected()
{
    QSharedPointer<Wizard> wizard = makeWizard();
    QCOMPARE(child<QTextBrowser>(*wizard, "eulaBrowser")->toPlainText(),
             QStringLiteral("Orvelle agreement \u2014 test copy"));
    auto* previous = child<QPushButton>(*wizard, "previousButton");
    QCOMPARE(previous->text(), QStringLiteral("Close"));
    QCOMPARE(child<QPushButton>(*wizard, "nextButton")->text(), QStringLiteral("Agree"));
    // The label counts tabs, so the agreement is tab 1 of 2.
    QCOMPARE(child<QLabel>(*wizard, "progressLabel")->text(), QStringLiteral("1/2"));
    QSignalSpy finished(wizard.data(), &QDialog::finished);
    wizard->show();
    // Close rejects straight away, with no prompt, unlike Escape and the window's close.
    QTest::mouseClick(previous, Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QVERIFY(!settings().contains(QStringLiteral("completedWizard")));
}

void TestWizard::escapeAndTheWindowsCloseAskBeforeEnding_data()
{
    QTest::addColumn<bool>("onFolders");
    QTest::addColumn<bool>("byEscape");
    QTest::addColumn<int>("answer");

    // Either ended the program at once, forgetting the folders added.
    QTest::newRow("escape on the folders, continue") << true << true << int(Answer::No);
    // Yes finishes the dialog and No keeps it open; both tabs and both ways of closing are
    // covered.
    QTest::newRow("escape on the folders, quit") << true << true << int(Answer::Yes);
    QTest::newRow("escape on the agreement, quit") << false << true << int(Answer::Yes);
    QTest::newRow("window closed, continue") << true << false << int(Answer::No);
    QTest::newRow("window closed, quit") << false << false << int(Answer::Yes);
}

void TestWizard::escapeAndTheWindowsCloseAskBeforeEnding()
{
    QFETCH(bool, onFolders);
    QFETCH(bool, byEscape);
    QFETCH(int, answer);

    QSharedPointer<Wizard> wizard = makeWizard();
    QList<Question> asked;
    // Records every question and returns the row's answer, so the test can check that exactly one
    // prompt was shown.
    wizard->setAsker([&asked, answer](const Question& question) {
        asked.append(question);
        return static_cast<Answer>(answer);
    });
    QSignalSpy finished(wizard.data(), &QDialog::finished);
    wizard->show();
    // Escape is sent to the focus widget, so the window must be active first or focusWidget could
    // be null.
    QVERIFY(QTest::qWaitForWindowActive(wizard.data()));
    if (onFolders)
        QVERIFY(goToFolders(*wizard));
    if (byEscape)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        wizard->close();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].text, QStringLiteral("Quit the set-up of Orvelle?"));
    const bool quit = answer == int(Answer::Yes);
    QCOMPARE(finished.size(), quit ? 1 : 0);
    QCOMPARE(wizard->isVisible(), !quit);
    if (!quit)
        QCOMPARE(wizard->currentTab(), onFolders ? WizardTab::Monitor : WizardTab::Eula);
    QVERIFY(!settings().contains(QStringLiteral("completedWizard")));
}

void TestWizard::finishWithoutFoldersAsks_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("completed");
    QTest::newRow("no stays on the folders page") << int(Answer::No) << false;
    QTest::newRow("yes completes the set-up") << int(Answer::Yes) << true;
}

void TestWizard::finishWithoutFoldersAsks()
{
    QFETCH(int, answer);
    QFETCH(bool, completed);

    QSharedPointer<Wizard> wizard = makeWizard();
    QList<Question> asked;
    wizard->setAsker([&asked, answer](const Question& question) {
        asked.append(question);
        return static_cast<Answer>(answer);
    });
    QSignalSpy finished(wizard.data(), &QDialog::finished);
    wizard->show();
    QVERIFY(goToFolders(*wizard));
    auto* next = child<QPushButton>(*wizard, "nextButton");
    // On the last tab the next button becomes "Finish" and the label reads 2/2.
    QCOMPARE(next->text(), QStringLiteral("Finish"));
    QCOMPARE(child<QLabel>(*wizard, "progressLabel")->text(), QStringLiteral("2/2"));
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].text, QStringLiteral("Orvelle isn't set up with any folders to look for project files "
                                           "in. Are you sure you want to continue?"));
    // It names the dialog by its title.
    QVERIFY(asked[0].informativeText.contains(QStringLiteral("Monitor page of Preferences")));
    QCOMPARE(finished.size(), completed ? 1 : 0);
    QCOMPARE(settings().value(QStringLiteral("completedWizard")).toBool(), completed);
    if (completed)
        QCOMPARE(wizard->result(), 1);
    else
        QCOMPARE(wizard->currentTab(), WizardTab::Monitor);
    // Without folders the wizard neither restarts the monitor nor searches when it goes.
    QSignalSpy searchDone(&ProjectMonitor::instance(), &ProjectMonitor::doneCheckingAllProjectsFromSearch);
    // Releasing the last shared pointer destroys the wizard; this is the point where a search
    // would start if folders had been added.
    wizard.reset();
    QVERIFY(TaskPump::waitForIdle());
    QCOMPARE(searchDone.size(), 0);
    QVERIFY(!ProjectMonitor::instance().isStreamRunning());
}

void TestWizard::enteringTheFoldersPageReloadsTheList()
{
    QSharedPointer<Wizard> wizard = makeWizard();
    wizard->show();
    QVERIFY(goToFolders(*wizard));
    auto* list = child<QListView>(*wizard, "monitoredPathsList");
    QCOMPARE(listTexts(list), QStringList{});
    // The row is inserted while the Monitor tab is already shown, so the list cannot contain it
    // yet.
    QVERIFY(CatalogueProbe::execOnRootPaths(
        QStringLiteral("INSERT INTO root_project_search_paths VALUES ('/m/A')")));
    QTest::mouseClick(child<QPushButton>(*wizard, "previousButton"), Qt::LeftButton);
    QCOMPARE(wizard->currentTab(), WizardTab::Eula);
    QVERIFY(goToFolders(*wizard));
    // Leaving the tab and entering it again reloads the list from the catalogue.
    QCOMPARE(listTexts(list), QStringList{QStringLiteral("/m/A")});
}

void TestWizard::backupImportShowsTheArchiveOnlyWhenItImported_data()
{
    QTest::addColumn<QString>("archive");
    QTest::newRow("imported") << "/backups/Orvelle-Backup-01.02.26-10.00.00.ovbk";
    // An empty string stands for an import that was cancelled or that failed, and adds no folders.
    QTest::newRow("cancelled or failed") << QString();
}

void TestWizard::backupImportShowsTheArchiveOnlyWhenItImported()
{
    QFETCH(QString, archive);
    QSharedPointer<Wizard> wizard = makeWizard();
    wizard->show();
    QVERIFY(goToFolders(*wizard));
    // The import brings its own folders.
    wizard->setBackupImporter([archive] {
        if (!archive.isEmpty())
            CatalogueProbe::execOnRootPaths(
                QStringLiteral("INSERT INTO root_project_search_paths VALUES ('/m/B')"));
        return archive;
    });
    auto* list = child<QListView>(*wizard, "monitoredPathsList");
    QTest::mouseClick(child<QPushButton>(*wizard, "importBackupButton"), Qt::LeftButton);
    // The edit shows whatever path the importer returned, so it is empty when nothing was
    // imported.
    QCOMPARE(child<QLineEdit>(*wizard, "backupFileEdit")->text(), archive);
    // The import triggers a reload of the list; the check after this waits for that reload to
    // finish.
    QVERIFY(TaskPump::waitUntil([list] { return list->isEnabled(); }));
    QCOMPARE(listTexts(list), archive.isEmpty() ? QStringList{} : QStringList{QStringLiteral("/m/B")});
}

void TestWizard::rejectedWizardWithFoldersNeverSearches()
{
    QTemporaryDir root;
    QSharedPointer<Wizard> wizard = makeWizard();
    // The picker returns a real temporary directory, so adding the path succeeds.
    wizard->setFolderPicker([&root] { return root.path(); });
    wizard->show();
    QVERIFY(goToFolders(*wizard));
    auto* list = child<QListView>(*wizard, "monitoredPathsList");
    QTest::mouseClick(child<QPushButton>(*wizard, "addPathButton"), Qt::LeftButton);
    QVERIFY(TaskPump::waitUntil([list] { return list->model() && list->model()->rowCount() == 1; }));
    // A Yes answer lets the rejection proceed if it asks before quitting.
    wizard->setAsker([](const Question&) { return Answer::Yes; });
    wizard->reject();
    QCOMPARE(wizard->result(), 0);

    QSignalSpy searchDone(&ProjectMonitor::instance(), &ProjectMonitor::doneCheckingAllProjectsFromSearch);
    wizard.reset();
    QVERIFY(TaskPump::waitForIdle());
    // A wizard that was rejected does not search its folders or start the stream, even though a
    // folder was added.
    QCOMPARE(searchDone.size(), 0);
    QVERIFY(!ProjectMonitor::instance().isStreamRunning());
    QVERIFY(!settings().contains(QStringLiteral("completedWizard")));
}

void TestWizard::completedWizardWaitsForTheFirstSearch()
{
    QTemporaryDir root;
    // Builds one package under the temporary root, so the first search finds exactly one project.
    QVERIFY(!OrvelleTest::PackageFactory(root.filePath(QStringLiteral("Band")), QStringLiteral("Song"))
                 .build()
                 .isEmpty());
    // With the projects table empty, the count checked later comes only from this search.
    QVERIFY(CatalogueProbe::exec(QStringLiteral("DELETE FROM projects")));
    QSharedPointer<Wizard> wizard = makeWizard();
    wizard->setFolderPicker([&root] { return root.path(); });
    // No would block finishing if a prompt appeared; with a folder added, result 1 shows that none
    // stopped the wizard.
    wizard->setAsker([](const Question&) { return Answer::No; });
    wizard->show();
    QVERIFY(goToFolders(*wizard));
    auto* list = child<QListView>(*wizard, "monitoredPathsList");
    QTest::mouseClick(child<QPushButton>(*wizard, "addPathButton"), Qt::LeftButton);
    QVERIFY(TaskPump::waitUntil([list] { return list->model() && list->model()->rowCount() == 1; }));
    QTest::mouseClick(child<QPushButton>(*wizard, "nextButton"), Qt::LeftButton);
    QCOMPARE(wizard->result(), 1);
    QVERIFY(settings().value(QStringLiteral("completedWizard")).toBool());

    QSignalSpy counted(&ProjectMonitor::instance(), &ProjectMonitor::checkingProjectsFromSearch);
    // Releasing the wizard returns once the search has checked the package.
    wizard.reset();
    // One signal reporting one package shows the search ran before reset returned.
    QCOMPARE(counted.size(), 1);
    QCOMPARE(counted.at(0).at(0).toUInt(), 1u);
    QCOMPARE(CatalogueProbe::value(QStringLiteral("SELECT COUNT(*) FROM projects")).toInt(), 1);
    QVERIFY(TaskPump::waitUntil([] { return ProjectMonitor::instance().isStreamRunning(); }));
    // The stream started here is stopped so it does not run on into later tests.
    ProjectMonitor::stop();
}

void TestWizard::destroyedWhileItsLoadWaitsIsClean()
{
    QSharedPointer<Wizard> wizard = makeWizard();
    // With the task manager paused, the folder load queued by Next cannot run until after the
    // wizard is destroyed.
    Vorn::TaskManager::instance().pause();
    QTest::mouseClick(child<QPushButton>(*wizard, "nextButton"), Qt::LeftButton);
    wizard.reset();
    Vorn::TaskManager::instance().resume();
    // The test passes if the paused load runs after resume without touching the destroyed wizard.
    QVERIFY(TaskPump::waitForIdle());
}

ORVELLE_TEST_MAIN(TestWizard)
#include "tst_wizard.moc"
