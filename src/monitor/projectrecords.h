#pragma once

#include <exception>
#include <functional>

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include "database/querytask.h"

// Text forms of package values in the `projects` table. TaskManager::addProject, updateProject and
// retroactivelyAssignGenreByDir are defined in projectrecords.cpp beside these helpers, here in the
// monitor layer because they read packages; every other writer of these columns uses the same forms.
namespace Vorn {

class PackageFolder;
class ProjectDetails;

// The package-derived columns of a record in their statement forms (texts already escaped), read
// once and shared by the INSERT, the UPDATE and the comparison with the stored record.
struct RecordTexts
{
    QString filepath;
    QString filename;
    QString name;
    QString projectType;
    QString logicVersion;
    QString bpm;
    QString songKey;
    QString songGenderKey;
    QString numerator;
    QString denominator;
    QString numberOfTracks;
    QString sampleRate;
    QString created;
    QString lastModified;
    QString lastUpdated;
    QString alternativeCount;
    QString sufid;
    QString songSignature;
    // The "genreFromDir" setting when the package was read; it travels with the INSERT.
    bool genreFromDir = false;
    // What the read threw; the builders below throw it again where the read used to happen.
    std::exception_ptr readError;
};

// Any thread: reads the package's two property lists. Never throws: a failure is kept in
// `readError`.
RecordTexts readRecordTexts(const ProjectDetails& details);
// The same with the "genreFromDir" setting already read.
RecordTexts readRecordTexts(const ProjectDetails& details, bool genreFromDir);
// The same from the package's open folder.
RecordTexts readRecordTexts(const PackageFolder& package, const ProjectDetails& details, bool genreFromDir);

// An SQL condition on a `projects` row: true when it already holds every package-derived value of
// `texts` (last_updated aside), so an UPDATE would change nothing. False when the read failed.
QString recordUnchangedCondition(const RecordTexts& texts);

// GUI thread. The INSERT of a new record, checked and built as addProject does but from texts read
// beforehand. Once the INSERT has committed, the marker is written on a file-writer thread and
// `afterMarker` (may be empty) is called there with the new id and whether the record committed.
QueryTask insertRecordTask(const ProjectDetails& details, const RecordTexts& texts,
                           std::function<void(qint64 projectId, bool committed)> afterMarker);
// GUI thread. The UPDATE as updateProject builds it, without touching the marker: the caller writes
// it once the UPDATE has committed.
QueryTask updateRecordTask(const ProjectDetails& details, const RecordTexts& texts, qint64 projectId);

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
