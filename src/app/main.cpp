#include <exception>
#include <memory>

#include <QApplication>
#include <QDebug>
#include <QSettings>

#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/log.h"
#include "ui/dialogs/messageboxalertpresenter.h"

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

    // The main window and its event loop come here.
    qDebug() << "Orvelle started.";
    return 0;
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
