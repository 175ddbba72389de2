/*
 * Builds the program's file paths from Qt's per-user standard locations. The data folder holds
 * both databases and is created on each call, while the settings file lives in the config location
 * under the organisation domain.
 */
#include "constants.h"

#include <QDir>
#include <QStandardPaths>

namespace Vorn {

QString dataFolderPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = base + QStringLiteral("/Orvelle");
    QDir().mkpath(folder);
    return folder;
}

QString mainDatabasePath()
{
    return dataFolderPath() + QLatin1Char('/') + mainDatabaseFileName;
}

QString rootPathsDatabasePath()
{
    return dataFolderPath() + QLatin1Char('/') + rootPathsDatabaseFileName;
}

QString settingsFilePath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // With the header's names this gives <config>/orvelle.app/Orvelle.conf. Unlike the data
    // folder, this folder is not created here.
    return base + QLatin1Char('/') + organisationDomain + QLatin1Char('/') + applicationName
           + QStringLiteral(".conf");
}

} // namespace Vorn
