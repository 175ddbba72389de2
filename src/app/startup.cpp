#include "startup.h"

#include <optional>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QTemporaryFile>
#include <QTimer>
#include <QTranslator>

#include "app/applogging.h"
#include "app/quitsignals.h"
#include "app/setupwizardrun.h"
#include "backup/livefileswap.h"
#include "core/alertpresenter.h"
#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/log.h"
#include "core/logcaught.h"
#include "core/settings.h"
#include "database/cataloguesalvage.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "ui/dialogs/messageboxalertpresenter.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/iconfont.h"
#include "ui/mainwindow/mainwindow.h"

namespace Vorn {

namespace {

void applyStoredLogLevel()
{
    const std::optional<int> stored = Settings::logLevel();
    if (!stored) {
        Logging::Log::setLevel(QtCriticalMsg);
        return;
    }
    const auto level = static_cast<QtMsgType>(*stored);
    // The level first: info ranks below warning, so the line shows at the debug and info levels.
    Logging::Log::setLevel(level);
    qCInfo(lcApp) << "Starting Orvelle v1.2! LogLevel: " << level;
}

// Installs the first translation that loads for the user's languages; none leaves English.
void installTranslation(QApplication& application, QTranslator& translator)
{
    const QStringList languages = QLocale::system().uiLanguages();
    for (const QString& language : languages) {
        const QString name = QLocale(language).name();
        if (translator.load(QStringLiteral(":/i18n/Orvelle_") + name)) {
            application.installTranslator(&translator);
            return;
        }
    }
}

// The catalogue files that exist before this run touches them.
struct CatalogueFiles
{
    bool mainExisted = QFile::exists(mainDatabasePath());
    bool rootPathsExisted = QFile::exists(rootPathsDatabasePath());
    // Holds something: a missing or empty file is made anew, empty.
    bool mainFilled = QFile(mainDatabasePath()).size() > 0;
};

void removeDatabaseFile(const QString& path)
{
    for (const QString& suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        QFile::remove(path + suffix);
}

// A set-up wizard closed without completing it: the next start is a first start again. The monitor
// and the worker would write the files again, so both stop first; a catalogue that was there before
// this run (a lost "completedWizard") is never erased.
void discardFirstStart(const CatalogueFiles& before)
{
    qCWarning(lcApp) << "Setup wizard must be completed to start!";
    ProjectMonitor::instance().shutdown();
    TaskManager::instance().shutdown();
    Settings::sync();
    QFile::remove(settingsFilePath());
    if (!before.mainExisted)
        removeDatabaseFile(mainDatabasePath());
    if (!before.rootPathsExisted)
        removeDatabaseFile(rootPathsDatabasePath());
}

// Only one Orvelle may follow the catalogue: two monitors would write the same records and markers.
// The lock of a process that has gone (a crash) is taken over. True when this run may go on; a lock
// that cannot be made at all (an unwritable data folder) is left to the catalogue's own check.
// False only when another Orvelle holds the lock; the lock of a crashed one is taken over.
bool lockCatalogue(QLockFile& lock)
{
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return true;
    if (lock.error() != QLockFile::LockFailedError) {
        qCWarning(lcApp) << "Could not lock the catalogue against a second Orvelle:" << lock.fileName();
        return true;
    }
    return false;
}

void reportOrvelleRunning(AlertPresenter& presenter)
{
    qCWarning(lcApp) << "Orvelle is already running; this start ends.";
    presenter.present({QCoreApplication::translate("Startup", "Orvelle is already running"),
                       QCoreApplication::translate("Startup", "Only one Orvelle can use the catalogue at a "
                                                              "time. Switch to the window that is open."),
                       QtWarningMsg});
}

// SIGTERM, SIGINT and SIGHUP close the windows and quit the event loops, as the Quit action does,
// so the monitor and the task queue shut down and the catalogue is left whole.
void quitOnSignals(QuitSignals& quitSignals)
{
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, qApp, [] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
}

// A quit asked for before the event loop ran (during the set-up wizard's search) still takes the
// normal way out: the loop starts, ends at once and runs the aboutToQuit shutdown.
int quitBeforeWindow(QApplication& application)
{
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    application.exec();
    return 0;
}

// The set-up wizard holds the monitor while it is open, and an import or a finish without folders
// may leave it held: the main window always opens over a running monitor.
void releaseHeldMonitor()
{
    if (ProjectMonitor::instance().isHeldStopped())
        ProjectMonitor::restart();
}

QSharedPointer<QWidget> openMainWindow()
{
    QSharedPointer<MainWindow> window = MainWindow::create();
    // Closing the main window ends the application, also while another window is open.
    QObject::connect(window.data(), &MainWindow::windowClosed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return window;
}

void reportUnopenableCatalogue(AlertPresenter& presenter, const QString& problem = QString())
{
    const QString details =
        problem.isEmpty()
            ? QCoreApplication::translate("Startup", "Orvelle keeps its catalogue in %1. Check that this "
                                                     "folder exists and can be written, then start again.")
                  .arg(dataFolderPath())
            : problem;
    qCCritical(lcApp) << "Could not open the catalogue in" << dataFolderPath() << problem;
    presenter.present(
        {QCoreApplication::translate("Startup", "Could not open the catalogue"), details, QtCriticalMsg});
}

// Tried rather than judged by permissions, which root passes: a read-only mount or an immutable
// folder or file refuses root too. A catalogue that cannot be written cannot be opened at all.
// `problem` names a file that cannot be written; it stays empty when the data folder itself cannot
// be (the general text says so). Something that is no file where a database should be is left to
// the salvage, which sets it aside.
bool catalogueWritable(QString& problem)
{
    if (!QDir().mkpath(dataFolderPath()))
        return false;
    QTemporaryFile probe(dataFolderPath() + QStringLiteral("/.write-test-XXXXXX"));
    if (!probe.open())
        return false;
    for (const QString& path : {mainDatabasePath(), rootPathsDatabasePath()}) {
        QFile file(path);
        if (QFileInfo(path).isFile() && !file.open(QIODevice::ReadWrite)) {
            problem = QCoreApplication::translate("Startup", "The catalogue file %1 cannot be written (%2). "
                                                             "Make it writable, then start again.")
                          .arg(path, file.errorString());
            return false;
        }
    }
    return true;
}

// A catalogue file whose pages were overwritten (a failing disk, a sync tool), emptied, replaced by
// another database or by something that is no file failed every statement and every write for
// good. Both files are checked before the queue first opens them: a damaged one is set aside, what
// still reads goes into a fresh file, and the user is told once per file, before the window opens.
// The check reads every page: off the GUI thread, while start-up waits for it.
CatalogueSalvage::Outcome salvageDamagedFiles(AlertPresenter& presenter)
{
    CatalogueSalvage::Outcome catalogue;
    CatalogueSalvage::Outcome folders;
    std::thread checker([&catalogue, &folders] {
        catalogue = CatalogueSalvage(mainDatabasePath(), CatalogueSalvage::File::MAIN).checkAndSalvage();
        folders =
            CatalogueSalvage(rootPathsDatabasePath(), CatalogueSalvage::File::ROOT_PATHS).checkAndSalvage();
    });
    checker.join();
    for (const CatalogueSalvage::Outcome& outcome : {catalogue, folders}) {
        if (outcome.isToBeTold())
            presenter.present(
                {CatalogueSalvage::title(outcome), CatalogueSalvage::describe(outcome), QtCriticalMsg});
    }
    return catalogue;
}

// A settings file that did not read was set aside. Beside a catalogue that holds something, the
// set-up was done before: the settings begin again from their defaults with the wizard completed,
// and the catalogue and its monitored folders are used as they are. Without one, this is a first
// start after all, and the wizard runs.
void reportDamagedSettings(AlertPresenter& presenter, const QString& keptAs, bool catalogueHeld)
{
    if (catalogueHeld)
        Settings::setCompletedWizard(true);
    const QString next =
        catalogueHeld
            ? QCoreApplication::translate("Startup",
                                          "Your catalogue and its monitored folders are used as they "
                                          "are; the settings (columns, window layout, log level and "
                                          "preferences) are back to their defaults.")
            : QCoreApplication::translate("Startup", "There is no catalogue yet, so Orvelle starts with its "
                                                     "set-up.");
    presenter.present(
        {QCoreApplication::translate("Startup", "The settings were damaged"),
         QCoreApplication::translate("Startup", "The settings file %1 could not be read, as a "
                                                "failing disk or a sync tool can leave it. It is "
                                                "kept as %2. %3")
             .arg(settingsFilePath(), keptAs, next),
         QtWarningMsg});
}

// Follows the catalogue's initialisation: one that fails before it ever succeeded ends the run.
class CatalogueWatch
{
public:
    CatalogueWatch(QApplication& application, std::shared_ptr<AlertPresenter> presenter)
    {
        ProjectMonitor& monitor = ProjectMonitor::instance();
        QObject::connect(&monitor, &ProjectMonitor::databaseInitialized, &application,
                         [this] { m_initialised = true; });
        QObject::connect(&monitor, &ProjectMonitor::databaseInitFailed, &application, [this, presenter] {
            if (m_initialised || m_failed)
                return;
            m_failed = true;
            reportUnopenableCatalogue(*presenter);
            QCoreApplication::exit(1);
        });
    }

    bool hasFailed() const { return m_failed; }

private:
    bool m_initialised = false;
    bool m_failed = false;
};

int run(int& argc, char* argv[], const StartupHooks& hooks)
{
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(applicationName);
    Logging::Log::setDirectory(dataFolderPath());
    Logging::Log::setPrefix(QStringLiteral("orvelle"));
    // Taken before anything reads or moves the catalogue's files, so a second start never does.
    QDir().mkpath(dataFolderPath());
    QLockFile catalogueLock(dataFolderPath() + QStringLiteral("/orvelle.lock"));
    const bool locked = lockCatalogue(catalogueLock);
    // Before the settings are read and any connection opens: a kill may have cut an import short.
    if (locked)
        LiveFileSwap::recoverInterruptedAtStart();
    // Before anything reads the settings: a damaged file would read as a first start.
    const QString settingsKeptAs = locked ? Settings::setAsideIfUnreadable() : QString();
    applyStoredLogLevel();

    QApplication application(argc, argv);
    QuitSignals quitSignals;
    quitOnSignals(quitSignals);
    // The window goes first at the quit, while the queue can still free what its models hold on its
    // connections: connected before the monitor and the queue connect their own shutdowns.
    QSharedPointer<QWidget> window;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&window] { window.reset(); });
    // Alerts still queued must reach the application object before it goes away.
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [] { ErrorHandler::instance().shutdown(); });
    const std::shared_ptr<AlertPresenter> presenter =
        hooks.alertPresenter ? hooks.alertPresenter : std::make_shared<MessageBoxAlertPresenter>();
    ErrorHandler::instance().setPresenter(presenter);
    registerFonts();
    updateIconFontPalette(application.palette());
    Accessibility::installInterfaces();

    QTranslator translator;
    installTranslation(application, translator);

    if (!locked) {
        reportOrvelleRunning(*presenter);
        return 1;
    }

    const CatalogueFiles before;
    QString unwritable;
    if (!catalogueWritable(unwritable)) {
        reportUnopenableCatalogue(*presenter, unwritable);
        return 1;
    }
    const CatalogueSalvage::Outcome salvage = salvageDamagedFiles(*presenter);
    if (!settingsKeptAs.isEmpty())
        reportDamagedSettings(*presenter, settingsKeptAs, before.mainFilled);
    // The search that follows a re-read of the folders fills in what the salvage could not save. A
    // catalogue made anew (its file deleted or emptied while Orvelle was away) is filled by it too:
    // the history since the last run only tells what changed on the disk.
    const bool completedWizard = Settings::completedWizard().value_or(false);
    const bool madeAnew = !before.mainFilled && completedWizard;
    if (salvage.salvaged || madeAnew)
        ProjectMonitor::instance().requestUpdateWatchedDirs();
    ProjectMonitor::instance();
    CatalogueWatch catalogue(application, presenter);

    if (!completedWizard) {
        const bool completed = hooks.runWizard ? hooks.runWizard() : runSetupWizard();
        if (catalogue.hasFailed())
            return 1;
        if (!completed) {
            discardFirstStart(before);
            return 1;
        }
    }

    if (quitSignals.hasArrived())
        return quitBeforeWindow(application);
    releaseHeldMonitor();
    window = hooks.createWindow ? hooks.createWindow() : openMainWindow();
    const int exitCode = application.exec();
    window.reset();
    application.removeTranslator(&translator);
    return catalogue.hasFailed() ? 1 : exitCode;
}

} // namespace

int startOrvelle(int& argc, char* argv[], const StartupHooks& hooks)
{
    try {
        return run(argc, argv, hooks);
    } catch (...) {
        logCaughtException(lcApp(), "Fatal error.");
    }
    return 1;
}

} // namespace Vorn
