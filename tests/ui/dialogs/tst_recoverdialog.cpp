#include <stdexcept>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "core/exception.h"
#include "monitor/projectrecords.h"
#include "projects/plist/plistfile.h"
#include "projects/projectdetails.h"
#include "projects/projectrecovery.h"
#include "support/alertsink.h"
#include "support/callbackgate.h"
#include "support/catalogueprobe.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/dialogs/recoverableprojectsmodel.h"
#include "ui/dialogs/recoverdialog.h"
#include "ui/dialogs/recoverycontroller.h"

using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;
using Vorn::RecoverableProject;
using Vorn::RecoveryController;

namespace {

constexpr int waitMs = 15000;

QList<RecoverableProject> fiveProjects()
{
    QList<RecoverableProject> projects;
    for (const char* name : {"A", "B", "C", "D", "E"})
        projects.append(RecoverableProject(QStringLiteral("/music/%1.logicx").arg(QLatin1String(name))));
    return projects;
}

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
    Vorn::Question::Answer answer = Vorn::Question::Answer::Yes;
    QHash<QString, QString> outcomes;
    QStringList questions;
    QStringList notices;
    QStringList repairs;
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
            const QString outcome = outcomes.value(name, QStringLiteral("true"));
            if (outcome == QLatin1String("throws"))
                throw Vorn::Exception(QStringLiteral("damaged beyond repair"));
            if (outcome == QLatin1String("fails"))
                throw std::runtime_error("disk full");
            return outcome == QLatin1String("true") ? repaired() : RecoverableProject::Outcome();
        });
        QObject::connect(&controller, &RecoveryController::viewChanged, &controller, [this, &controller] {
            const RecoveryController::View& view = controller.view();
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
    return false;
}

// Why the catalogue cannot read the package; empty when it reads.
QString catalogueReadFailure(const QString& package)
{
    const Vorn::RecordValues texts = Vorn::readRecordValues(Vorn::ProjectDetails(package), false);
    if (!texts.readError)
        return QString();
    try {
        std::rethrow_exception(texts.readError);
    } catch (const std::exception& exception) {
        return QString::fromLocal8Bit(exception.what()) + QStringLiteral(" (unreadable)");
    }
}

// A controller whose search returns the five projects, with rows B and D unchecked.
void listFiveWithThreeChecked(RecoveryController& controller)
{
    controller.setSearch(fiveProjects);
    controller.findRecoverable();
    QVERIFY(TaskPump::waitUntil([&controller] { return controller.view().findEnabled; }));
    QCOMPARE(controller.view().status, QStringLiteral("Found 5 recoverable projects!"));
    Vorn::RecoverableProjectsModel* model = controller.model();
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

    void init() { m_alerts = OrvelleTest::AlertSink::install(); }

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
        QTest::newRow("all repaired")
            << "true" << QList<int>{0, 33, 66, 100} << all << "Recovered 3/5 projects"
            << QStringList{"Orvelle recovered 3 project(s)!"} << QStringList();
        QTest::newRow("one not repaired")
            << "false" << QList<int>{0, 33, 66} << withoutC << "Recovered 2/5 projects"
            << QStringList{"Orvelle recovered 2 project(s)!"} << QStringList();
        QTest::newRow("one throws") << "throws" << QList<int>{0, 33, 66} << withoutC
                                    << "Recovered 2/5 projects"
                                    << QStringList{"Orvelle recovered 2 project(s)!"} << QStringList();
        QStringList onlyA = withoutC;
        onlyA[4] = QStringLiteral("/music/E.logicx");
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
        QAbstractItemModelTester tester(controller.model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        Script script;
        script.outcomes.insert(QStringLiteral("C.logicx"), outcomeOfC);
        script.attach(controller);
        listFiveWithThreeChecked(controller);

        controller.recover();

        QCOMPARE(script.questions, QStringList{"Do you want Orvelle to recover 3 project(s)?"});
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
            QTest::addRow("%s, usable backups", row.name)
                << row.file << int(row.how) << true << true << true << QString();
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
        PackageFactory factory(root.path(), QStringLiteral("Song"));
        for (int i = 0; i < 3; ++i)
            factory.backup(0, QStringLiteral("0%1").arg(i), day.addDays(i));
        const QString package = factory.build();
        QVERIFY(!package.isEmpty());
        QVERIFY(catalogueReadFailure(package).isEmpty());
        const QString backups = package + QStringLiteral("/Alternatives/000/Project File Backups/");
        for (int i = 0; i < 3; ++i) {
            const QString backupMetaData = backups + QStringLiteral("0%1/MetaData.plist").arg(i);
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
        controller.setSearch([searched] { return Vorn::findRecoverableProjects(QStringList{searched}); });
        controller.findRecoverable();
        QVERIFY(TaskPump::waitUntil([&controller] { return controller.view().findEnabled; }));
        QCOMPARE(controller.model()->rowCount(), listed ? 1 : 0);
        QCOMPARE(controller.view().recoverEnabled, listed);
        if (!listed) {
            QCOMPARE(controller.view().status, QStringLiteral("Found 0 recoverable projects!"));
            return;
        }

        controller.recover();
        QCOMPARE(notice, QStringLiteral("Orvelle recovered %1 project(s)!").arg(repaired ? 1 : 0));
        QCOMPARE(controller.recoveredCount(), repaired ? 1u : 0u);
        QCOMPARE(controller.model()->isRecovered(0), repaired);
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
        QCOMPARE(script.bar, (QList<int>{0, 33, 66, 100}));

        script.bar.clear();
        Vorn::RecoverableProjectsModel* model = controller.model();
        QVERIFY(model->setData(model->index(1), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(model->index(3), Qt::Checked, Qt::CheckStateRole));
        controller.recover();

        QCOMPARE(script.questions.last(), QStringLiteral("Do you want Orvelle to recover 2 project(s)?"));
        QCOMPARE(script.bar, (QList<int>{0, 50, 100}));
        QCOMPARE(controller.view().status, QStringLiteral("Recovered 5/5 projects"));
        QCOMPARE(script.notices.last(), QStringLiteral("Orvelle recovered 5 project(s)!"));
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
        if (noneChecked) {
            for (int row : {0, 2, 4})
                QVERIFY(model->setData(model->index(row), Qt::Unchecked, Qt::CheckStateRole));
        }
        const QString status = controller.view().status;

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
        dialog->controller()->setSearch([programException]() -> QList<RecoverableProject> {
            if (programException)
                throw Vorn::IOException(QStringLiteral("Could not read folder"));
            throw std::runtime_error("walk failed");
        });

        QTest::mouseClick(find, Qt::LeftButton);
        QVERIFY(!find->isEnabled());
        QVERIFY(!close->isEnabled());
        QCOMPARE(bar->maximum(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(find->isEnabled(), waitMs);
        QVERIFY(close->isEnabled());
        QVERIFY(list->isEnabled());
        QVERIFY(!recover->isEnabled());
        QCOMPARE(bar->maximum(), 100);
        QVERIFY(!bar->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts->titles(),
                                  QStringList{"Error occurred while searching for recoverable projects"},
                                  waitMs);

        // And it can search again.
        dialog->controller()->setSearch(fiveProjects);
        QTest::mouseClick(find, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 5, waitMs);
        QVERIFY(recover->isEnabled());
    }

    void nothingLeftToRecoverDisablesRecover_data()
    {
        QTest::addColumn<int>("found");
        QTest::addColumn<QString>("status");
        QTest::newRow("search found nothing") << 0 << "Found 0 recoverable projects!";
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
        dialog->controller()->setSearch([found] { return fiveProjects().mid(0, found); });

        QTest::mouseClick(find, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(find->isEnabled(), waitMs);
        QCOMPARE(list->model()->rowCount(), found);
        QCOMPARE(recover->isEnabled(), found > 0);
        if (found > 0)
            QTest::mouseClick(recover, Qt::LeftButton);

        QCOMPARE(dialog->findChild<QLabel*>("statusLabel")->text(), status);
        QVERIFY(!recover->isEnabled());
        QVERIFY(find->isEnabled());
        QVERIFY(close->isEnabled());
        QVERIFY(list->isEnabled());
        QCOMPARE(script.repairs.size(), found);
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
        QVERIFY(TaskPump::waitUntil([&gate] { return gate.entered(); }));
        dialog.reset();
        gate.open();
        QVERIFY(TaskPump::waitForIdle());

        dialog = Vorn::RecoverDialog::create();
        dialog->show();
        dialog->controller()->setSearch(fiveProjects);
        dialog->controller()->findRecoverable();
        dialog->hide();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(dialog->controller()->model()->rowCount(), 5);
        QVERIFY(m_alerts->titles().isEmpty());
    }

private:
    std::shared_ptr<OrvelleTest::AlertSink> m_alerts;
};

ORVELLE_TEST_MAIN(TestRecoverDialog)
#include "tst_recoverdialog.moc"
