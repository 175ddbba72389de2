#pragma once

#include <QString>
#include <QStringList>

namespace Vorn {

// Names shared by several subsystems.

inline const QStringList projectFileExtensions = {QStringLiteral(".logicx")};

inline const QString mainDatabaseFileName = QStringLiteral("orvelle-main.db");
inline const QString rootPathsDatabaseFileName = QStringLiteral("orvelle-root-paths.db");

// The data folder is the per-user generic data location followed by "/Orvelle". It is computed on
// each call, after start-up has named the application, and created with its missing parents so the
// log and the databases can open files in it.
QString dataFolderPath();
QString mainDatabasePath();
QString rootPathsDatabasePath();

// Our organisation domain; the settings file is named after it. There is no organisation name.
inline const QString organisationDomain = QStringLiteral("orvelle.app");
inline const QString applicationName = QStringLiteral("Orvelle");

// The application's native settings file: $XDG_CONFIG_HOME/<domain>/Orvelle.conf, read and written
// through Settings (core/settings.h).
QString settingsFilePath();

} // namespace Vorn
