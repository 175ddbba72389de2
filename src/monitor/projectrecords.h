#pragma once

#include <QDateTime>
#include <QString>

// Text forms of package values in the `projects` table. TaskManager::addProject, updateProject and
// retroactivelyAssignGenreByDir are defined in projectrecords.cpp beside these helpers, here in the
// monitor layer because they read packages; every other writer of these columns uses the same forms.
namespace Vorn {

// The folder whose name files a package under a genre: the last non-empty component of a folder
// path (which ends with "/"). Empty for "/" and for an empty path.
QString genreFolderName(const QString& filepath);

// Folders that the music applications create by default ("Logic", "GarageBand", exact case); their
// names say nothing about a genre.
bool isDefaultProjectFolder(const QString& folderName);

// A tempo as an unquoted SQL number: six significant digits in the C locale, no trailing zeros
// ("120", "92.5"). `bpm` is NOT NULL in the schema, so a tempo that is no finite number is written
// as 0 (unknown) instead of a text SQLite would reject.
QString sqlTempo(double bpm);

// Whole seconds since 1970-01-01 UTC as an unquoted SQL number, or NULL for a date-time the package
// could not supply.
QString sqlSeconds(const QDateTime& time);

} // namespace Vorn
