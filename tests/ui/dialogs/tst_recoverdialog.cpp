/*
 * Qt Test cases for the recovery dialog and its controller: finding damaged packages, listing
 * them, repairing the checked ones, and reporting counts, bar progress, notices and alerts. Most
 * tests drive a RecoveryController directly through a Script that answers every question, records
 * notices, stands in for each package's repair and logs the bar values published on viewChanged;
 * others create a full RecoverDialog and click its controls, found by object name. Packages on
 * disk come from PackageFactory or copied fixtures, are damaged with damage() or
 * layDamagedFixture(), and are judged afterwards by reading them the way the catalogue reads.
 * Searches and repairs finish asynchronously, so every step waits with TaskPump or a QTRY macro
 * before checking.
 */
#include <stdexcept>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "core/exception.h"
#include "monitor/projectmonitor.h"
#include "monitor/projectrecords.h"
#include "projects/plist/plistfile.h"
#include "projects/projectdetails.h"
#include "projects/projectrecovery.h"
#include "support/alertsink.h"
#include "support/callbackgate.h"
#include "support/catalogueprobe.h"
#include "support/listtexts.h"
#include "support/monitorharness.h"
#include "support/monitorshutdown.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "support/whenshown.h"
#include "ui/dialogs/recoverableprojectsmodel.h"
#include "ui/dialogs/recoverdialog.h"
#include "ui/dialogs/recoverycontroller.h"

using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;
using Vorn::RecoverableProject;
using Vorn::RecoveryController;

namespace {

// Upper bound in milliseconds for waits on real searches, monitor restarts and alerts, all of
// which touch the disk or other threads.
constexpr int waitMs = 15000;

// Five recoverable entries, A to E, in one folder; no files exist at those paths, so only a
// scripted repair can act on them.
Vorn::RecoverySearchResult fiveProjects()
{
    Vorn::RecoverySearchResult found;
    for (const char* name : {"A", "B", "C", "D", "E"})
        found.recoverable.append(
            RecoverableProject(QStringLiteral("/music/%1.logicx").arg(QLatin1String(name))));
    return found;
}

// A successful outcome; the script returns a default-constructed Outcome for a repair that did not
// succeed.
RecoverableProject::Outcome repaired()
{
    RecoverableProject::Outcome outcome;
    outcome.result = RecoverableProject::Outcome::Result::REPAIRED;
    return outcome;
}

// Scripted user and packages: every question is answered `answer`; each package's repair follows
// `outcomes` by file name ("true", "false", "throws" a program exception, "fails" with a standard
// exception), and repairs with no entry succeed.
struct Script
{
    // Yes by default, so runs proceed unless a test sets No.
    Vorn::Question::Answer answer = Vorn::Question::Answer::Yes;
    QHash<QString, QString> outcomes;
    QStringList questions;
    QStringList notices;
    QStringList repairs;
    // A package repaired on the GUI thread, which must do no package I/O.
    bool repairedOnGuiThread = false;
    // The values the bar took while enabled and not busy, in order.
    QList<int> bar;

    void attach(RecoveryController& controller)
    {
        controller.setAsker([this](const Vorn::Question& question) {
            questions.append(question.text);
            return answer;
        });
        controller.setNotifier([this](const QString& text, const QString&) { notices.append(text); });
        controller.setRepair([this](const RecoverableProject& project) {
            const QString name = project.getPath().section('/', -1);
            repairs.append(name);
            // Once set it stays set: a single repair on the GUI thread fails the check even if
            // later repairs run elsewhere.
            repairedOnGuiThread = repairedOnGuiThread || QThread::currentThread() == qApp->thread();
            // Files with no entry fall back to "true"; any value other than "true", "throws" or
            // "fails" gives an unrepaired outcome.
            const QString outcome = outcomes.value(name, QStringLiteral("true"));
            if (outcome == QLatin1String("throws"))
                throw Vorn::Exception(QStringLiteral("damaged beyond repair"));
            if (outcome == QLatin1String("fails"))
                throw std::runtime_error("disk full");
            return outcome == QLatin1String("true") ? repaired() : RecoverableProject::Outcome();
        });
        QObject::connect(&controller, &RecoveryController::viewChanged, &controller, [this, &controller] {
            const RecoveryController::View& view = controller.view();
            // Only enabled bars out of 100 are recorded, which leaves out the search's busy bar
            // (maximum 0); a value equal to the last one recorded is skipped, so repeated view
            // updates add nothing.
            if (view.barEnabled && view.barMaximum == 100 && (bar.isEmpty() || bar.last() != view.barValue))
                bar.append(view.barValue);
        });
    }
};

// The dialog's controls, found by their names.
struct Controls
{
    QPushButton* find;
    QPushButton* recover;
    QPushButton* close;
    QListView* list;
    QProgressBar* bar;

    // findChild gives null for a name it cannot find; callers check complete() before using any
    // pointer.
    explicit Controls(const QWidget& dialog)
        : find(dialog.findChild<QPushButton*>("findRecoverableButton")),
          recover(dialog.findChild<QPushButton*>("recoverButton")),
          close(dialog.findChild<QPushButton*>("cancelButton")),
          list(dialog.findChild<QListView*>("recoverableList")),
          bar(dialog.findChild<QProgressBar*>("progressBar"))
    {}

    bool complete() const { return find && recover && close && list && bar; }
};

// How a package is damaged: which file of which folder, and how.
enum class Damage
{
    TRUNCATED,
    GARBAGE,
    EMPTY,
    MISSING,
};

// Returns whether the file was changed as asked: TRUNCATED keeps the first 10 bytes, GARBAGE
// writes 600 copies of one byte, EMPTY writes zero bytes, and MISSING deletes the file.
bool damage(const QString& file, Damage how)
{
    switch (how) {
    case Damage::TRUNCATED:
        return PackageFactory::writeFile(file, PackageFactory::readFile(file).left(10));
    case Damage::GARBAGE:
        return PackageFactory::writeFile(file, QByteArray(600, '\x5a'));
    case Damage::EMPTY:
        return PackageFactory::writeFile(file, QByteArray());
    case Damage::MISSING:
        return QFile::remove(file);
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

// Why the catalogue cannot read the package; empty when it reads.
QString catalogueReadFailure(const QString& package)
{
    // A read failure is carried as an exception pointer rather than thrown; rethrowing it inside a
    // try is the way to reach its message.
    const Vorn::RecordValues texts = Vorn::readRecordValues(Vorn::ProjectDetails(package), false);
    if (!texts.readError)
        return QString();
    try {
        std::rethrow_exception(texts.readError);
    } catch (const std::exception& exception) {
        return QString::fromLocal8Bit(exception.what()) + QStringLiteral(" (unreadable)");
    }
}

// Backup "0<n>" of the real fixture is given this time.
QDateTime fixtureBackupTime(int backup)
{
    // Backup n is dated n days after a fixed noon, so backup 02 is always the newest of the three.
    return QDateTime(QDate(2024, 3, 1), QTime(12, 0)).addDays(backup);
}

// A real fixture package copied into `folder`, damaged by hand as `kind` says: "repairable" (its
// ProjectData emptied, three usable backups), "no backup" (its MetaData.plist cut short, no
// backups), "every backup damaged", "only backup links out" (its one backup folder a link to a
// usable backup in `elsewhere`). Empty on failure.
QString layDamagedFixture(const QString& kind, const QString& folder, const QString& elsewhere)
{
    // The "no backup" kind starts from a fixture without backups and skips dating them; every
    // other kind starts from the fixture whose alternative 000 has backups 00 to 02.
    const bool withoutBackups = kind == QLatin1String("no backup");
    if (!QDir().mkpath(folder))
        return QString();
    const QString package = PackageFactory::copyFixture(
        withoutBackups ? QStringLiteral("cakes-of-pan.logicx") : QStringLiteral("GlitterBalloons.logicx"),
        folder);
    if (package.isEmpty())
        return QString();
    const QString alternative = package + QStringLiteral("/Alternatives/000");
    const QString backups = alternative + QStringLiteral("/Project File Backups/");
    bool laid = true;
    // Backups 00, 01 and 02 get ascending modification times, so the repair has a clear newest one
    // to choose.
    for (int i = 0; i < 3 && !withoutBackups; ++i)
        laid = laid && PackageFactory::setModified(backups + QStringLiteral("0%1/MetaData.plist").arg(i),
                                                   fixtureBackupTime(i));
    // Emptying ProjectData leaves MetaData.plist readable; every other kind goes on to truncate
    // MetaData.plist.
    if (kind == QLatin1String("repairable"))
        return laid && damage(alternative + QStringLiteral("/ProjectData"), Damage::EMPTY) ? package
                                                                                           : QString();
    laid = laid && damage(alternative + QStringLiteral("/MetaData.plist"), Damage::TRUNCATED);
    if (kind == QLatin1String("every backup damaged")) {
        for (int i = 0; i < 3; ++i)
            laid = laid && damage(backups + QStringLiteral("0%1/MetaData.plist").arg(i), Damage::TRUNCATED);
    } else if (kind == QLatin1String("only backup links out")) {
        const QString usable =
            PackageFactory::copyFixture(QStringLiteral("GlitterBalloons.logicx"), elsewhere);
        // The backups folder is replaced by a single entry, 00, linking to backup 02 of a separate
        // usable copy, so the package's only backup points outside it.
        laid = laid && !usable.isEmpty() && QDir(backups).removeRecursively() && QDir().mkpath(backups) &&
               QFile::link(usable + QStringLiteral("/Alternatives/000/Project File Backups/02"),
                           backups + QStringLiteral("00"));
    }
    return laid ? package : QString();
}

// Why the search says a package laid by layDamagedFixture() cannot be repaired; empty when it can.
QString unrecoverableReason(const QString& kind)
{
    // These texts must match the search's wording exactly, since the unrecoverable list is
    // compared line by line with them.
    const QString noUsable =
        QStringLiteral("Alternatives/000 is damaged and has no usable automatic backup (%1)");
    if (kind == QLatin1String("no backup"))
        return QStringLiteral("Alternatives/000 is damaged and has no automatic backup");
    if (kind == QLatin1String("every backup damaged"))
        return noUsable.arg(QStringLiteral("3 damaged backups"));
    if (kind == QLatin1String("only backup links out"))
        return noUsable.arg(QStringLiteral("1 backup linking out of the package"));
    return QString();
}

// Makes `folder` the monitor's only root search path (none when empty), as the preferences do.
bool useLibrary(const QString& folder)
{
    // Sets the preferences' root paths, has the monitor re-read its watched folders and restart,
    // then succeeds only when its root list equals the folder with a trailing slash and all queued
    // tasks have drained.
    if (!OrvelleTest::MonitorHarness::setRootPaths(folder.isEmpty() ? QStringList() : QStringList{folder}))
        return false;
    Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
    monitor.requestUpdateWatchedDirs();
    Vorn::ProjectMonitor::restart();
    const QStringList expected = folder.isEmpty() ? QStringList() : QStringList{folder + QLatin1Char('/')};
    return TaskPump::waitUntil([&monitor, &expected] { return monitor.getRootSearchPaths() == expected; },
                               waitMs) &&
           TaskPump::waitForIdle();
}

// Presses Recover, answers Yes, and closes the closing message; returns the question's text, the
// closing message's text and its informative text.
QStringList recoverAnsweringYes(QPushButton& recover)
{
    QStringList texts;
    // The hooks are armed before the click so they run inside the modal message boxes; the
    // question's hook arms the closing message's hook before pressing Yes, because that message
    // only appears after the repairs.
    OrvelleTest::whenShown<QMessageBox>([&texts](QMessageBox* question) {
        texts << question->text();
        OrvelleTest::whenShown<QMessageBox>([&texts](QMessageBox* closing) {
            texts << closing->text() << closing->informativeText();
            closing->button(QMessageBox::Ok)->click();
            return true;
        });
        question->button(QMessageBox::Yes)->click();
        return true;
    });
    QTest::mouseClick(&recover, Qt::LeftButton);
    // The repairs run on; the closing message ends the run.
    TaskPump::waitUntil([&texts] { return texts.size() >= 3; });
    return texts;
}

// Whether a run of repairs the controller started has ended: the dialog is usable again.
bool runEnds(const RecoveryController& controller)
{
    // Find is disabled for as long as a run goes on, so its coming back on marks the end of the
    // run; false means the wait timed out.
    return TaskPump::waitUntil([&controller] { return controller.view().findEnabled; });
}

// A controller whose search returns the five projects, with rows B and D unchecked.
void listFiveWithThreeChecked(RecoveryController& controller)
{
    // QVERIFY and QCOMPARE in this void helper leave the helper only; the caller carries on,
    // though QtTest still records the failure.
    controller.setSearch(fiveProjects);
    controller.findRecoverable();
    QVERIFY(TaskPump::waitUntil([&controller] { return controller.view().findEnabled; }));
    QCOMPARE(controller.view().status, QStringLiteral("Found 5 recoverable projects!"));
    Vorn::RecoverableProjectsModel* model = controller.model();
    // The search checks every row it finds, so rows 1 and 3 (B and D) are unchecked next, leaving
    // A, C and E.
    QCOMPARE(model->checkedCount(), 5);
    QVERIFY(model->setData(model->index(1), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(model->setData(model->index(3), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(model->checkedCount(), 3);
}

} // namespace

class TestRecoverDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(OrvelleTest::CatalogueProbe::initialise()); }

    // A fresh sink is installed before each test function so its titles() can be compared per
    // test.
    void init() { m_alerts = OrvelleTest::AlertSink::install(); }
    // Shuts down the process monitor that the real searches start.
    void cleanupTestCase() { QVERIFY(OrvelleTest::shutDownProcessMonitor()); }

    void runRepairsCheckedRowsAndCountsEachOutcome_data()
    {
        QTest::addColumn<QString>("outcomeOfC");
        QTest::addColumn<QList<int>>("bar");
        QTest::addColumn<QStringList>("recovered");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<QStringList>("alerts");
        const QStringList all = {"/music/A.logicx (Recovered)", "/music/B.logicx",
                                 "/music/C.logicx (Recovered)", "/music/D.logicx",
                                 "/music/E.logicx (Recovered)"};
        QStringList withoutC = all;
        withoutC[2] = QStringLiteral("/music/C.logicx");
        // With three checked rows each successful repair moves the bar by 100/3 in integer steps:
        // 0, 33, 66, then 100.
        QTest::newRow("all repaired")
            << "true" << QList<int>{0, 33, 66, 100} << all << "Recovered 3/5 projects"
            << QStringList{"Orvelle recovered 3 projects!"} << QStringList();
        // The bar counts successful repairs only: A gives 33, C leaves it there, E gives 66, so
        // 100 is never reached.
        QTest::newRow("one not repaired")
            << "false" << QList<int>{0, 33, 66} << withoutC << "Recovered 2/5 projects"
            << QStringList{"Orvelle recovered 2 projects!"} << QStringList();
        // A program exception on C counts as one failed row, exactly like an unrepaired outcome,
        // and the run continues to E.
        QTest::newRow("one throws") << "throws" << QList<int>{0, 33, 66} << withoutC
                                    << "Recovered 2/5 projects"
                                    << QStringList{"Orvelle recovered 2 projects!"} << QStringList();
        QStringList onlyA = withoutC;
        onlyA[4] = QStringLiteral("/music/E.logicx");
        // A standard exception on C stops the run: E is never tried, only A counts, and an alert
        // takes the place of the closing notice.
        QTest::newRow("one fails the run")
            << "fails" << QList<int>{0, 33} << onlyA << "Recovered 1/5 projects" << QStringList()
            << QStringList{"Could not finish project recovery"};
    }

    // Only checked rows are repaired, in order; a row that fails keeps its check and the rows after
    // it still run (unless the failure is not the program's own); the bar counts the run's repairs
    // out of the checked rows.
    void runRepairsCheckedRowsAndCountsEachOutcome()
    {
        QFETCH(QString, outcomeOfC);
        QFETCH(QList<int>, bar);
        QFETCH(QStringList, recovered);
        QFETCH(QString, status);
        QFETCH(QStringList, notices);
        QFETCH(QStringList, alerts);

        RecoveryController controller;
        // The tester checks every model signal and index the controller produces during the search
        // and the run.
        QAbstractItemModelTester tester(controller.model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        Script script;
        script.outcomes.insert(QStringLiteral("C.logicx"), outcomeOfC);
        script.attach(controller);
        listFiveWithThreeChecked(controller);

        controller.recover();
        QVERIFY(runEnds(controller));

        QCOMPARE(script.questions, QStringList{"Do you want Orvelle to recover 3 projects?"});
        QVERIFY(!script.repairedOnGuiThread);
        // Only the standard exception ends the run early; every other outcome for C lets E run as
        // well.
        const bool runEnded = outcomeOfC != QLatin1String("fails");
        QCOMPARE(script.repairs, runEnded ? QStringList({"A.logicx", "C.logicx", "E.logicx"})
                                          : QStringList({"A.logicx", "C.logicx"}));
        QCOMPARE(script.bar, bar);
        QCOMPARE(controller.view().status, status);
        QCOMPARE(script.notices, notices);
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts->titles(), alerts, waitMs);
        Vorn::RecoverableProjectsModel* model = controller.model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            QCOMPARE(index.data().toString(), recovered.at(row));
            const bool isRecovered = recovered.at(row).endsWith(QLatin1String("(Recovered)"));
            QCOMPARE(index.flags().testFlag(Qt::ItemIsUserCheckable), !isRecovered);
            QCOMPARE(index.flags().testFlag(Qt::ItemIsSelectable), !isRecovered);
            // Checking a row succeeds only where the row is not yet recovered, the same rows whose
            // flags still offer a checkbox.
            QCOMPARE(model->setData(index, Qt::Checked, Qt::CheckStateRole), !isRecovered);
        }
        // Whatever ended the run, the dialog is usable again.
        QVERIFY(controller.view().findEnabled);
        QVERIFY(controller.view().listEnabled);
        QVERIFY(controller.view().recoverEnabled);
        QVERIFY(controller.view().closeEnabled);
    }

    void damagedPackageIsFoundRepairedAndReadsAsTheCatalogueReads_data()
    {
        QTest::addColumn<QString>("damagedFile");
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("usableBackups");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("repaired");
        QTest::addColumn<QString>("reason");

        const QString metaData = QStringLiteral("Alternatives/000/MetaData.plist");
        const QString projectData = QStringLiteral("Alternatives/000/ProjectData");
        const QString information = QStringLiteral("Resources/ProjectInformation.plist");
        // Each damage becomes two rows, with and without usable backups; a file entry joined by
        // "+" damages both files the same way.
        const struct
        {
            const char* name;
            QString file;
            Damage how;
        } damages[] = {
            {"MetaData.plist truncated", metaData, Damage::TRUNCATED},
            {"MetaData.plist garbage", metaData, Damage::GARBAGE},
            {"MetaData.plist empty", metaData, Damage::EMPTY},
            {"MetaData.plist missing", metaData, Damage::MISSING},
            {"ProjectData empty", projectData, Damage::EMPTY},
            {"ProjectData missing", projectData, Damage::MISSING},
            {"information list unreadable", information, Damage::GARBAGE},
            {"information list unreadable and MetaData.plist truncated", information + "+" + metaData,
             Damage::TRUNCATED},
        };
        for (const auto& row : damages) {
            // An unreadable information list alone is mended from the alternative's own data.
            const bool ownDataServes = row.file == information;
            // With usable backups every kind of damage is listed and repaired.
            QTest::addRow("%s, usable backups", row.name)
                << row.file << int(row.how) << true << true << true << QString();
            // Without a usable backup only an unreadable information list alone can still be
            // mended; any damage to alternative 000 then makes the package unrecoverable.
            QTest::addRow("%s, no usable backup", row.name)
                << row.file << int(row.how) << false << ownDataServes << ownDataServes << QString();
        }
        // The backup reads as a property list but lacks what the catalogue needs: its files are
        // put in, yet the package still does not read.
        QTest::newRow("MetaData.plist truncated, the only backup lacks the tempo")
            << metaData << int(Damage::TRUNCATED) << true << true << false
            << QStringLiteral("BeatsPerMinute");
    }

    // Find lists what the repair can mend; Recover calls repaired only a package that then reads as
    // the catalogue reads it, and tells why about any other.
    void damagedPackageIsFoundRepairedAndReadsAsTheCatalogueReads()
    {
        QFETCH(QString, damagedFile);
        QFETCH(int, how);
        QFETCH(bool, usableBackups);
        QFETCH(bool, listed);
        QFETCH(bool, repaired);
        QFETCH(QString, reason);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QDateTime day(QDate(2024, 3, 1), QTime(12, 0));
        // A new package with three backups on successive days; the read check right after proves
        // it is sound before damage, so any later failure comes from the damage.
        PackageFactory factory(root.path(), QStringLiteral("Song"));
        for (int i = 0; i < 3; ++i)
            factory.backup(0, QStringLiteral("0%1").arg(i), day.addDays(i));
        const QString package = factory.build();
        QVERIFY(!package.isEmpty());
        QVERIFY(catalogueReadFailure(package).isEmpty());
        const QString backups = package + QStringLiteral("/Alternatives/000/Project File Backups/");
        for (int i = 0; i < 3; ++i) {
            const QString backupMetaData = backups + QStringLiteral("0%1/MetaData.plist").arg(i);
            // Without usable backups each backup's MetaData.plist is truncated; for the
            // incomplete-backup row each is overwritten with a binary plist holding only
            // SampleRate; otherwise the backups stay as built.
            if (!usableBackups)
                QVERIFY(damage(backupMetaData, Damage::TRUNCATED));
            else if (!reason.isEmpty())
                QVERIFY(PackageFactory::writeFile(backupMetaData,
                                                  Plist::toBinary({{"SampleRate", qint64(44100)}})));
        }
        for (const QString& file : damagedFile.split('+'))
            QVERIFY(damage(package + '/' + file, Damage(how)));

        RecoveryController controller;
        QString notice;
        QString details;
        controller.setAsker([](const Vorn::Question&) { return Vorn::Question::Answer::Yes; });
        controller.setNotifier([&](const QString& text, const QString& informativeText) {
            notice = text;
            details = informativeText;
        });
        const QString searched = root.path();
        // The search is the real damaged-project scan, limited to the temporary root.
        controller.setSearch([searched] { return Vorn::findDamagedProjects(QStringList{searched}); });
        controller.findRecoverable();
        QVERIFY(TaskPump::waitUntil([&controller] { return controller.view().findEnabled; }));
        QCOMPARE(controller.model()->rowCount(), listed ? 1 : 0);
        QCOMPARE(controller.view().recoverEnabled, listed);
        // Damaged either way: one that cannot be repaired is named apart, never offered.
        QCOMPARE(controller.unrecoverableModel()->rowCount(), listed ? 0 : 1);
        QCOMPARE(controller.view().unrecoverableShown, !listed);
        // An unrecoverable package ends the test here, since Recover is off and has nothing to act
        // on.
        if (!listed) {
            QCOMPARE(controller.view().status,
                     QStringLiteral("No recoverable projects were found. 1 damaged project has no usable "
                                    "backup and cannot be recovered."));
            QVERIFY(controller.unrecoverableModel()->index(0, 0).data().toString().startsWith(
                package + QStringLiteral(" (")));
            return;
        }
        QCOMPARE(controller.view().status, QStringLiteral("Found 1 recoverable project!"));

        controller.recover();
        QVERIFY(runEnds(controller));
        QCOMPARE(notice, repaired ? QStringLiteral("Orvelle recovered 1 project!")
                                  : QStringLiteral("Orvelle recovered 0 projects!"));
        // The closing message says what the repair put back: the backup, of which date, replaced
        // the alternative's files (newer ones included), or a new information list was written.
        if (damagedFile.contains(QLatin1String("Alternatives"))) {
            // A full restore names backup 02, the newest at two days after the first; for the
            // incomplete-backup row only the prefix "backup 0" is checked, so any of the three
            // backups satisfies it.
            const QString backup = reason.isEmpty()
                                       ? QStringLiteral("backup 02 of %1")
                                             .arg(QLocale().toString(day.addDays(2), QLocale::ShortFormat))
                                       : QStringLiteral("backup 0");
            QVERIFY2(details.contains(QStringLiteral("changes saved after that backup are no longer in the "
                                                     "project:\n%1, alternative 000: %2")
                                          .arg(package, backup)),
                     qPrintable(details));
        }
        if (damagedFile.contains(QLatin1String("Resources")))
            QVERIFY2(details.contains(QStringLiteral("Given a new ProjectInformation.plist:\n%1 (alternative "
                                                     "000 made active)")
                                          .arg(package)),
                     qPrintable(details));
        QCOMPARE(controller.recoveredCount(), repaired ? 1u : 0u);
        QCOMPARE(controller.model()->isRecovered(0), repaired);
        // The package is judged by reading it as the catalogue does; an empty failure text must go
        // with the repaired flag and a non-empty one with its absence.
        const QString failure = catalogueReadFailure(package);
        QVERIFY2(failure.isEmpty() == repaired, qPrintable(failure));
        if (repaired) {
            QVERIFY2(!details.contains(QStringLiteral("Not repaired")), qPrintable(details));
            // Mended for good: a second search finds nothing.
            controller.findRecoverable();
            QVERIFY(TaskPump::waitUntil([&controller] { return controller.view().findEnabled; }));
            QCOMPARE(controller.model()->rowCount(), 0);
            QVERIFY(!controller.view().recoverEnabled);
        } else {
            QVERIFY2(details.contains(QStringLiteral("Not repaired:\n%1: ").arg(package)),
                     qPrintable(details));
            QVERIFY2(details.contains(reason), qPrintable(details));
            QVERIFY(controller.view().recoverEnabled);
        }
        // Lets background tasks drain before the temporary root is removed at the end of the
        // scope.
        QVERIFY(TaskPump::waitForIdle());
    }

    // The counter goes on over runs, but the bar starts again from 0 and ends at 100.
    void secondRunCountsBarFromZero()
    {
        RecoveryController controller;
        Script script;
        script.attach(controller);
        listFiveWithThreeChecked(controller);
        controller.recover();
        QVERIFY(runEnds(controller));
        QCOMPARE(script.bar, (QList<int>{0, 33, 66, 100}));

        // Clearing the record isolates the second run; rechecking B and D gives two checked rows,
        // so the bar goes 0, 50, 100 while the recovered count adds them to the earlier three for
        // 5/5.
        script.bar.clear();
        Vorn::RecoverableProjectsModel* model = controller.model();
        QVERIFY(model->setData(model->index(1), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(model->index(3), Qt::Checked, Qt::CheckStateRole));
        controller.recover();
        QVERIFY(runEnds(controller));

        QCOMPARE(script.questions.last(), QStringLiteral("Do you want Orvelle to recover 2 projects?"));
        QCOMPARE(script.bar, (QList<int>{0, 50, 100}));
        QCOMPARE(controller.view().status, QStringLiteral("Recovered 5/5 projects"));
        QCOMPARE(script.notices.last(), QStringLiteral("Orvelle recovered 5 projects!"));
        QCOMPARE(controller.recoveredCount(), 5u);
    }

    void runWithoutConsentChangesNothing_data()
    {
        QTest::addColumn<bool>("noneChecked");
        QTest::addColumn<int>("questions");
        QTest::newRow("nothing checked: no question") << true << 0;
        QTest::newRow("answered No") << false << 1;
    }

    void runWithoutConsentChangesNothing()
    {
        QFETCH(bool, noneChecked);
        QFETCH(int, questions);
        RecoveryController controller;
        Script script;
        script.answer = Vorn::Question::Answer::No;
        script.attach(controller);
        listFiveWithThreeChecked(controller);
        Vorn::RecoverableProjectsModel* model = controller.model();
        // Unchecking A, C and E leaves nothing checked, so recover() asks nothing; in the other
        // row the one question is answered No.
        if (noneChecked) {
            for (int row : {0, 2, 4})
                QVERIFY(model->setData(model->index(row), Qt::Unchecked, Qt::CheckStateRole));
        }
        const QString status = controller.view().status;

        // The checks follow immediately with no wait, so without consent recover() must return
        // with nothing started and the status unchanged.
        controller.recover();

        QCOMPARE(script.questions.size(), questions);
        QVERIFY(script.repairs.isEmpty());
        QVERIFY(script.bar.isEmpty());
        QCOMPARE(controller.view().status, status);
        QVERIFY(controller.view().findEnabled);
        QVERIFY(controller.view().listEnabled);
    }

    void failedSearchLeavesDialogUsable_data()
    {
        QTest::addColumn<bool>("programException");
        QTest::newRow("program exception") << true;
        QTest::newRow("standard exception") << false;
    }

    // A search that throws used to leave every button disabled and the bar busy for good.
    void failedSearchLeavesDialogUsable()
    {
        QFETCH(bool, programException);
        const QSharedPointer<Vorn::RecoverDialog> dialog = Vorn::RecoverDialog::create();
        dialog->show();
        const Controls controls(*dialog);
        QVERIFY(controls.complete());
        auto [find, recover, close, list, bar] = controls;
        // The search throws either the program's IOException or a standard exception; both must
        // end with one alert and the controls back on.
        dialog->controller()->setSearch([programException]() -> Vorn::RecoverySearchResult {
            if (programException)
                throw Vorn::IOException(QStringLiteral("Could not read folder"));
            throw std::runtime_error("walk failed");
        });

        QTest::mouseClick(find, Qt::LeftButton);
        // Right after the click the search is under way: Find and Close are off and the bar is
        // busy with maximum 0.
        QVERIFY(!find->isEnabled());
        QVERIFY(!close->isEnabled());
        QCOMPARE(bar->maximum(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(find->isEnabled(), waitMs);
        QVERIFY(close->isEnabled());
        QVERIFY(list->isEnabled());
        QVERIFY(!recover->isEnabled());
        // After the failure the bar is back to 0..100 but stays disabled, and Recover stays off
        // because nothing was found.
        QCOMPARE(bar->maximum(), 100);
        QVERIFY(!bar->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts->titles(),
                                  QStringList{"Error occurred while searching for recoverable projects"},
                                  waitMs);

        // And it can search again.
        dialog->controller()->setSearch(fiveProjects);
        QTest::mouseClick(find, Qt::LeftButton);
        // Replacing the search and clicking Find again must list all five, showing the failure
        // left no stuck state.
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 5, waitMs);
        QVERIFY(recover->isEnabled());
    }

    void nothingLeftToRecoverDisablesRecover_data()
    {
        QTest::addColumn<int>("found");
        QTest::addColumn<QString>("status");
        QTest::newRow("search found nothing") << 0 << "No recoverable projects were found.";
        QTest::newRow("every row repaired") << 2 << "Recovered 2/2 projects";
    }

    // Recover used to stay enabled after "Found 0 recoverable projects!" and did nothing when pressed.
    void nothingLeftToRecoverDisablesRecover()
    {
        QFETCH(int, found);
        QFETCH(QString, status);
        const QSharedPointer<Vorn::RecoverDialog> dialog = Vorn::RecoverDialog::create();
        dialog->show();
        const Controls controls(*dialog);
        QVERIFY(controls.complete());
        auto [find, recover, close, list, bar] = controls;
        Q_UNUSED(bar);
        Script script;
        script.attach(*dialog->controller());
        dialog->controller()->setSearch([found] {
            Vorn::RecoverySearchResult result = fiveProjects();
            // mid(0, found) keeps the first found entries: none, or A and B.
            result.recoverable = result.recoverable.mid(0, found);
            return result;
        });

        QTest::mouseClick(find, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(find->isEnabled(), waitMs);
        QCOMPARE(list->model()->rowCount(), found);
        QCOMPARE(recover->isEnabled(), found > 0);
        if (found > 0) {
            QTest::mouseClick(recover, Qt::LeftButton);
            // While the repairs run, nothing that would start another or drop the dialog is on.
            QVERIFY(!find->isEnabled() && !recover->isEnabled() && !close->isEnabled() && !list->isEnabled());
            // Escape during the run must not close the dialog while repairs are still going.
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
            QVERIFY(dialog->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(find->isEnabled(), waitMs);
        }

        QCOMPARE(dialog->findChild<QLabel*>("statusLabel")->text(), status);
        QVERIFY(!recover->isEnabled());
        QVERIFY(find->isEnabled());
        QVERIFY(close->isEnabled());
        QVERIFY(list->isEnabled());
        QCOMPARE(script.repairs.size(), found);
    }

    void findInTheWindowCountsAndNamesDamagedPackagesWithoutUsableBackup_data()
    {
        QTest::addColumn<QStringList>("packages");
        QTest::addColumn<QString>("status");
        QTest::newRow("one repairable")
            << QStringList{"repairable"} << QStringLiteral("Found 1 recoverable project!");
        QTest::newRow("three without a usable backup")
            << QStringList{"no backup", "every backup damaged", "only backup links out"}
            << QStringLiteral("No recoverable projects were found. 3 damaged projects have no usable backup "
                              "and cannot be recovered.");
        QTest::newRow("two repairable, one without a usable backup")
            << QStringList{"repairable", "no backup", "repairable"}
            << QStringLiteral("Found 2 recoverable projects! 1 damaged project has no usable backup and "
                              "cannot be recovered.");
    }

    // Damaged real packages that nothing can repair used to be in neither the catalogue nor the
    // list, with "Found 0 recoverable projects!" the only word: the window counts and names them in
    // a list of their own, which offers nothing for repair; the closing message says to which
    // backup, of which date, the repaired ones went back.
    void findInTheWindowCountsAndNamesDamagedPackagesWithoutUsableBackup()
    {
        QFETCH(QStringList, packages);
        QFETCH(QString, status);
        QTemporaryDir library;
        QTemporaryDir elsewhere;
        QVERIFY(library.isValid() && elsewhere.isValid());
        QStringList repairable;
        QStringList unrecoverable;
        QHash<QString, QByteArray> damagedMetaData;
        // Each package is laid in its own numbered subfolder; repairable ones are expected in the
        // main list, the others in the unrecoverable list as "path (reason)", with their
        // MetaData.plist bytes saved to prove later that nothing wrote to them.
        for (int i = 0; i < packages.size(); ++i) {
            const QString package =
                layDamagedFixture(packages.at(i), library.filePath(QString::number(i)), elsewhere.path());
            QVERIFY2(!package.isEmpty(), qPrintable(packages.at(i)));
            const QString reason = unrecoverableReason(packages.at(i));
            if (reason.isEmpty()) {
                repairable << package;
                continue;
            }
            unrecoverable << QStringLiteral("%1 (%2)").arg(package, reason);
            const QString metaData = package + QStringLiteral("/Alternatives/000/MetaData.plist");
            damagedMetaData.insert(metaData, PackageFactory::readFile(metaData));
        }
        // Points the monitor at the temporary library so the dialog's real search scans exactly
        // these packages.
        QVERIFY(useLibrary(library.path()));

        // As the main window makes it, over the monitor's folders, the real queue and repair.
        const QSharedPointer<Vorn::RecoverDialog> dialog = Vorn::RecoverDialog::create();
        dialog->show();
        const Controls controls(*dialog);
        QVERIFY(controls.complete());
        auto* unrecoverableList = dialog->findChild<QListView*>("unrecoverableList");
        QVERIFY(unrecoverableList);
        QVERIFY(!unrecoverableList->isVisible());
        QTest::mouseClick(controls.find, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(controls.find->isEnabled(), waitMs);

        QCOMPARE(dialog->findChild<QLabel*>("statusLabel")->text(), status);
        QCOMPARE(OrvelleTest::listTexts(controls.list), repairable);
        QCOMPARE(unrecoverableList->isVisible(), !unrecoverable.isEmpty());
        QCOMPARE(dialog->findChild<QLabel*>("unrecoverableLabel")->isVisible(), !unrecoverable.isEmpty());
        QCOMPARE(OrvelleTest::listTexts(unrecoverableList), unrecoverable);
        QAbstractItemModel* named = unrecoverableList->model();
        // Every row of the named list must offer neither a checkbox nor editing, so nothing there
        // can be chosen for repair.
        for (int row = 0; row < named->rowCount(); ++row) {
            QVERIFY(!named->flags(named->index(row, 0)).testFlag(Qt::ItemIsUserCheckable));
            QVERIFY(!named->flags(named->index(row, 0)).testFlag(Qt::ItemIsEditable));
        }
        QCOMPARE(controls.recover->isEnabled(), !repairable.isEmpty());
        if (!repairable.isEmpty()) {
            const QStringList closing = recoverAnsweringYes(*controls.recover);
            // One package is named in the singular and several in the plural, matching the
            // question and the closing notice.
            const QString count = repairable.size() == 1
                                      ? QStringLiteral("1 project")
                                      : QStringLiteral("%1 projects").arg(repairable.size());
            QCOMPARE(closing.value(0), QStringLiteral("Do you want Orvelle to recover %1?").arg(count));
            QCOMPARE(closing.value(1), QStringLiteral("Orvelle recovered %1!").arg(count));
            // Every repaired package goes back to backup 02, the newest laid by layDamagedFixture.
            const QString saved = QLocale().toString(fixtureBackupTime(2), QLocale::ShortFormat);
            for (const QString& package : repairable) {
                QVERIFY2(closing.value(2).contains(
                             QStringLiteral("%1, alternative 000: backup 02 of %2").arg(package, saved)),
                         qPrintable(closing.value(2)));
                QVERIFY(catalogueReadFailure(package).isEmpty());
            }
            QVERIFY2(closing.value(2).contains(QStringLiteral("changes saved after that backup are no "
                                                              "longer in the project")),
                     qPrintable(closing.value(2)));
        }
        // Unrecoverable packages must be byte-for-byte unchanged after the search and any run.
        for (auto it = damagedMetaData.cbegin(); it != damagedMetaData.cend(); ++it)
            QCOMPARE(PackageFactory::readFile(it.key()), it.value());
        QVERIFY(TaskPump::waitForIdle());
        QVERIFY(m_alerts->titles().isEmpty());
        dialog->hide();
        // Resets the monitor to no root paths so later tests do not search this temporary library.
        QVERIFY(useLibrary(QString()));
    }

    // The result of a search still running when the dialog goes is dropped on the GUI thread; a
    // hidden dialog still gets it.
    void searchOutlivingDialogDropsItsResult()
    {
        OrvelleTest::CallbackGate gate;
        QSharedPointer<Vorn::RecoverDialog> dialog = Vorn::RecoverDialog::create();
        dialog->controller()->setSearch([&gate] {
            gate.waitOpen();
            return fiveProjects();
        });
        dialog->controller()->findRecoverable();
        // The search blocks at the gate once entered; the dialog is dropped while it waits, then
        // the gate opens so the result arrives with no dialog, and the idle wait lets that
        // delivery happen.
        QVERIFY(TaskPump::waitUntil([&gate] { return gate.entered(); }));
        dialog.reset();
        gate.open();
        QVERIFY(TaskPump::waitForIdle());

        dialog = Vorn::RecoverDialog::create();
        dialog->show();
        dialog->controller()->setSearch(fiveProjects);
        dialog->controller()->findRecoverable();
        // Hiding before the result lands must not drop it: the model still receives all five rows.
        dialog->hide();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(dialog->controller()->model()->rowCount(), 5);
        QVERIFY(m_alerts->titles().isEmpty());
    }

private:
    // Replaced in init() before each test function.
    std::shared_ptr<OrvelleTest::AlertSink> m_alerts;
};

ORVELLE_TEST_MAIN(TestRecoverDialog)
#include "tst_recoverdialog.moc"
