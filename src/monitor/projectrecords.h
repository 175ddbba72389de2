#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include "database/querybatch.h"
#include "database/querytask.h"

// Package values in the `projects` table, written here in the monitor layer because they are read
// from packages; every other writer of these columns uses the same forms.
namespace Vorn {

class PackageFolder;
class ProjectDetails;

// The package-derived columns of a record as they are stored, read once and bound to the INSERT,
// the UPDATE and the comparison with the stored record (a name with a quote or "%2" stays text).
struct RecordValues
{
    QString filepath;
    QString filename;
    QString name;
    QString projectType;
    QString logicVersion;
    // Six significant digits, as sqlTempo writes it.
    double bpm = 0;
    QString songKey;
    QString songGenderKey;
    qint64 numerator = 0;
    qint64 denominator = 0;
    qint64 numberOfTracks = 0;
    qint64 sampleRate = 0;
    // Whole seconds since 1970, or NULL where the package gives no time.
    QVariant created;
    QVariant lastModified;
    qint64 lastUpdated = 0;
    qint64 alternativeCount = 1;
    QString sufid;
    // The package folder's birth time (SystemUniqueFileID::birth), or NULL where the file system
    // keeps none: what tells the package from a later one given the same inode. Read also when the
    // lists could not be.
    QVariant birth;
    QString songSignature;
    // The "genreFromDir" setting when the package was read; it travels with the INSERT.
    bool genreFromDir = false;
    // What the read threw; the builders below throw it again where the read used to happen.
    std::exception_ptr readError;
};

// Any thread: reads the package's two property lists. Never throws: a failure is kept in
// `readError`.
RecordValues readRecordValues(const ProjectDetails& details);
// The same with the "genreFromDir" setting already read.
RecordValues readRecordValues(const ProjectDetails& details, bool genreFromDir);
// The same from the package's open folder.
RecordValues readRecordValues(const PackageFolder& package, const ProjectDetails& details, bool genreFromDir);

// Any thread. The look-up of the records with the package's SUFID: project_id; whether the record
// already holds every package-derived value of `values` (last_updated aside), so an UPDATE would
// change nothing (0 when the read failed); how many other records name the package's place with
// another SUFID; the record's filepath, filename and birth_time.
QueryTask recordLookupTask(const ProjectDetails& details, const RecordValues& values);
// The same look-up as a run of a QueryBatch, without handlers.
QueryBatch::Run recordLookupRun(const ProjectDetails& details, const RecordValues& values);

// Any thread. The INSERT of a new record, checked and built as addProject does but from values read
// beforehand. Once the INSERT has committed, the marker is written on a file-writer thread and
// `afterMarker` (may be empty) is called there with the new id, whether the record committed and,
// when the marker's write looked, whether the package was still at its place.
using AfterMarker = std::function<void(qint64 projectId, bool committed, std::optional<bool> inPlace)>;
QueryTask insertRecordTask(const ProjectDetails& details, const RecordValues& values,
                           AfterMarker afterMarker);
// Any thread. The UPDATE as updateProject builds it, without touching the marker: the caller writes
// it once the UPDATE has committed.
QueryTask updateRecordTask(const ProjectDetails& details, const RecordValues& values, qint64 projectId);

// Any thread. The INSERT of a new record for the package at `details`, read now; throws when the
// details name no package or it cannot be read. Once it has committed, the package's marker names
// the new record.
QueryTask addProject(const ProjectDetails& details);
// Any thread. The UPDATE of record `projectID` from the package at `details`, read now; the marker is
// rewritten first. Throws, leaving the marker alone, when the package cannot be read.
QueryTask updateProject(const ProjectDetails& details, qint64 projectID);
// Queues the genre look-up of every recorded folder whose name can be a genre, so that records made
// before "genreFromDir" was switched on are filed under their folder's genre.
void retroactivelyAssignGenreByDir();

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
