#include "startup.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include "app/setupwizardrun.h"
#include "core/alertpresenter.h"
#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/log.h"
#include "database/logcaught.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "ui/dialogs/messageboxalertpresenter.h"
#include "ui/mainwindow/iconfont.h"
#include "ui/mainwindow/mainwindow.h"

namespace {

void applyStoredLogLevel(const QSettings& settings)
{
    if (!settings.contains(QStringLiteral("logLevel"))) {
        Logging::Log::setLevel(QtCriticalMsg);
        return;
    }
    const auto level = static_cast<QtMsgType>(settings.value(QStringLiteral("logLevel")).toInt());
    // The level first: info ranks below warning, so the line shows at the debug and info levels.
    Logging::Log::setLevel(level);
    qInfo() << "Starting Orvelle v1.2! LogLevel: " << level;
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
void discardFirstStart(QSettings& settings, const CatalogueFiles& before)
{
    qWarning() << "Setup wizard must be completed to start!";
    Vorn::ProjectMonitor::instance().shutdown();
    Vorn::TaskManager::instance().shutdown();
    settings.sync();
    QFile::remove(settings.fileName());
    if (!before.mainExisted)
        removeDatabaseFile(mainDatabasePath());
    if (!before.rootPathsExisted)
        removeDatabaseFile(rootPathsDatabasePath());
}

QSharedPointer<QWidget> openMainWindow()
{
    QSharedPointer<MainWindow> window = MainWindow::create();
    // Closing the main window ends the application, also while another window is open.
    QObject::connect(window.data(), &MainWindow::windowClosed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return window;
}

// Follows the catalogue's initialisation: one that fails before it ever succeeded ends the run.
class CatalogueWatch
{
public:
    CatalogueWatch(QApplication& application, std::shared_ptr<Vorn::AlertPresenter> presenter)
    {
        Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
        QObject::connect(&monitor, &Vorn::ProjectMonitor::databaseInitialized, &application,
                         [this] { initialised = true; });
        QObject::connect(&monitor, &Vorn::ProjectMonitor::databaseInitFailed, &application,
                         [this, presenter] {
                             if (initialised || failed)
                                 return;
                             failed = true;
                             reportUnopenableCatalogue(*presenter);
                             QCoreApplication::exit(1);
                         });
    }

    bool hasFailed() const { return failed; }

private:
    static void reportUnopenableCatalogue(Vorn::AlertPresenter& presenter)
    {
        const QString details =
            QCoreApplication::translate("Startup", "Orvelle keeps its catalogue in %1. Check that this "
                                                   "folder exists and can be written, then start again.")
                .arg(dataFolderPath());
        presenter.present(
            {QCoreApplication::translate("Startup", "Could not open the catalogue"), details, QtCriticalMsg});
    }

    bool initialised = false;
    bool failed = false;
};

int run(int& argc, char* argv[], const StartupHooks& hooks)
{
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(applicationName);
    Logging::Log::setDirectory(dataFolderPath());
    Logging::Log::setPrefix(QStringLiteral("orvelle"));
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    applyStoredLogLevel(settings);

    QApplication application(argc, argv);
    QAccessible::setActive(false);
    // The window goes first at the quit, while the queue can still free what its models hold on its
    // connections: connected before the monitor and the queue connect their own shutdowns.
    QSharedPointer<QWidget> window;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&window] { window.reset(); });
    // Alerts still queued must reach the application object before it goes away.
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [] { Vorn::ErrorHandler::instance().shutdown(); });
    const std::shared_ptr<Vorn::AlertPresenter> presenter =
        hooks.alertPresenter ? hooks.alertPresenter : std::make_shared<MessageBoxAlertPresenter>();
    Vorn::ErrorHandler::instance().setPresenter(presenter);
    registerFonts();
    updateIconFontPalette(application.palette());

    QTranslator translator;
    installTranslation(application, translator);

    const CatalogueFiles before;
    Vorn::ProjectMonitor::instance();
    CatalogueWatch catalogue(application, presenter);

    bool wizardNeeded = true;
    if (settings.contains(QStringLiteral("completedWizard")))
        wizardNeeded = !settings.value(QStringLiteral("completedWizard")).toBool();
    if (wizardNeeded) {
        const bool completed = hooks.runWizard ? hooks.runWizard() : runSetupWizard();
        if (catalogue.hasFailed())
            return 1;
        if (!completed) {
            discardFirstStart(settings, before);
            return 1;
        }
    }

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
        Vorn::logCaughtException("Fatal error.");
    }
    return 1;
}
