#include <exception>
#include <memory>

#include <QApplication>
#include <QDebug>
#include <QSettings>

#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/log.h"
#include "monitor/projectmonitor.h"
#include "ui/dialogs/messageboxalertpresenter.h"
#include "ui/mainwindow/iconfont.h"

namespace {

void applyStoredLogLevel(const QSettings& settings)
{
    if (!settings.contains(QStringLiteral("logLevel"))) {
        Logging::Log::setLevel(QtCriticalMsg);
        return;
    }
    const auto level = static_cast<QtMsgType>(settings.value(QStringLiteral("logLevel")).toInt());
    qInfo() << "Starting Orvelle v1.2! LogLevel: " << level;
    Logging::Log::setLevel(level);
}

int run(int argc, char* argv[])
{
    Logging::Log::setDirectory(dataFolderPath());
    Logging::Log::setPrefix(QStringLiteral("orvelle"));
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    applyStoredLogLevel(settings);

    QApplication application(argc, argv);
    // Alerts still queued must reach the application object before it goes away.
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [] { Vorn::ErrorHandler::instance().shutdown(); });
    Vorn::ErrorHandler::instance().setPresenter(std::make_shared<MessageBoxAlertPresenter>());
    registerFonts();
    updateIconFontPalette(QApplication::palette());

    // The monitor's construction initialises both databases and reads the monitored folders.
    // Until the main window exists, start-up ends once the catalogue is ready.
    Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
    QObject::connect(
        &monitor, &Vorn::ProjectMonitor::databaseInitialized, &application,
        [] {
            qDebug() << "Orvelle started: the catalogue is ready.";
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    QObject::connect(
        &monitor, &Vorn::ProjectMonitor::databaseInitFailed, &application, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    return application.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(applicationName);
    try {
        return run(argc, argv);
    } catch (const Vorn::DbException& exception) {
        qCritical() << "Fatal error.";
        qCritical() << exception;
    } catch (const Vorn::Exception& exception) {
        qCritical() << "Fatal error.";
        qCritical() << exception;
    } catch (const std::exception& exception) {
        qCritical() << "Fatal error.";
        qCritical() << exception.what();
    } catch (...) {
        qCritical() << "Fatal error.";
        qCritical() << "Unknown exception caught...";
    }
    return 1;
}
