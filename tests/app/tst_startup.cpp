// Start-up runs once per process (it builds the process-wide monitor and task queue), so every case
// runs it in a child process of this test, with a home of its own.

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "app/setupwizardrun.h"
#include "app/startup.h"
#include "core/alertpresenter.h"
#include "core/constants.h"
#include "core/exception.h"
#include "core/log.h"
#include "database/querytask.h"
#include "database/simpletask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/cataloguerepair.h"
#include "monitor/projectmonitor.h"
#include "platform/inotifyeventservice.h"
#include "platform/seenrecord.h"
#include "support/cataloguedamage.h"
#include "support/leafscan.h"
#include "support/packagefactory.h"
#include "support/readonlydiskvfs.h"
#include "support/rowpages.h"
#include "support/windowuse.h"
#include "ui/dialogs/wizard.h"
#include "ui/mainwindow/mainwindow.h"

using namespace Vorn;

namespace {

constexpr int childTimeoutMs = 120000;

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Set by a scenario whose end is the alert it led to: the run quits a second after that alert, a
// second in which a repeated one would show too.
bool quitOnceTold = false;

class PrintingPresenter : public Vorn::AlertPresenter
{
public:
    void present(const Vorn::ErrorHandler::ErrorDetails& report) override
    {
        say(QStringLiteral("ALERT: ") + report.title);
        say(QStringLiteral("DETAILS: ") + report.details);
        if (quitOnceTold)
            QTimer::singleShot(1000, qApp, [] { QCoreApplication::exit(0); });
    }
};

// Waits until the catalogue is ready, as a user would before giving up on the wizard.
bool waitForCatalogue()
{
    QEventLoop loop;
    bool ready = false;
    QObject::connect(&Vorn::ProjectMonitor::instance(), &Vorn::ProjectMonitor::databaseInitialized, &loop,
                     [&] {
                         ready = true;
                         loop.quit();
                     });
    QTimer::singleShot(childTimeoutMs / 2, &loop, &QEventLoop::quit);
    loop.exec();
    return ready;
}

QSharedPointer<QWidget> quitWhenCatalogueReady()
{
    QObject::connect(&Vorn::ProjectMonitor::instance(), &Vorn::ProjectMonitor::databaseInitialized, qApp, [] {
        say(QStringLiteral("READY"));
        QCoreApplication::exit(0);
    });
    return QSharedPointer<QWidget>(new QWidget);
}

void click(Wizard& wizard, const char* button)
{
    if (auto* found = wizard.findChild<QPushButton*>(QString::fromLatin1(button)))
        found->click();
}

// The real wizard, driven as a user would: Import Backup (an import that brings settings saying
// "completedWizard", as a backup of a set-up installation does), then Close, or Agree and Finish
// without folders.
bool runWizardAfterImport(bool finish)
{
    return runSetupWizard([finish](Wizard& wizard) {
        wizard.setBackupImporter([] {
            QSettings(settingsFilePath(), QSettings::NativeFormat)
                .setValue(QStringLiteral("completedWizard"), true);
            return QStringLiteral("/backups/Orvelle-Backup.ovbk");
        });
        wizard.setAsker([](const Vorn::Question&) { return Vorn::Question::Answer::Yes; });
        QTimer::singleShot(0, &wizard, [&wizard, finish] {
            say(QStringLiteral("WIZARD"));
            click(wizard, "importBackupButton");
            if (finish) {
                click(wizard, "nextButton");
                click(wizard, "nextButton");
            } else {
                click(wizard, "previousButton");
            }
        });
    });
}

// Once the catalogue is ready: the signal to the process itself, as logout or kill sends it.
QSharedPointer<QWidget> signalWhenCatalogueReady(int signalNumber)
{
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { say(QStringLiteral("ABOUT TO QUIT")); });
    QObject::connect(&Vorn::ProjectMonitor::instance(), &Vorn::ProjectMonitor::databaseInitialized, qApp,
                     [signalNumber] { ::kill(::getpid(), signalNumber); });
    auto window = QSharedPointer<QWidget>(new QWidget);
    window->show();
    return window;
}

// The window start-up opens, quit once its first loads have ended: its models then hold query
// results of the queue's connections.
QSharedPointer<QWidget> quitMainWindowWhenLoaded()
{
    QSharedPointer<MainWindow> window = MainWindow::create();
    QObject::connect(&Vorn::ProjectMonitor::instance(), &Vorn::ProjectMonitor::databaseInitialized, qApp, [] {
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, qApp, [] {
            if (!Vorn::TaskManager::instance().isIdle())
                return;
            say(QStringLiteral("QUIT"));
            QCoreApplication::exit(0);
        });
        poll->start(50);
    });
    return window;
}

// The window start-up opens; tells how many projects its table shows once it shows at least the
// number in ORVELLE_EXPECTED_ROWS, then quits (after ORVELLE_QUIT_AFTER_MS, where a run must give
// the event service time to finish laying its watches).
QSharedPointer<QWidget> showRowsWhenFilled()
{
    QSharedPointer<MainWindow> window = MainWindow::create();
    const int expected = qEnvironmentVariableIntValue("ORVELLE_EXPECTED_ROWS");
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [shown = window.data(), expected, poll] {
        const QTableView* table = OrvelleTest::WindowUse::table(*shown);
        if (!table || !table->model() || table->model()->rowCount() < expected)
            return;
        poll->stop();
        say(QStringLiteral("ROWS %1").arg(table->model()->rowCount()));
        QTimer::singleShot(qEnvironmentVariableIntValue("ORVELLE_QUIT_AFTER_MS"), qApp,
                           [] { QCoreApplication::exit(0); });
    });
    poll->start(50);
    return window;
}

// Overwrites whole pages of a catalogue file with random bytes, as a failing disk loses sectors.
bool overwritePages(const QString& path, const QList<quint32>& pages, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    constexpr qint64 pageSize = 4096;
    QRandomGenerator random(seed);
    for (const quint32 page : pages) {
        QByteArray noise(pageSize, '\0');
        for (char& byte : noise)
            byte = char(random.generate());
        if (!file.seek((page - 1) * pageSize) || file.write(noise) != pageSize)
            return false;
    }
    return true;
}

QList<quint32> pagesToDamage()
{
    QList<quint32> pages;
    for (const QByteArray& page : qgetenv("ORVELLE_DAMAGE_PAGES").split(','))
        pages << page.toUInt();
    return pages;
}

// Once the catalogue is ready, as a disk going bad under the running program: every page is read
// into the queue's cache, the pages in ORVELLE_DAMAGE_PAGES are overwritten behind it, and a rating
// is written through the cache. Quits once the repair that the quiet-time check starts has ended.
QSharedPointer<QWidget> damageWhenReady()
{
    QObject::connect(&Vorn::ProjectMonitor::instance(), &Vorn::ProjectMonitor::databaseInitialized, qApp, [] {
        Vorn::TaskManager& queue = Vorn::TaskManager::instance();
        queue.setDamageCheckInterval(std::chrono::milliseconds(0));
        auto* repair = Vorn::ProjectMonitor::instance().findChild<Vorn::CatalogueRepair*>();
        QObject::connect(repair, &Vorn::CatalogueRepair::finished, qApp, [](bool salvaged) {
            say(QStringLiteral("REPAIRED %1").arg(int(salvaged)));
            quitOnceTold = true;
        });
        Vorn::QueryTask read(
            QStringLiteral("SELECT (SELECT sum(length(notes)) FROM projects), (SELECT count(*) "
                           "FROM project_tag_map), (SELECT count(*) FROM collections_projects_map);"),
            queue.mainDb, true);
        read.callback = [](std::shared_ptr<Vorn::Task>) {
            Vorn::TaskManager::addTask(Vorn::SimpleTask([] {
                Vorn::TaskManager::instance().checkpointDatabases();
                overwritePages(mainDatabasePath(), pagesToDamage(), 57);
            }));
            Vorn::TaskManager::addTask(
                Vorn::QueryTask(QStringLiteral("UPDATE projects SET star_rating=5 WHERE project_id=1;"),
                                Vorn::TaskManager::instance().mainDb, true));
        };
        Vorn::TaskManager::addTask(read);
    });
    return QSharedPointer<QWidget>(new QWidget);
}

// Once the catalogue is ready, as its file system turning read-only under the running program:
// writes fail for three seconds while the user goes on rating and the write probe runs every 50 ms;
// then the disk can be written again and the rating is set back. Quits once that is stored.
QSharedPointer<QWidget> refuseWritesWhenReady()
{
    QObject::connect(&Vorn::ProjectMonitor::instance(), &Vorn::ProjectMonitor::databaseInitialized, qApp, [] {
        Vorn::ProjectMonitor::instance().setWriteProbeInterval(50);
        OrvelleTest::ReadOnlyDiskVfs::setReadOnly(true);
        auto* ratings = new QTimer(qApp);
        QObject::connect(ratings, &QTimer::timeout, qApp, [] {
            Vorn::TaskManager::addTask(Vorn::QueryTask(
                QStringLiteral("UPDATE projects SET star_rating=(star_rating+1)%6 WHERE project_id=2;"),
                Vorn::TaskManager::instance().mainDb, false));
        });
        ratings->start(100);
        QTimer::singleShot(3000, qApp, [ratings] {
            ratings->stop();
            OrvelleTest::ReadOnlyDiskVfs::setReadOnly(false);
            Vorn::QueryTask restore(QStringLiteral("UPDATE projects SET star_rating=2 WHERE project_id=2;"),
                                    Vorn::TaskManager::instance().mainDb, true);
            restore.callback = [](std::shared_ptr<Vorn::Task>) {
                Vorn::TaskManager::afterCommit([](bool committed) {
                    say(QStringLiteral("STORED %1").arg(int(committed)));
                    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); });
                });
            };
            Vorn::TaskManager::addTask(restore);
        });
    });
    return QSharedPointer<QWidget>(new QWidget);
}

// Once the catalogue is ready: projects of another library are written (and, `withFolder`, a
// monitored folder of it), and the program dies before its write-ahead logs are folded into the
// files, as a crash or a kill leaves them.
QSharedPointer<QWidget> writeThenCrashWhenReady(bool withFolder)
{
    QObject::connect(
        &Vorn::ProjectMonitor::instance(), &Vorn::ProjectMonitor::databaseInitialized, qApp, [withFolder] {
            if (withFolder)
                Vorn::TaskManager::addTask(Vorn::QueryTask(
                    QStringLiteral("INSERT INTO root_project_search_paths VALUES ('/elsewhere/');"),
                    Vorn::TaskManager::instance().rootPathsDb, true));
            QStringList values;
            for (int id = 1; id <= 150; ++id)
                values << QStringLiteral(
                              "(%1, '/elsewhere/', 'Other %1.logicx', 'Other %1', 90, 4, 48000, 3)")
                              .arg(id + 5000);
            Vorn::TaskManager::addTask(Vorn::QueryTask(
                QStringLiteral(
                    "INSERT INTO projects (project_id, filepath, filename, name, bpm, number_of_tracks, "
                    "sample_rate, star_rating) VALUES %1;")
                    .arg(values.join(QStringLiteral(", "))),
                Vorn::TaskManager::instance().mainDb, true));
            Vorn::QueryTask change(QStringLiteral("UPDATE projects SET notes='changed later';"),
                                   Vorn::TaskManager::instance().mainDb, true);
            change.callback = [](std::shared_ptr<Vorn::Task>) {
                Vorn::TaskManager::afterCommit([](bool) { ::_exit(3); });
            };
            Vorn::TaskManager::addTask(change);
        });
    return QSharedPointer<QWidget>(new QWidget);
}

int runChild(const QByteArray& scenario, char* program)
{
    // The record of the packages seen waits this long for quiet instead of its half minute.
    if (qEnvironmentVariableIsSet("ORVELLE_RECORD_QUIET_MS")) {
        Vorn::InotifyEventService::Settings settings;
        settings.seenRecordQuietMs = qEnvironmentVariableIntValue("ORVELLE_RECORD_QUIET_MS");
        settings.seenRecordDelayMs = 0;
        Vorn::FileEventService::setInstance(Vorn::InotifyEventService::create(settings));
    }
    StartupHooks hooks;
    hooks.alertPresenter = std::make_shared<PrintingPresenter>();
    hooks.runWizard = [] {
        say(QStringLiteral("WIZARD"));
        return false;
    };
    hooks.createWindow = [scenario]() -> QSharedPointer<QWidget> {
        if (scenario == "level") {
            say(QStringLiteral("LEVEL %1").arg(int(Logging::Log::level())));
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            return QSharedPointer<QWidget>(new QWidget);
        }
        if (scenario == "main-window")
            return quitMainWindowWhenLoaded();
        if (scenario == "window-rows")
            return showRowsWhenFilled();
        if (scenario == "throw-orvelle")
            throw Vorn::Exception(QStringLiteral("window went wrong"));
        if (scenario == "throw-standard")
            throw std::runtime_error("window went wrong");
        if (scenario == "throw-other")
            throw 42;
        if (scenario.startsWith("signal-"))
            return signalWhenCatalogueReady(scenario.mid(7).toInt());
        if (scenario == "crash-when-ready") {
            QObject::connect(&Vorn::ProjectMonitor::instance(), &Vorn::ProjectMonitor::databaseInitialized,
                             qApp, [] { ::_exit(3); });
            return QSharedPointer<QWidget>(new QWidget);
        }
        if (scenario == "damage-while-open")
            return damageWhenReady();
        if (scenario == "read-only-while-open")
            return refuseWritesWhenReady();
        if (scenario == "write-then-crash")
            return writeThenCrashWhenReady(false);
        if (scenario == "write-folder-then-crash")
            return writeThenCrashWhenReady(true);
        if (scenario.startsWith("wizard-import")) {
            say(QStringLiteral("MONITOR HELD %1").arg(int(Vorn::ProjectMonitor::instance().isHeldStopped())));
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            return QSharedPointer<QWidget>(new QWidget);
        }
        return quitWhenCatalogueReady();
    };
    if (scenario == "wizard-import-close")
        hooks.runWizard = [] { return runWizardAfterImport(false); };
    if (scenario == "wizard-import-finish")
        hooks.runWizard = [] { return runWizardAfterImport(true); };
    if (scenario == "abandon-when-ready") {
        hooks.runWizard = [] {
            say(QString::fromLatin1(waitForCatalogue() ? "WIZARD AFTER READY" : "WIZARD WITHOUT CATALOGUE"));
            return false;
        };
    }
    // Before any connection opens: connections keep the file layer they were opened with.
    if (scenario == "read-only-while-open")
        OrvelleTest::ReadOnlyDiskVfs::install();
    int argc = 1;
    char* argv[] = {program, nullptr};
    return startOrvelle(argc, argv, hooks);
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void storedLogLevelIsApplied_data();
    void storedLogLevelIsApplied();
    void loggingRuleWritesItsAreaAlone_data();
    void loggingRuleWritesItsAreaAlone();
    void abandonedWizardRemovesWhatThisRunCreated();
    void abandonedWizardKeepsAnExistingCatalogue();
    void unopenableCatalogueEndsWithAlertAndOne();
    void readOnlyFolderWithACatalogueEndsWithAlertAndOne();
    void exceptionEndsWithFatalErrorAndOne_data();
    void exceptionEndsWithFatalErrorAndOne();
    void closingTheWizardAfterAnImportEndsStartup();
    void mainWindowOpensOverARunningMonitor();
    void quitSignalGoesThroughShutdown_data();
    void quitSignalGoesThroughShutdown();
    void secondInstanceIsRefused();
    void lockLeftByACrashIsTakenOver();
    void quitWithTheMainWindowLeavesNoLeak();
    void firstSearchCutShortIsCompletedBehindTheWindow();
    void catalogueMadeAnewOverAKnownLibraryIsFilledAgain();
    void damagedCatalogueIsToldSetAsideAndSalvaged_data();
    void damagedCatalogueIsToldSetAsideAndSalvaged();
    void damageIsToldOnceKeptAndEveryRowThatReadsSaved_data();
    void damageIsToldOnceKeptAndEveryRowThatReadsSaved();

private:
    void monitorLibraryOfThreeWithSearchCutShort();
    struct ChildRun
    {
        int exitCode = -1;
        bool finished = false;
        QString output;
        QString errors;
    };

    // `checkLeaks`: LeakSanitizer checks the child's exit (in a build with AddressSanitizer).
    // `otherHome`: the run's home instead of this test's own.
    ChildRun runStartup(const QString& scenario, bool checkLeaks = false,
                        const QString& otherHome = QString());
    QString configFile() const;
    QString dataFolder() const;
    QString logText() const;
    void writeSettings(const QVariantMap& values);

    std::unique_ptr<QTemporaryDir> home;
};

void StartupTest::init()
{
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    QDir().mkpath(home->filePath(QStringLiteral("config")));
    QDir().mkpath(home->filePath(QStringLiteral("data")));
}

QString StartupTest::configFile() const
{
    return home->filePath(QStringLiteral("config/%1/%2.conf").arg(organisationDomain, applicationName));
}

QString StartupTest::dataFolder() const
{
    return home->filePath(QStringLiteral("data/Orvelle"));
}

QString StartupTest::logText() const
{
    QFile log(dataFolder() + QStringLiteral("/orvelle.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(log.readAll());
}

void StartupTest::writeSettings(const QVariantMap& values)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

StartupTest::ChildRun StartupTest::runStartup(const QString& scenario, bool checkLeaks,
                                              const QString& otherHome)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString homePath = otherHome.isEmpty() ? home->path() : otherHome;
    environment.insert(QStringLiteral("HOME"), homePath);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), homePath + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), homePath + QStringLiteral("/data"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (checkLeaks)
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--startup-child"), scenario});
    ChildRun run;
    run.finished = child.waitForFinished(childTimeoutMs);
    if (!run.finished)
        child.kill();
    child.waitForFinished();
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = QString::fromUtf8(child.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(child.readAllStandardError());
    return run;
}

void StartupTest::storedLogLevelIsApplied_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("startLine");

    QTest::newRow("absent: critical, no start line") << QVariant() << 2 << false;
    QTest::newRow("debug") << QVariant(0) << 0 << true;
    QTest::newRow("info: start line still written") << QVariant(4) << 4 << true;
    QTest::newRow("warning ranks above the start line") << QVariant(1) << 1 << false;
    QTest::newRow("no number reads as debug") << QVariant(QStringLiteral("loud")) << 0 << true;
}

void StartupTest::storedLogLevelIsApplied()
{
    QFETCH(QVariant, stored);
    QFETCH(int, level);
    QFETCH(bool, startLine);

    QVariantMap settings{{QStringLiteral("completedWizard"), true}};
    if (stored.isValid())
        settings.insert(QStringLiteral("logLevel"), stored);
    writeSettings(settings);

    const ChildRun run = runStartup(QStringLiteral("level"));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QStringLiteral("LEVEL %1").arg(level)), qPrintable(run.output));
    QVERIFY(!run.output.contains(QStringLiteral("WIZARD")));
    QCOMPARE(logText().contains(QStringLiteral("Starting Orvelle v1.2! LogLevel:")), startLine);
}

void StartupTest::loggingRuleWritesItsAreaAlone_data()
{
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("monitorDebug");
    QTest::addColumn<bool>("othersBelowCritical");

    QTest::newRow("monitor rule at the default level")
        << QByteArray("orvelle.monitor.debug=true") << QVariant() << true << false;
    QTest::newRow("debug level: every area") << QByteArray() << QVariant(0) << true << true;
    QTest::newRow("default level: criticals alone") << QByteArray() << QVariant() << false << false;
}

// A start that searches a library of three, with the logging rules in its environment: a rule for
// one area writes that area's debug lines and leaves every other area to the log level.
void StartupTest::loggingRuleWritesItsAreaAlone()
{
    QFETCH(QByteArray, rules);
    QFETCH(QVariant, stored);
    QFETCH(bool, monitorDebug);
    QFETCH(bool, othersBelowCritical);

    monitorLibraryOfThreeWithSearchCutShort();
    if (QTest::currentTestFailed())
        return;
    if (stored.isValid())
        writeSettings({{QStringLiteral("logLevel"), stored}});
    qputenv("ORVELLE_EXPECTED_ROWS", "3");
    if (!rules.isEmpty())
        qputenv("QT_LOGGING_RULES", rules);
    const auto unset = qScopeGuard([] {
        qunsetenv("ORVELLE_EXPECTED_ROWS");
        qunsetenv("QT_LOGGING_RULES");
    });
    const ChildRun run = runStartup(QStringLiteral("window-rows"));
    QVERIFY2(run.finished, qPrintable(run.output));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QStringLiteral("ROWS 3")), qPrintable(run.output));

    static const QRegularExpression belowCritical(QStringLiteral(R"(\((DEBUG|INFO|WARNING)\): (\S+: )?)"));
    bool monitorDebugSeen = false;
    QStringList others;
    const QStringList lines = logText().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = belowCritical.match(line);
        if (!match.hasMatch())
            continue;
        if (match.captured(2) == QLatin1String("orvelle.monitor: "))
            monitorDebugSeen = monitorDebugSeen || match.captured(1) == QLatin1String("DEBUG");
        else
            others << line;
    }
    QCOMPARE(monitorDebugSeen, monitorDebug);
    QVERIFY2(!others.isEmpty() == othersBelowCritical, qPrintable(others.mid(0, 5).join(QLatin1Char('\n'))));
}

void StartupTest::abandonedWizardRemovesWhatThisRunCreated()
{
    writeSettings({{QStringLiteral("logLevel"), 0}});

    const ChildRun run = runStartup(QStringLiteral("abandon-when-ready"));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains(QStringLiteral("WIZARD AFTER READY")), qPrintable(run.output));
    QVERIFY(logText().contains(QStringLiteral("Setup wizard must be completed to start!")));
    // The process has ended: nothing is left that could write the files again.
    QVERIFY(!QFile::exists(configFile()));
    QVERIFY(!QFile::exists(dataFolder() + QLatin1Char('/') + mainDatabaseFileName));
    QVERIFY(!QFile::exists(dataFolder() + QLatin1Char('/') + rootPathsDatabaseFileName));
}

void StartupTest::abandonedWizardKeepsAnExistingCatalogue()
{
    writeSettings({{QStringLiteral("completedWizard"), true}});
    const ChildRun first = runStartup(QStringLiteral("ready"));
    QVERIFY(first.finished);
    QCOMPARE(first.exitCode, 0);
    const QString mainDatabase = dataFolder() + QLatin1Char('/') + mainDatabaseFileName;
    const qint64 catalogueSize = QFileInfo(mainDatabase).size();
    QVERIFY(catalogueSize > 0);

    // The settings lose "completedWizard"; the catalogue must survive the wizard being abandoned.
    QFile::remove(configFile());
    const ChildRun second = runStartup(QStringLiteral("abandon-when-ready"));
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 1);
    QVERIFY(!QFile::exists(configFile()));
    QCOMPARE(QFileInfo(mainDatabase).size(), catalogueSize);
    QVERIFY(QFile::exists(dataFolder() + QLatin1Char('/') + rootPathsDatabaseFileName));
}

// A folder or a link to a device where a database file should be is damage, set aside at start-up;
// a data folder that cannot be made is not.
void StartupTest::unopenableCatalogueEndsWithAlertAndOne()
{
    QFile file(dataFolder());
    QVERIFY(file.open(QIODevice::WriteOnly));
    writeSettings({{QStringLiteral("completedWizard"), true}});

    const ChildRun run = runStartup(QStringLiteral("ready"));
    QVERIFY2(run.finished, "start-up hung on a catalogue it cannot open");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains(QStringLiteral("ALERT: Could not open the catalogue")),
             qPrintable(run.output));
    QVERIFY(!run.output.contains(QStringLiteral("READY")));
}

void StartupTest::readOnlyFolderWithACatalogueEndsWithAlertAndOne()
{
    writeSettings({{QStringLiteral("completedWizard"), true}});
    const ChildRun first = runStartup(QStringLiteral("ready"));
    QVERIFY(first.finished);
    QCOMPARE(first.exitCode, 0);

    // The tests run as root, who writes past permission bits; an immutable folder stops root too.
    const auto setImmutable = [this](bool immutable) {
        const QString flag = immutable ? QStringLiteral("+i") : QStringLiteral("-i");
        return QProcess::execute(QStringLiteral("chattr"), {flag, dataFolder()}) == 0;
    };
    if (!setImmutable(true))
        QSKIP("The file system cannot make the data folder immutable");
    const auto writable = qScopeGuard([&setImmutable] { setImmutable(false); });

    const ChildRun run = runStartup(QStringLiteral("ready"));
    QVERIFY2(run.finished, "start-up hung on a catalogue it cannot write");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains(QStringLiteral("ALERT: Could not open the catalogue")),
             qPrintable(run.output));
    QVERIFY(!run.output.contains(QStringLiteral("database version")));
    QVERIFY(!run.output.contains(QStringLiteral("READY")));
}

void StartupTest::exceptionEndsWithFatalErrorAndOne_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("detail");

    QTest::newRow("program exception")
        << QStringLiteral("throw-orvelle") << QStringLiteral("window went wrong");
    QTest::newRow("standard exception")
        << QStringLiteral("throw-standard") << QStringLiteral("window went wrong");
    QTest::newRow("anything else") << QStringLiteral("throw-other")
                                   << QStringLiteral("Unknown exception caught...");
}

void StartupTest::exceptionEndsWithFatalErrorAndOne()
{
    QFETCH(QString, scenario);
    QFETCH(QString, detail);

    writeSettings({{QStringLiteral("completedWizard"), true}});
    const ChildRun run = runStartup(scenario);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    const QString log = logText();
    QVERIFY2(log.contains(QStringLiteral("(CRITICAL): orvelle.app: Fatal error.")), qPrintable(log));
    QVERIFY(log.contains(detail));
    QVERIFY(!run.output.contains(QStringLiteral("ALERT")));
}

void StartupTest::closingTheWizardAfterAnImportEndsStartup()
{
    writeSettings({{QStringLiteral("logLevel"), 0}});
    const ChildRun run = runStartup(QStringLiteral("wizard-import-close"));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains(QStringLiteral("WIZARD")), qPrintable(run.output));
    // The imported "completedWizard" does not open the window: the agreement was not accepted.
    QVERIFY2(!run.output.contains(QStringLiteral("MONITOR HELD")), qPrintable(run.output));
    QVERIFY(logText().contains(QStringLiteral("Setup wizard must be completed to start!")));
    QVERIFY(!QFile::exists(configFile()));
}

void StartupTest::mainWindowOpensOverARunningMonitor()
{
    writeSettings({{QStringLiteral("logLevel"), 0}});
    const ChildRun run = runStartup(QStringLiteral("wizard-import-finish"));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QStringLiteral("MONITOR HELD 0")), qPrintable(run.output));
}

void StartupTest::quitSignalGoesThroughShutdown_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void StartupTest::quitSignalGoesThroughShutdown()
{
    QFETCH(int, signalNumber);
    writeSettings({{QStringLiteral("completedWizard"), true}, {QStringLiteral("logLevel"), 0}});
    const ChildRun run = runStartup(QStringLiteral("signal-%1").arg(signalNumber));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QStringLiteral("ABOUT TO QUIT")), qPrintable(run.output));
    QVERIFY(logText().contains(QStringLiteral("Quitting on signal %1").arg(signalNumber)));
    // The queue shut down and closed the catalogue: no journal is left beside it.
    const QString mainDatabase = dataFolder() + QLatin1Char('/') + mainDatabaseFileName;
    QVERIFY(QFile::exists(mainDatabase));
    QVERIFY(!QFile::exists(mainDatabase + QStringLiteral("-wal")));
}

void StartupTest::secondInstanceIsRefused()
{
    writeSettings({{QStringLiteral("completedWizard"), true}});
    QVERIFY(QDir().mkpath(dataFolder()));
    // This test process stands for the Orvelle that is running.
    QLockFile running(dataFolder() + QStringLiteral("/orvelle.lock"));
    QVERIFY(running.tryLock(0));

    const ChildRun run = runStartup(QStringLiteral("ready"));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains(QStringLiteral("ALERT: Orvelle is already running")),
             qPrintable(run.output));
    QVERIFY(!run.output.contains(QStringLiteral("READY")));
    QVERIFY(!QFile::exists(dataFolder() + QLatin1Char('/') + mainDatabaseFileName));
}

void StartupTest::lockLeftByACrashIsTakenOver()
{
    writeSettings({{QStringLiteral("completedWizard"), true}});
    // A whole catalogue first: the crash below is about the lock, not about a half-made catalogue.
    const ChildRun first = runStartup(QStringLiteral("ready"));
    QVERIFY(first.finished);
    QCOMPARE(first.exitCode, 0);
    const ChildRun crashed = runStartup(QStringLiteral("crash-when-ready"));
    QVERIFY(crashed.finished);
    QCOMPARE(crashed.exitCode, 3);
    QVERIFY(QFile::exists(dataFolder() + QStringLiteral("/orvelle.lock")));

    const ChildRun next = runStartup(QStringLiteral("ready"));
    QVERIFY(next.finished);
    QCOMPARE(next.exitCode, 0);
    QVERIFY2(next.output.contains(QStringLiteral("READY")), qPrintable(next.output));
    QVERIFY(!next.output.contains(QStringLiteral("ALERT")));
}

// The table's and the sidebar's models hold query results of the queue's connections; freed only after
// those closed, they leaked at every quit.
void StartupTest::quitWithTheMainWindowLeavesNoLeak()
{
    writeSettings({{QStringLiteral("completedWizard"), true}});
    const ChildRun run = runStartup(QStringLiteral("main-window"), true);
    QVERIFY(run.finished);
    QVERIFY2(!run.errors.contains(QStringLiteral("LeakSanitizer")), qPrintable(run.errors));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.output.contains(QStringLiteral("QUIT")));
}

// A set-up completed over a monitored library of three packages, its first search cut short.
void StartupTest::monitorLibraryOfThreeWithSearchCutShort()
{
    const QString library = home->filePath(QStringLiteral("Library"));
    for (const char* name : {"One", "Two", "Three"})
        QVERIFY(!OrvelleTest::PackageFactory(library + QStringLiteral("/Band"), QString::fromLatin1(name))
                     .build()
                     .isEmpty());
    writeSettings({{QStringLiteral("completedWizard"), true}, {QStringLiteral("searchWasInProgress"), true}});
    QVERIFY(QDir().mkpath(dataFolder()));
    {
        QSqlDatabase rootPaths =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("root-paths"));
        rootPaths.setDatabaseName(dataFolder() + QLatin1Char('/') + rootPathsDatabaseFileName);
        QVERIFY(rootPaths.open());
        QSqlQuery query(rootPaths);
        QVERIFY(query.exec(
            QStringLiteral("CREATE TABLE root_project_search_paths (root_search_path TEXT DEFAULT NULL)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO root_project_search_paths VALUES ('%1')")
                               .arg(Vorn::escape(library))));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("root-paths"));
}

// A first search cut short left a completed set-up and nothing to resume from: the window opened over
// an incomplete catalogue at every later start, with no sign of it.
void StartupTest::firstSearchCutShortIsCompletedBehindTheWindow()
{
    monitorLibraryOfThreeWithSearchCutShort();
    if (QTest::currentTestFailed())
        return;

    qputenv("ORVELLE_EXPECTED_ROWS", "3");
    const auto unset = qScopeGuard([] { qunsetenv("ORVELLE_EXPECTED_ROWS"); });
    const ChildRun run = runStartup(QStringLiteral("window-rows"));
    QVERIFY2(run.finished, qPrintable(run.output));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QStringLiteral("ROWS 3")), qPrintable(run.output));
}

// The record of what the last run saw says the library is unchanged; a catalogue whose file went
// meanwhile must still get every package again.
void StartupTest::catalogueMadeAnewOverAKnownLibraryIsFilledAgain()
{
    monitorLibraryOfThreeWithSearchCutShort();
    if (QTest::currentTestFailed())
        return;
    qputenv("ORVELLE_EXPECTED_ROWS", "3");
    qputenv("ORVELLE_RECORD_QUIET_MS", "100");
    const auto unset = qScopeGuard([] {
        qunsetenv("ORVELLE_EXPECTED_ROWS");
        qunsetenv("ORVELLE_RECORD_QUIET_MS");
    });
    // The record is written once every watch is laid and the catalogue holds what was seen; a
    // loaded machine may still be laying them when the rows are in, so the first run stays a little
    // and is tried again.
    bool recorded = false;
    for (int attempt = 1; attempt <= 4 && !recorded; ++attempt) {
        qputenv("ORVELLE_QUIT_AFTER_MS", QByteArray::number(attempt * 1000));
        const ChildRun first = runStartup(QStringLiteral("window-rows"));
        qunsetenv("ORVELLE_QUIT_AFTER_MS");
        QVERIFY2(first.finished && first.output.contains(QStringLiteral("ROWS 3")), qPrintable(first.output));
        const std::optional<Vorn::SeenRecord> record =
            Vorn::SeenRecord::load(dataFolder() + QStringLiteral("/file-event-packages"));
        recorded = record && record->packages.size() == 3;
    }
    QVERIFY(recorded);
    {
        QSettings settings(configFile(), QSettings::IniFormat);
        QVERIFY(settings.contains(QStringLiteral("lastEventId")));
        settings.setValue(QStringLiteral("searchWasInProgress"), false);
    }

    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(dataFolder() + QLatin1Char('/') + mainDatabaseFileName + suffix);
    const ChildRun second = runStartup(QStringLiteral("window-rows"));
    QVERIFY2(second.finished, qPrintable(second.output));
    QVERIFY2(second.output.contains(QStringLiteral("ROWS 3")), qPrintable(second.output));
}

namespace {

// A connection of the test's own on one catalogue file; closed and removed when it goes.
class Catalogue
{
public:
    explicit Catalogue(const QString& path, bool readOnly = false)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        if (readOnly)
            database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        opened = database.open();
        // Reads what a file cut short still holds, as the salvage does, instead of refusing it all.
        if (readOnly)
            exec(QStringLiteral("PRAGMA writable_schema=ON"));
    }
    ~Catalogue()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    bool exec(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        if (query.exec(sql))
            return true;
        qWarning() << sql << query.lastError().text();
        return false;
    }
    // Every row of a statement as text, or nothing when it fails (rows that do not read).
    QStringList rows(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        QStringList rows;
        if (!query.exec(sql))
            return {};
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i)
                values << query.value(i).toString();
            rows << values.join('|');
        }
        if (query.lastError().isValid())
            return {};
        return rows;
    }
    bool isOpen() const { return opened; }

private:
    QString name = QStringLiteral("startup_test_catalogue");
    bool opened = false;
};

const QString projectColumns = QStringLiteral("project_id, name, star_rating, notes, genre_id");

// Each project, then each filing, as text; read one row at a time, so that a row on a damaged page
// drops out alone.
QStringList readableRows(Catalogue& catalogue, int projects)
{
    QStringList rows;
    for (int id = 1; id <= projects; ++id) {
        rows << catalogue.rows(QStringLiteral("SELECT %1 FROM projects WHERE rowid=%2")
                                   .arg(projectColumns, QString::number(id)));
        rows << catalogue.rows(
            QStringLiteral(
                "SELECT 'c', collection_id, project_id FROM collections_projects_map WHERE rowid=%1")
                .arg(id));
        rows << catalogue.rows(
            QStringLiteral("SELECT 't', tag_id, project_id FROM project_tag_map WHERE rowid=%1").arg(id));
        rows << catalogue.rows(QStringLiteral("SELECT 'n', name FROM collections WHERE rowid=%1").arg(id));
    }
    return rows;
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

namespace {

// What the test does to a catalogue's files between two starts.
namespace Damage {
const QString index = QStringLiteral("index");
const QString table = QStringLiteral("table");
const QString cut = QStringLiteral("cut");
const QString rootPaths = QStringLiteral("root-paths");
const QString empty = QStringLiteral("empty");
const QString zeroedHeader = QStringLiteral("zeroed-header");
// The same in a catalogue made before the packages' birth times were kept: the fresh file has a
// column the damaged one lacks.
const QString zeroedHeaderOfAnEarlierCatalogue = QStringLiteral("zeroed-header-earlier");
const QString deviceLink = QStringLiteral("device-link");
const QString folder = QStringLiteral("folder");
} // namespace Damage

// What the new catalogue must hold afterwards.
enum class Saved
{
    // Exactly the rows that still read in the kept file.
    READABLE,
    // Every row the catalogue held.
    ALL,
    // Nothing: no row could be read.
    NONE,
};

// Leaves beside `path` the write-ahead log of another database, as a sync tool or a copy by hand can.
bool placeForeignLog(const QString& path, const QString& scratch)
{
    bool placed = false;
    {
        QSqlDatabase foreign =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        foreign.setDatabaseName(scratch + QStringLiteral("/foreign.db"));
        if (foreign.open()) {
            QSqlQuery query(foreign);
            placed = query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
                     query.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")) &&
                     query.exec(QStringLiteral("CREATE TABLE invoices (number INTEGER, total REAL)")) &&
                     query.exec(QStringLiteral("INSERT INTO invoices VALUES (1, 9.5)"));
            // Copied while the log still holds the foreign pages: closing folds them in.
            QFile::remove(path + QStringLiteral("-shm"));
            placed = placed &&
                     QFile::copy(scratch + QStringLiteral("/foreign.db-wal"), path + QStringLiteral("-wal"));
        }
        foreign.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    return placed;
}

bool overwriteStart(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.write(bytes) == bytes.size();
}

} // namespace

void StartupTest::damagedCatalogueIsToldSetAsideAndSalvaged_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("saved");
    QTest::addColumn<bool>("projectsLost");

    QTest::newRow("header intact, an index damaged") << Damage::index << int(Saved::READABLE) << false;
    QTest::newRow("pages of the projects table damaged") << Damage::table << int(Saved::READABLE) << true;
    QTest::newRow("file cut short") << Damage::cut << int(Saved::READABLE) << true;
    QTest::newRow("monitored-folders file overwritten at its start")
        << Damage::rootPaths << int(Saved::ALL) << false;
    QTest::newRow("emptied to 0 bytes") << Damage::empty << int(Saved::NONE) << true;
    QTest::newRow("header zeroed, every row behind it") << Damage::zeroedHeader << int(Saved::ALL) << false;
    QTest::newRow("header of an earlier catalogue zeroed")
        << Damage::zeroedHeaderOfAnEarlierCatalogue << int(Saved::ALL) << false;
    QTest::newRow("a link to /dev/null in its place") << Damage::deviceLink << int(Saved::NONE) << true;
    QTest::newRow("a folder in its place") << Damage::folder << int(Saved::NONE) << true;
}

// A catalogue whose pages were overwritten used to fail every statement for good, behind an alert
// that promised a recovery that never came. A damaged file of monitored folders locked the user out
// at every start; another database's log, an emptied file or a zeroed header started an empty
// catalogue without a word, losing every rating, note and filing; a link to a device or a folder in
// the catalogue's place failed every write, with words about a full disk or an unwritable folder.
void StartupTest::damagedCatalogueIsToldSetAsideAndSalvaged()
{
    QFETCH(QString, damage);
    QFETCH(int, saved);
    QFETCH(bool, projectsLost);
    constexpr int projects = 400;

    writeSettings({{QStringLiteral("completedWizard"), true}});
    const ChildRun first = runStartup(QStringLiteral("ready"));
    QVERIFY(first.finished);
    QCOMPARE(first.exitCode, 0);
    const QString path = dataFolder() + QLatin1Char('/') + mainDatabaseFileName;
    const QString rootPathsPath = dataFolder() + QLatin1Char('/') + rootPathsDatabaseFileName;
    const QString library = home->filePath(QStringLiteral("Library"));
    QVERIFY(QDir().mkpath(library));
    QStringList original;
    {
        Catalogue catalogue(path);
        QVERIFY(catalogue.isOpen());
        if (damage == Damage::zeroedHeaderOfAnEarlierCatalogue)
            QVERIFY(catalogue.exec(QStringLiteral("ALTER TABLE projects DROP COLUMN birth_time")));
        QVERIFY(catalogue.exec(QStringLiteral("BEGIN")));
        QVERIFY(catalogue.exec(QStringLiteral("INSERT INTO collections VALUES (1, 'Live'), (2, 'Demos')")));
        QVERIFY(catalogue.exec(QStringLiteral("INSERT INTO tags VALUES (1, 'bright')")));
        QVERIFY(catalogue.exec(QStringLiteral("INSERT INTO genres VALUES (1, 'Pop', NULL)")));
        for (int id = 1; id <= projects; ++id) {
            QVERIFY(catalogue.exec(
                QStringLiteral("INSERT INTO projects (project_id, filepath, filename, SUFID, name, bpm, "
                               "number_of_tracks, sample_rate, star_rating, notes, genre_id) VALUES (%1, "
                               "'/music/', 'Song %1.logicx', '1-%1', 'Song %1', 120, 8, 44100, %2, '%3', %4)")
                    .arg(QString::number(id), QString::number(id % 6),
                         QStringLiteral("notes of song %1 ").arg(id).repeated(8),
                         id % 3 == 0 ? QStringLiteral("1") : QStringLiteral("NULL"))));
        }
        for (int id = 1; id <= projects; ++id) {
            QVERIFY(catalogue.exec(QStringLiteral("INSERT INTO collections_projects_map VALUES (%1, %2)")
                                       .arg(1 + id % 2)
                                       .arg(id)));
            QVERIFY(catalogue.exec(QStringLiteral("INSERT INTO project_tag_map VALUES (%1, 1)").arg(id)));
        }
        QVERIFY(catalogue.exec(QStringLiteral("COMMIT")));
        QVERIFY(catalogue.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        original = readableRows(catalogue, projects);
    }
    QCOMPARE(original.size(), projects * 3 + 2);
    {
        Catalogue folders(rootPathsPath);
        QVERIFY(folders.exec(QStringLiteral("INSERT INTO root_project_search_paths VALUES ('%1')")
                                 .arg(Vorn::escape(library))));
    }

    using OrvelleTest::CatalogueDamage;
    const bool foldersDamaged = damage == Damage::rootPaths;
    const QString damagedPath = foldersDamaged ? rootPathsPath : path;
    if (damage == Damage::index) {
        QVERIFY(CatalogueDamage::damage(path, QStringLiteral("projects_location_index"),
                                        CatalogueDamage::Kind::EVERY_PAGE));
    } else if (damage == Damage::table) {
        QVERIFY(
            CatalogueDamage::damage(path, QStringLiteral("projects"), CatalogueDamage::Kind::MIDDLE_PAGE));
    } else if (damage == Damage::cut) {
        QVERIFY(CatalogueDamage::damage(path, QStringLiteral("projects"),
                                        CatalogueDamage::Kind::CUT_AT_MIDDLE_PAGE));
    } else if (damage == Damage::rootPaths) {
        QByteArray noise(100, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 97 + 13) % 251);
        QVERIFY(overwriteStart(rootPathsPath, noise));
    } else if (damage == Damage::empty) {
        QVERIFY(QFile::resize(path, 0));
    } else if (damage == Damage::zeroedHeader || damage == Damage::zeroedHeaderOfAnEarlierCatalogue) {
        QVERIFY(overwriteStart(path, QByteArray(100, '\0')));
    } else if (damage == Damage::deviceLink) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    } else {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
    }
    const QByteArray damagedHash = fileHash(damagedPath);

    const ChildRun run = runStartup(QStringLiteral("ready"));
    QVERIFY2(run.finished, "start-up hung on a damaged catalogue");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QStringLiteral("READY")), qPrintable(run.output));
    QCOMPARE(run.output.count(QStringLiteral("ALERT: ")), 1);
    if (foldersDamaged) {
        QVERIFY2(run.output.contains(QStringLiteral("ALERT: The list of monitored folders was damaged")),
                 qPrintable(run.output));
        QVERIFY2(run.output.contains(QStringLiteral("File > Preferences > Monitor")), qPrintable(run.output));
    } else {
        QVERIFY2(run.output.contains(QStringLiteral("ALERT: The catalogue was damaged")),
                 qPrintable(run.output));
        QVERIFY2(run.output.contains(QStringLiteral("Manage > Import Backup...")), qPrintable(run.output));
    }
    // SQLite's own account stays in the log.
    QVERIFY2(!run.output.contains(QStringLiteral("***")) && !run.output.contains(QStringLiteral("btree")),
             qPrintable(run.output));
    QVERIFY2(run.output.contains(damagedPath), qPrintable(run.output));

    // Kept aside beside the catalogue as it was found, its journal files with it.
    QStringList kept = QDir(dataFolder())
                           .entryList({QFileInfo(damagedPath).fileName() + QStringLiteral(".damaged-*")},
                                      QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    kept.removeIf([](const QString& name) {
        return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"));
    });
    QCOMPARE(kept.size(), 1);
    const QString keptPath = dataFolder() + QLatin1Char('/') + kept.first();
    if (damage == Damage::deviceLink)
        QCOMPARE(QFileInfo(keptPath).symLinkTarget(), QStringLiteral("/dev/null"));
    else if (damage == Damage::folder)
        QVERIFY(QFileInfo(keptPath).isDir());
    else
        QCOMPARE(fileHash(keptPath), damagedHash);
    QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());

    // Every row that still reads in the damaged file, and nothing else, is in the new catalogue.
    QStringList expected;
    if (saved == int(Saved::ALL)) {
        expected = original;
    } else if (saved == int(Saved::READABLE)) {
        Catalogue damaged(keptPath, true);
        QVERIFY(damaged.isOpen());
        expected = readableRows(damaged, projects);
    }
    QStringList savedRows;
    int savedProjects = 0;
    int savedFilings = 0;
    {
        Catalogue fresh(path);
        QCOMPARE(fresh.rows(QStringLiteral("PRAGMA quick_check")), QStringList{"ok"});
        QVERIFY(fresh.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name='invoices'")).isEmpty());
        savedRows = readableRows(fresh, projects);
        savedProjects = fresh.rows(QStringLiteral("SELECT count(*) FROM projects")).value(0).toInt();
        savedFilings = fresh
                           .rows(QStringLiteral("SELECT (SELECT count(*) FROM collections_projects_map) + "
                                                "(SELECT count(*) FROM project_tag_map) + "
                                                "(SELECT count(*) FROM projects WHERE genre_id IS NOT NULL)"))
                           .value(0)
                           .toInt();
    }
    QCOMPARE(savedRows, expected);
    QCOMPARE(savedProjects < projects, projectsLost);
    if (foldersDamaged) {
        Catalogue folders(rootPathsPath);
        QCOMPARE(folders.rows(QStringLiteral("SELECT root_search_path FROM root_project_search_paths")),
                 QStringList{library});
    } else if (savedProjects > 0) {
        QVERIFY2(run.output.contains(
                     QStringLiteral("%1 projects and %2 filings").arg(savedProjects).arg(savedFilings)),
                 qPrintable(run.output));
    }

    // The new catalogue is sound: the next start says nothing.
    const ChildRun next = runStartup(QStringLiteral("ready"));
    QVERIFY(next.finished);
    QCOMPARE(next.exitCode, 0);
    QVERIFY2(!next.output.contains(QStringLiteral("ALERT")), qPrintable(next.output));
}

namespace {

// What the new table's cases do to the user's files.
namespace Kind {
const QString underOpenCatalogue = QStringLiteral("pages under the open catalogue");
const QString firstPage = QStringLiteral("page 1 after its header");
const QString schemaText = QStringLiteral("the schema's text");
const QString foldersFirstPage = QStringLiteral("the monitored folders' page 1");
const QString otherCatalogueLog = QStringLiteral("another catalogue's log");
const QString otherFoldersLog = QStringLiteral("another catalogue's folder list's log");
const QString olderCopyBesideLog = QStringLiteral("an older copy beside its newer log");
const QString notACatalogueLog = QStringLiteral("a log of another kind of database");
const QString settingsBytes = QStringLiteral("settings of random bytes");
const QString settingsLines = QStringLiteral("settings of garbage lines");
const QString readOnly = QStringLiteral("a read-only file system");
} // namespace Kind

const QStringList userTables = {QStringLiteral("projects"),
                                QStringLiteral("collections_projects_map"),
                                QStringLiteral("project_tag_map"),
                                QStringLiteral("collections"),
                                QStringLiteral("tags"),
                                QStringLiteral("genres")};

// A library's worth of what the user typed: projects with ratings, notes (a few long enough for
// overflow pages), a genre, collection and tag filings (the tags over several pages).
bool fillLibrary(Catalogue& catalogue, int projects)
{
    bool filled =
        catalogue.exec(QStringLiteral("BEGIN")) &&
        catalogue.exec(QStringLiteral("INSERT INTO collections VALUES (1, 'Live'), (2, 'Demos')")) &&
        catalogue.exec(QStringLiteral("INSERT INTO tags VALUES (1, 'bright'), (2, 'dark')")) &&
        catalogue.exec(QStringLiteral("INSERT INTO genres VALUES (1, 'Pop', NULL)"));
    for (int id = 1; filled && id <= projects; ++id) {
        filled =
            catalogue.exec(
                QStringLiteral(
                    "INSERT INTO projects (project_id, filepath, filename, SUFID, name, bpm, "
                    "number_of_tracks, sample_rate, star_rating, notes, genre_id, artist, progress) "
                    "VALUES (%1, '/music/', 'Song %1.logicx', '1-%1', 'Song %1', 120.5, 8, 44100, "
                    "%2, '%3', %4, 'Ann', 0.25)")
                    .arg(QString::number(id), QString::number(id % 6),
                         QStringLiteral("notes of song %1 ").arg(id).repeated(id % 40 == 0 ? 400 : 8),
                         id % 3 == 0 ? QStringLiteral("1") : QStringLiteral("NULL"))) &&
            catalogue.exec(QStringLiteral("INSERT INTO collections_projects_map VALUES (%1, %2)")
                               .arg(1 + id % 2)
                               .arg(id)) &&
            catalogue.exec(QStringLiteral("INSERT INTO project_tag_map VALUES (%1, 1), (%1, 2)").arg(id));
    }
    return filled && catalogue.exec(QStringLiteral("COMMIT")) &&
           catalogue.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

bool writeRandomBytes(const QString& path, qint64 offset, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
        return false;
    QRandomGenerator random(seed);
    QByteArray noise(size, '\0');
    for (char& byte : noise)
        byte = char(random.generate());
    return file.write(noise) == size;
}

QStringList keptBeside(const QString& folder, const QString& pattern)
{
    QStringList kept = QDir(folder).entryList({pattern}, QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    kept.removeIf([](const QString& name) {
        return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"));
    });
    return kept;
}

} // namespace

void StartupTest::damageIsToldOnceKeptAndEveryRowThatReadsSaved_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    // The name pattern of what is set aside beside the file; empty when nothing is.
    QTest::addColumn<QString>("kept");

    QTest::newRow("pages damaged under the open catalogue")
        << Kind::underOpenCatalogue << "The catalogue was damaged"
        << "orvelle-main.db.damaged-*";
    QTest::newRow("page 1 after its header") << Kind::firstPage << "The catalogue was damaged"
                                             << "orvelle-main.db.damaged-*";
    QTest::newRow("the schema's text at the end of page 1") << Kind::schemaText << "The catalogue was damaged"
                                                            << "orvelle-main.db.damaged-*";
    QTest::newRow("the monitored folders' page 1 after its header")
        << Kind::foldersFirstPage << "The list of monitored folders was damaged"
        << "orvelle-root-paths.db.damaged-*";
    QTest::newRow("another catalogue's log beside the user's")
        << Kind::otherCatalogueLog << "A log from elsewhere was set aside"
        << "orvelle-main.db-wal.foreign-*";
    QTest::newRow("another catalogue's monitored-folders log beside the user's")
        << Kind::otherFoldersLog << "A log from elsewhere was set aside"
        << "orvelle-root-paths.db-wal.foreign-*";
    QTest::newRow("an older copy of the catalogue beside its newer log")
        << Kind::olderCopyBesideLog << "A log from elsewhere was set aside"
        << "orvelle-main.db-wal.foreign-*";
    QTest::newRow("the log of a database that is no catalogue")
        << Kind::notACatalogueLog << "A log from elsewhere was set aside"
        << "orvelle-main.db-wal.foreign-*";
    QTest::newRow("a settings file of random bytes") << Kind::settingsBytes << "The settings were damaged"
                                                     << "Orvelle.conf.damaged-*";
    QTest::newRow("a settings file of garbage lines") << Kind::settingsLines << "The settings were damaged"
                                                      << "Orvelle.conf.damaged-*";
    QTest::newRow("the data's file system turned read-only under the open catalogue")
        << Kind::readOnly << "Could not save changes to the catalogue!" << QString();
}

// Damage that the first pass left: a salvage that gave up on rows that still read (a range that
// failed, page 1 overwritten), a schema that read as "malformed" locking the user out at every
// start, another catalogue's log applied over the user's own, a damaged settings file taken for a
// first start, and a read-only disk alerted about every 30 s as a full one. Each case: the program
// starts, tells the user once, keeps what it set aside as it was, and the catalogue holds exactly
// the rows that still read: those an intact copy taken before the damage has on pages the damage
// left (RowPages), found whole on the damaged file's own pages (LeafScan).
void StartupTest::damageIsToldOnceKeptAndEveryRowThatReadsSaved()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, kept);
    constexpr int projects = 400;

    writeSettings({{QStringLiteral("completedWizard"), true}});
    const ChildRun first = runStartup(QStringLiteral("ready"));
    QVERIFY(first.finished);
    QCOMPARE(first.exitCode, 0);
    const QString path = dataFolder() + QLatin1Char('/') + mainDatabaseFileName;
    const QString foldersPath = dataFolder() + QLatin1Char('/') + rootPathsDatabaseFileName;
    const QString library = home->filePath(QStringLiteral("Library"));
    QVERIFY(QDir().mkpath(library));
    {
        Catalogue catalogue(path);
        QVERIFY(catalogue.isOpen());
        QVERIFY(fillLibrary(catalogue, projects));
    }
    {
        Catalogue folders(foldersPath);
        QVERIFY(folders.exec(QStringLiteral("INSERT INTO root_project_search_paths VALUES ('%1')")
                                 .arg(Vorn::escape(library))));
    }
    // The copy taken before the damage; what the user's files hold is told from it.
    const QString intact = home->filePath(QStringLiteral("intact.db"));
    QVERIFY(QFile::copy(path, intact));
    const QString intactFolders = home->filePath(QStringLiteral("intact-folders.db"));
    QVERIFY(QFile::copy(foldersPath, intactFolders));
    const QStringList folders =
        OrvelleTest::RowPages::texts(foldersPath, QStringLiteral("root_project_search_paths"));
    QCOMPARE(folders.size(), 1);
    QCOMPARE(OrvelleTest::RowPages::texts(intact, QStringLiteral("projects")).size(), projects);

    QString damagedPath = path;
    QSet<quint32> damagedPages;
    // Where the rows that still read are told from: the intact copy, with what the run wrote.
    QString expectedFrom = intact;
    QString scenario = QStringLiteral("ready");
    using OrvelleTest::RowPages;
    if (kind == Kind::underOpenCatalogue) {
        // The root of the projects (every leaf below it is cut off), a leaf of them, an overflow page of
        // long notes and a leaf of the tag filings.
        const QList<quint32> pages{
            RowPages::pages(intact, QStringLiteral("projects"), QStringLiteral("internal")).first(),
            RowPages::pages(intact, QStringLiteral("projects"), QStringLiteral("leaf")).at(10),
            RowPages::pages(intact, QStringLiteral("projects"), QStringLiteral("overflow")).at(2),
            RowPages::pages(intact, QStringLiteral("project_tag_map"), QStringLiteral("leaf")).first()};
        damagedPages = QSet<quint32>(pages.begin(), pages.end());
        QStringList numbers;
        for (const quint32 page : pages)
            numbers << QString::number(page);
        qputenv("ORVELLE_DAMAGE_PAGES", numbers.join(QLatin1Char(',')).toLatin1());
        scenario = QStringLiteral("damage-while-open");
        // The rating written after the damage, in place, goes into the new catalogue too.
        expectedFrom = home->filePath(QStringLiteral("expected.db"));
        QVERIFY(QFile::copy(intact, expectedFrom));
        Catalogue expected(expectedFrom);
        QVERIFY(expected.exec(QStringLiteral("UPDATE projects SET star_rating=5 WHERE project_id=1")));
    } else if (kind == Kind::firstPage) {
        QVERIFY(writeRandomBytes(path, 100, 4096 - 100, 1));
    } else if (kind == Kind::schemaText) {
        QVERIFY(writeRandomBytes(path, 4096 - 512, 512, 2));
    } else if (kind == Kind::foldersFirstPage) {
        damagedPath = foldersPath;
        QVERIFY(writeRandomBytes(foldersPath, 100, 4096 - 100, 3));
    } else if (kind == Kind::otherCatalogueLog || kind == Kind::otherFoldersLog) {
        // A log that a crash left in another library's catalogue, or in its list of folders.
        const QString otherHome = home->filePath(QStringLiteral("other"));
        QSettings(otherHome + QStringLiteral("/config/%1/%2.conf").arg(organisationDomain, applicationName),
                  QSettings::IniFormat)
            .setValue(QStringLiteral("completedWizard"), true);
        QCOMPARE(runStartup(QStringLiteral("ready"), false, otherHome).exitCode, 0);
        QCOMPARE(runStartup(QStringLiteral("write-folder-then-crash"), false, otherHome).exitCode, 3);
        const QString file =
            kind == Kind::otherCatalogueLog ? mainDatabaseFileName : rootPathsDatabaseFileName;
        const QString log = otherHome + QStringLiteral("/data/Orvelle/") + file + QStringLiteral("-wal");
        QVERIFY(QFileInfo(log).size() > 0);
        // In place of what a clean exit leaves, an empty log and its index.
        damagedPath = dataFolder() + QLatin1Char('/') + file + QStringLiteral("-wal");
        QFile::remove(damagedPath);
        QFile::remove(dataFolder() + QLatin1Char('/') + file + QStringLiteral("-shm"));
        QVERIFY(QFile::copy(log, damagedPath));
    } else if (kind == Kind::olderCopyBesideLog) {
        // The catalogue moves on past the copy, a crash leaves its log, and the copy is put back.
        QCOMPARE(runStartup(QStringLiteral("ready")).exitCode, 0);
        QCOMPARE(runStartup(QStringLiteral("write-then-crash")).exitCode, 3);
        QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(intact, path));
        QFile::remove(path + QStringLiteral("-shm"));
        damagedPath = path + QStringLiteral("-wal");
    } else if (kind == Kind::notACatalogueLog) {
        QVERIFY(placeForeignLog(path, home->path()));
        damagedPath = path + QStringLiteral("-wal");
    } else if (kind == Kind::settingsBytes) {
        damagedPath = configFile();
        QVERIFY(writeRandomBytes(configFile(), 0, 4096, 4));
        QVERIFY(QFile::resize(configFile(), 4096));
    } else if (kind == Kind::settingsLines) {
        damagedPath = configFile();
        QFile settings(configFile());
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write("hello world\n%%%%%% completedWizard\n!!!\n");
    } else {
        scenario = QStringLiteral("read-only-while-open");
    }
    const auto unset = qScopeGuard([] { qunsetenv("ORVELLE_DAMAGE_PAGES"); });
    const QByteArray damagedHash = fileHash(damagedPath);
    // What of the files as they lie still reads, told from their pages alone; a log from elsewhere
    // is no part of them. Damage under the open catalogue comes during the run: told from the kept
    // file then.
    using OrvelleTest::LeafScan;
    const bool logFromElsewhere = damagedPath.endsWith(QLatin1String("-wal"));
    const QString foldersTable = QStringLiteral("root_project_search_paths");
    QHash<QString, QStringList> onPages;
    if (kind != Kind::underOpenCatalogue)
        onPages = LeafScan::readable(path, expectedFrom, userTables, !logFromElsewhere);
    const QStringList foldersOnPages =
        LeafScan::readable(foldersPath, intactFolders, {foldersTable}, !logFromElsewhere).value(foldersTable);

    const ChildRun run = runStartup(scenario);
    QVERIFY2(run.finished, qPrintable(run.output));
    QVERIFY2(run.exitCode == 0, qPrintable(run.output + run.errors.right(3000)));
    QVERIFY2(!run.output.contains(QStringLiteral("WIZARD")), qPrintable(run.output));
    if (scenario == QLatin1String("damage-while-open"))
        QVERIFY2(run.output.contains(QStringLiteral("REPAIRED 1")), qPrintable(run.output));
    else if (scenario == QLatin1String("read-only-while-open"))
        QVERIFY2(run.output.contains(QStringLiteral("STORED 1")), qPrintable(run.output));
    else
        QVERIFY2(run.output.contains(QStringLiteral("READY")), qPrintable(run.output));
    // Told once, in plain words.
    QVERIFY2(run.output.count(QStringLiteral("ALERT: ")) == 1, qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("ALERT: ") + title), qPrintable(run.output));
    QVERIFY2(!run.output.contains(QStringLiteral("version")), qPrintable(run.output));
    if (kind == Kind::readOnly)
        QVERIFY2(run.output.contains(QStringLiteral("read-only")) &&
                     !run.output.contains(QStringLiteral("room")),
                 qPrintable(run.output));

    // Kept beside as it was found.
    if (!kept.isEmpty()) {
        const QString folder = QFileInfo(damagedPath).absolutePath();
        const QStringList keptFiles = keptBeside(folder, kept);
        QCOMPARE(keptFiles.size(), 1);
        const QString keptFile = folder + QLatin1Char('/') + keptFiles.first();
        if (kind != Kind::underOpenCatalogue)
            QCOMPARE(fileHash(keptFile), damagedHash);
        else
            onPages = LeafScan::readable(keptFile, expectedFrom, userTables);
    } else {
        QVERIFY(keptBeside(dataFolder(), QStringLiteral("*.damaged-*")).isEmpty());
    }

    // Exactly the rows that still read, row by row: those on the pages the damage left, which are
    // those found whole on the damaged file's pages; the monitored folders as they were.
    for (const QString& table : userTables) {
        const QStringList expected = RowPages::intact(expectedFrom, table, damagedPages);
        QVERIFY2(!expected.isEmpty(), qPrintable(table));
        QCOMPARE(onPages.value(table), expected);
        QCOMPARE(RowPages::texts(path, table), expected);
    }
    QCOMPARE(foldersOnPages, folders);
    QCOMPARE(RowPages::texts(foldersPath, foldersTable), folders);

    // The next start is silent.
    const ChildRun next = runStartup(QStringLiteral("ready"));
    QVERIFY(next.finished);
    QCOMPARE(next.exitCode, 0);
    QVERIFY2(!next.output.contains(QStringLiteral("ALERT")) &&
                 !next.output.contains(QStringLiteral("WIZARD")),
             qPrintable(next.output));
}

int main(int argc, char* argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--startup-child") == 0)
        return runChild(QByteArray(argv[2]), argv[0]);
    QCoreApplication application(argc, argv);
    StartupTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
