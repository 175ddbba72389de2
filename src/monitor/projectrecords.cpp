#include "projectrecords.h"

#include <cmath>
#include <memory>

#include <QDebug>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "core/exception.h"
#include "core/settings.h"
#include "database/querytask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/monitorlogging.h"
#include "projects/orvelleplist.h"
#include "projects/packagefolder.h"
#include "projects/projectdata.h"
#include "projects/projectdetails.h"

namespace Vorn {

namespace {

// How a package column of `projects` is kept.
enum class Kept
{
    // Written by the INSERT alone: later reads of the package leave it as it was first read.
    FROM_FIRST_READ,
    // Written by the INSERT and the UPDATE, and compared by the look-up: a difference calls for the
    // UPDATE.
    FROM_LATEST_READ,
    // Written by both, never compared: when the record was last refreshed.
    REFRESH_TIME,
};

// One package column: its name, how it is kept and its value in a record's values.
struct RecordColumn
{
    const char* name;
    Kept kept;
    QVariant (*value)(const RecordValues&);
};

// The package columns, from which the INSERT, the UPDATE, the look-up's comparison and their bound
// values are all made. A new column is added here with its field of RecordValues (and where
// readRecordValues fills it), and beyond this file in the table (the CREATE TABLE of
// DatabaseInitStatements, and the columns an older catalogue gains, initdatabase.cpp), the field
// names (ProjectsFieldNames) and the query builder's defaults (QueryBuilder::defaultFields).
// genre_id is left out: a new record has no genre until its folder's genre is looked up, after the
// INSERT.
const RecordColumn recordColumns[] = {
    {"filepath", Kept::FROM_LATEST_READ, [](const RecordValues& c) { return QVariant(c.filepath); }},
    {"filename", Kept::FROM_LATEST_READ, [](const RecordValues& c) { return QVariant(c.filename); }},
    {"name", Kept::FROM_LATEST_READ, [](const RecordValues& c) { return QVariant(c.name); }},
    {"project_type", Kept::FROM_FIRST_READ, [](const RecordValues& c) { return QVariant(c.projectType); }},
    {"logic_version", Kept::FROM_LATEST_READ, [](const RecordValues& c) { return QVariant(c.logicVersion); }},
    {"bpm", Kept::FROM_LATEST_READ, [](const RecordValues& c) { return QVariant(c.bpm); }},
    {"song_key", Kept::FROM_LATEST_READ, [](const RecordValues& c) { return QVariant(c.songKey); }},
    {"song_gender_key", Kept::FROM_LATEST_READ,
     [](const RecordValues& c) { return QVariant(c.songGenderKey); }},
    {"song_signature_numerator", Kept::FROM_LATEST_READ,
     [](const RecordValues& c) { return QVariant(c.numerator); }},
    {"song_signature_denominator", Kept::FROM_LATEST_READ,
     [](const RecordValues& c) { return QVariant(c.denominator); }},
    {"number_of_tracks", Kept::FROM_LATEST_READ,
     [](const RecordValues& c) { return QVariant(c.numberOfTracks); }},
    {"sample_rate", Kept::FROM_LATEST_READ, [](const RecordValues& c) { return QVariant(c.sampleRate); }},
    {"created", Kept::FROM_FIRST_READ, [](const RecordValues& c) { return c.created; }},
    {"last_modified", Kept::FROM_LATEST_READ, [](const RecordValues& c) { return c.lastModified; }},
    {"last_updated", Kept::REFRESH_TIME, [](const RecordValues& c) { return QVariant(c.lastUpdated); }},
    {"alternative_count", Kept::FROM_LATEST_READ,
     [](const RecordValues& c) { return QVariant(c.alternativeCount); }},
    {"SUFID", Kept::FROM_LATEST_READ, [](const RecordValues& c) { return QVariant(c.sufid); }},
    {"song_signature", Kept::FROM_LATEST_READ,
     [](const RecordValues& c) { return QVariant(c.songSignature); }},
    {"birth_time", Kept::FROM_LATEST_READ, [](const RecordValues& c) { return c.birth; }},
};

bool isInserted(const RecordColumn&)
{
    return true;
}

bool isUpdated(const RecordColumn& column)
{
    return column.kept != Kept::FROM_FIRST_READ;
}

bool isCompared(const RecordColumn& column)
{
    return column.kept == Kept::FROM_LATEST_READ;
}

// The chosen columns, each written as `form` makes it from its name, joined by `separator`.
QString columnTexts(bool (*chosen)(const RecordColumn&), QString (*form)(QLatin1String name),
                    QLatin1String separator)
{
    QStringList texts;
    for (const RecordColumn& column : recordColumns) {
        if (chosen(column))
            texts << form(QLatin1String(column.name));
    }
    return texts.join(separator);
}

// The chosen columns' values, in the order of their texts.
QVariantList columnValues(bool (*chosen)(const RecordColumn&), const RecordValues& values)
{
    QVariantList bound;
    for (const RecordColumn& column : recordColumns) {
        if (chosen(column))
            bound << column.value(values);
    }
    return bound;
}

// Prepared once by the queue and bound for every package.
const QString insertStatement =
    QStringLiteral("INSERT INTO projects (%1) VALUES (%2);")
        .arg(columnTexts(
                 isInserted, [](QLatin1String name) { return QString(name); }, QLatin1String(", ")),
             columnTexts(
                 isInserted, [](QLatin1String) { return QStringLiteral("?"); }, QLatin1String(", ")));

const QString updateStatement =
    QStringLiteral("UPDATE projects SET %1 WHERE project_id=?;")
        .arg(columnTexts(
            isUpdated, [](QLatin1String name) { return QString(name) + QLatin1String("=?"); },
            QLatin1String(", ")));

// How many other records name the package's place with another file identity.
const QString othersAtPlace = QStringLiteral("(SELECT count(*) FROM projects AS other WHERE other.filepath=? "
                                             "AND other.filename=? AND other.SUFID IS NOT "
                                             "?)");
// IS compares NULL with NULL; a bound value takes the column's affinity as the UPDATE's would.
const QString lookupStatement =
    QStringLiteral("SELECT project_id, (%1), %2, filepath, filename, birth_time FROM projects WHERE SUFID=?")
        .arg(columnTexts(
                 isCompared, [](QLatin1String name) { return QString(name) + QLatin1String(" IS ?"); },
                 QLatin1String(" AND ")),
             othersAtPlace);
const QString unreadLookupStatement = QStringLiteral("SELECT project_id, 0, ") + othersAtPlace +
                                      QStringLiteral(", filepath, filename, birth_time FROM projects WHERE "
                                                     "SUFID=?");

// The birth time of the package folder the details name: theirs when they carry one, else that of
// the open folder when it is the same item. NULL where none is kept.
QVariant birthOf(const PackageFolder& package, const ProjectDetails& details)
{
    quint64 birth = details.sufid.birth;
    if (birth == 0 && package.isOpen()) {
        const SystemUniqueFileID opened = SystemUniqueFileID::ofDescriptor(package.descriptor());
        if (opened.valid && opened == details.sufid)
            birth = opened.birth;
    }
    return birth != 0 ? QVariant(static_cast<qint64>(birth)) : QVariant(QMetaType::fromType<qint64>());
}

QVariant secondsOrNull(const QDateTime& time)
{
    return time.isValid() ? QVariant(time.toSecsSinceEpoch()) : QVariant(QMetaType::fromType<qint64>());
}

// Any thread: reads the package's property lists; throws what the readers throw.
RecordValues readColumnValues(const ProjectDetails& details, const ProjectData& data)
{
    RecordValues columns;
    columns.filepath = details.filepath;
    columns.filename = details.filename;
    columns.name = details.name;
    columns.projectType = data.projectExtension();
    columns.logicVersion = data.logicVersion();
    columns.bpm = sqlTempo(data.bpm()).toDouble();
    columns.songGenderKey = data.songGenderKey();
    columns.songKey = data.songKey() + columns.songGenderKey;
    columns.numerator = data.songSignatureNumerator();
    columns.denominator = data.songSignatureDenominator();
    columns.numberOfTracks = data.numberOfTracks();
    columns.sampleRate = data.sampleRate();
    columns.created = secondsOrNull(data.created());
    columns.lastModified = secondsOrNull(data.lastModified());
    columns.lastUpdated = QDateTime::currentSecsSinceEpoch();
    columns.alternativeCount = data.alternativeCount();
    columns.sufid = details.sufid.toString();
    columns.songSignature =
        QString::number(columns.numerator) + QLatin1Char('/') + QString::number(columns.denominator);
    return columns;
}

void checkInsertable(const ProjectDetails& details)
{
    if (!details.valid)
        throw Exception(QStringLiteral("Will not add project. Project details are invalid"));
    if (!details.sufid.valid)
        throw Exception(QStringLiteral("Will not add project. Project file not found!"));
}

void checkUpdatable(const ProjectDetails& details)
{
    if (!details.valid)
        throw Exception(QStringLiteral("Will not update project. Project details are invalid!"));
    if (!details.sufid.valid)
        throw Exception(QStringLiteral("Will not update project. Could not find project file:") +
                        details.filepath + details.filename);
}

void rethrowReadError(const RecordValues& texts)
{
    if (texts.readError)
        std::rethrow_exception(texts.readError);
}

// The statement bound with the chosen columns' values; throws what the package's read threw.
QueryTask recordWriteTask(const QString& sql, bool (*chosen)(const RecordColumn&), const RecordValues& values)
{
    rethrowReadError(values);
    QueryTask task(sql, TaskManager::instance().mainDb, true);
    task.boundValues = columnValues(chosen, values);
    return task;
}

QString packagePath(const ProjectDetails& details)
{
    return details.filepath + details.filename;
}

// The first row's genre_id; false when it is no number.
bool readFirstGenreId(QSqlQuery* query, qint64& genreId)
{
    bool converted = false;
    if (query->next())
        genreId = query->value(0).toLongLong(&converted);
    return converted;
}

// ---- New records ------------------------------------------------------------------------------

// GUI thread (a callback): files the new record under the genre, once the genre's id is known.
void setNewProjectGenre(const std::shared_ptr<Task>& task, qint64 genreId, qint64 projectId,
                        const QString& folder)
{
    QueryTask update(QStringLiteral("UPDATE projects SET genre_id='%1' WHERE project_id='%2'")
                         .arg(QString::number(genreId), QString::number(projectId)),
                     TaskManager::instance().mainDb, true);
    update.callback = [projectId, folder, genreId](std::shared_ptr<Task>) {
        qCDebug(lcMonitor) << "New project_id:" << projectId << " genre was auto assigned to '" << folder
                           << "' genre_id:" << genreId;
    };
    update.sqlErrorCallback = [projectId, folder](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor) << "Could not auto assign genre for new project_id:" << projectId
                              << " to genre named '" << folder;
        qCCritical(lcMonitor) << exception;
    };
    task->addNextTask(update);
}

// GUI thread: looks the folder's genre up, creating it when missing, and files the new record.
void assignGenreToNewProject(qint64 projectId, const QString& folder)
{
    QueryTask lookup(QStringLiteral("SELECT genre_id FROM genres WHERE name='%1'").arg(escape(folder)),
                     TaskManager::instance().mainDb, true);
    lookup.queryCallback = [projectId, folder](std::shared_ptr<Task> task, int rows, QSqlQuery* query) {
        qint64 genreId = 0;
        if (!readFirstGenreId(query, genreId)) {
            qCCritical(lcMonitor)
                << "Could not convert genre_id to long long... Skipping auto genre assignment.";
            return;
        }
        if (rows >= 2)
            qCWarning(lcMonitor) << "Possible duplicate genre named '" << folder
                                 << " found. genre_id:" << genreId;
        setNewProjectGenre(task, genreId, projectId, folder);
    };
    lookup.noResultsCallback = [projectId, folder](std::shared_ptr<Task> task) {
        QueryTask insert(QStringLiteral("INSERT INTO genres VALUES(NULL, '%1', NULL)").arg(escape(folder)),
                         TaskManager::instance().mainDb, true);
        insert.onInsertCallback = [projectId, folder](std::shared_ptr<Task> insertTask, long long genreId) {
            if (genreId < 1) {
                qCCritical(lcMonitor) << "Could not read the id of the new genre named:" << folder;
                return;
            }
            setNewProjectGenre(insertTask, genreId, projectId, folder);
        };
        insert.sqlErrorCallback = [folder](std::shared_ptr<Task>, const DbException& exception) {
            qCCritical(lcMonitor) << "Could not create new genre named:" << folder;
            qCCritical(lcMonitor) << exception;
        };
        task->addNextTask(insert);
    };
    lookup.sqlErrorCallback = [folder](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor) << "Could not select genres for auto assignment! Genre name:'" << folder << "'";
        qCCritical(lcMonitor) << exception;
    };
    TaskManager::addTask(lookup);
}

// GUI thread: on-insert callback of a new record's INSERT. The marker names the record only once it
// has committed: a marker written earlier could outlive a rolled-back row, and its id would later
// name another package.
void onProjectInserted(const ProjectDetails& details, bool genreFromDir, qint64 projectId,
                       const AfterMarker& afterMarker)
{
    qCDebug(lcMonitor) << "New project successfully added! project_id:" << projectId;
    if (projectId < 1) {
        // No marker with an id that names no record: the package would be mistaken for another.
        qCCritical(lcMonitor) << "Could not read the id of the new project record:" << packagePath(details);
        return;
    }
    TaskManager::afterCommit([details, projectId, afterMarker](bool committed) {
        std::optional<bool> inPlace;
        if (committed)
            updateOrvellePlist(details, projectId, &inPlace);
        if (afterMarker)
            afterMarker(projectId, committed, inPlace);
    });
    if (!genreFromDir)
        return;
    const QString folder = genreFolderName(details.filepath);
    if (folder.isEmpty())
        return;
    if (isDefaultProjectFolder(folder)) {
        qCDebug(lcMonitor) << "Skipping auto genre assignment. Default directory detected";
        return;
    }
    qCDebug(lcMonitor) << "Auto-assigning genre for new project_id:" << projectId
                       << " based on its directory.";
    assignGenreToNewProject(projectId, folder);
}

// ---- Existing records -------------------------------------------------------------------------

// GUI thread (a callback): files every record without genre whose folder has this name. The LIKE
// pattern matches the name only as itself; the comparison of the path's end makes the match
// case-sensitive too, as folder and genre names are (SQLite's LIKE ignores ASCII case).
void assignGenreToFolder(const std::shared_ptr<Task>& task, qint64 genreId, const QString& folder)
{
    const QString sql =
        QStringLiteral("UPDATE projects SET genre_id='%1' WHERE genre_id IS NULL"
                       " AND filepath LIKE '%/%2/'%3"
                       " AND substr(filepath, -length('/%4/')) = '/%4/'")
            .arg(QString::number(genreId), escapeLikeLiteral(folder), likeEscapeClause, escape(folder));
    QueryTask update(sql, TaskManager::instance().mainDb, true);
    update.callback = [genreId, folder](std::shared_ptr<Task>) {
        qCInfo(lcMonitor) << "Genre '" << folder << "' with genre_id:" << genreId
                          << " assigned to all projects in matching folders with no genre assigned yet.";
    };
    update.sqlErrorCallback = [genreId](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor) << "Could not assign genre_id:" << genreId << " to projects!";
        qCCritical(lcMonitor) << exception;
    };
    task->addNextTask(update);
}

// GUI thread (a callback): one look-up per folder, each a task of its own at the back of the queue,
// so a genre created for one folder is found by the next folder of the same name.
void queueFolderGenreLookup(const QString& folder)
{
    QueryTask lookup(QStringLiteral("SELECT genre_id, name FROM genres WHERE name='%1'").arg(escape(folder)),
                     TaskManager::instance().mainDb, true);
    lookup.queryCallback = [](std::shared_ptr<Task> task, int rows, QSqlQuery* query) {
        qint64 genreId = 0;
        if (!readFirstGenreId(query, genreId)) {
            qCCritical(lcMonitor)
                << "Could not convert genre_id to long long! Potentially invalid genre_id. Skipping "
                   "auto genre assignment";
            return;
        }
        const QString name = query->value(1).toString();
        if (rows >= 2)
            qCWarning(lcMonitor) << "Possible duplicate genre name detected! Genre name:" << name
                                 << " genre_id:" << genreId;
        assignGenreToFolder(task, genreId, name);
    };
    lookup.noResultsCallback = [folder](std::shared_ptr<Task> task) {
        QueryTask insert(QStringLiteral("INSERT INTO genres VALUES (NULL, '%1', NULL)").arg(escape(folder)),
                         TaskManager::instance().mainDb, true);
        insert.onInsertCallback = [folder](std::shared_ptr<Task> insertTask, long long genreId) {
            if (genreId < 1) {
                qCCritical(lcMonitor) << "Could not read the id of the new genre! Name:" << folder;
                return;
            }
            assignGenreToFolder(insertTask, genreId, folder);
        };
        insert.sqlErrorCallback = [folder](std::shared_ptr<Task>, const DbException& exception) {
            qCCritical(lcMonitor) << "Could not create new genre! Name:" << folder;
            qCCritical(lcMonitor) << exception;
        };
        task->addNextTask(insert);
    };
    lookup.sqlErrorCallback = [folder](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor) << "Could not retrieve genre by name: " << folder;
        qCCritical(lcMonitor) << exception;
    };
    TaskManager::addTask(lookup);
}

} // namespace

// ---- Text forms -------------------------------------------------------------------------------

QString genreFolderName(const QString& filepath)
{
    const QStringList components = filepath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return components.isEmpty() ? QString() : components.last();
}

bool isDefaultProjectFolder(const QString& folderName)
{
    return folderName == QLatin1String("Logic") || folderName == QLatin1String("GarageBand");
}

QString sqlTempo(double bpm)
{
    if (!std::isfinite(bpm)) {
        qCWarning(lcMonitor) << "Tempo is not a finite number:" << bpm << "Storing 0.";
        return QStringLiteral("0");
    }
    // QString::number always uses the C locale.
    return QString::number(bpm, 'g', 6);
}

QString sqlSeconds(const QDateTime& time)
{
    if (!time.isValid())
        return QStringLiteral("NULL");
    return QString::number(time.toSecsSinceEpoch());
}

// ---- Task builders ---------------------------------------------------------------------------------

RecordValues readRecordValues(const ProjectDetails& details)
{
    return readRecordValues(details, Settings::genreFromDir());
}

RecordValues readRecordValues(const ProjectDetails& details, bool genreFromDir)
{
    return readRecordValues(PackageFolder(packagePath(details), QString()), details, genreFromDir);
}

RecordValues readRecordValues(const PackageFolder& package, const ProjectDetails& details, bool genreFromDir)
{
    try {
        RecordValues values = readColumnValues(details, ProjectData(package));
        // Read with the package: a later change of the setting does not reach this record.
        values.genreFromDir = genreFromDir;
        values.birth = birthOf(package, details);
        return values;
    } catch (...) {
        RecordValues failed;
        failed.readError = std::current_exception();
        failed.birth = birthOf(package, details);
        return failed;
    }
}

QueryBatch::Run recordLookupRun(const ProjectDetails& details, const RecordValues& c)
{
    QueryBatch::Run run;
    const QString sufid = details.sufid.toString();
    if (c.readError) {
        run.sql = unreadLookupStatement;
        run.boundValues = {details.filepath, details.filename, sufid, sufid};
        return run;
    }
    run.sql = lookupStatement;
    run.boundValues = columnValues(isCompared, c) + QVariantList{c.filepath, c.filename, sufid, sufid};
    return run;
}

QueryTask recordLookupTask(const ProjectDetails& details, const RecordValues& values)
{
    QueryBatch::Run run = recordLookupRun(details, values);
    QueryTask lookup(run.sql, TaskManager::instance().mainDb, true);
    lookup.boundValues = std::move(run.boundValues);
    return lookup;
}

QueryTask insertRecordTask(const ProjectDetails& details, const RecordValues& c, AfterMarker afterMarker)
{
    checkInsertable(details);
    QueryTask task = recordWriteTask(insertStatement, isInserted, c);
    qCDebug(lcMonitor) << "Created task for new project INSERT: " << insertStatement << task.boundValues;

    const bool genreFromDir = c.genreFromDir;
    task.onInsertCallback = [details, genreFromDir, afterMarker](std::shared_ptr<Task>, long long projectId) {
        onProjectInserted(details, genreFromDir, projectId, afterMarker);
    };
    return task;
}

QueryTask updateRecordTask(const ProjectDetails& details, const RecordValues& c, qint64 projectId)
{
    checkUpdatable(details);
    QueryTask task = recordWriteTask(updateStatement, isUpdated, c);
    task.boundValues << projectId;
    return task;
}

QueryTask addProject(const ProjectDetails& details)
{
    checkInsertable(details);
    return insertRecordTask(details, readRecordValues(details), {});
}

QueryTask updateProject(const ProjectDetails& details, qint64 projectID)
{
    checkUpdatable(details);
    // Read the package fully before the marker is touched, so an unreadable package leaves it alone.
    const RecordValues texts = readRecordValues(details);
    rethrowReadError(texts);
    updateOrvellePlist(details, projectID);
    return updateRecordTask(details, texts, projectID);
}

void retroactivelyAssignGenreByDir()
{
    QueryTask folders(QStringLiteral("SELECT DISTINCT(filepath) FROM projects"),
                      TaskManager::instance().mainDb, true);
    folders.queryCallback = [](std::shared_ptr<Task>, int, QSqlQuery* query) {
        while (query->next()) {
            const QString folder = genreFolderName(query->value(0).toString());
            if (folder.isEmpty() || isDefaultProjectFolder(folder))
                continue;
            queueFolderGenreLookup(folder);
        }
    };
    folders.sqlErrorCallback = [](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor) << "Could not get filepaths for automatic genre assignment!";
        qCCritical(lcMonitor) << exception;
    };
    TaskManager::addTask(folders);
}

} // namespace Vorn
