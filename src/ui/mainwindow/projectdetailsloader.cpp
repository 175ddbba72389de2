/*
 * Reads one project's details off the GUI thread. load wraps read in a SimpleTask on the
 * TaskManager and hands the result to the caller's callbacks. read runs one record query, copies
 * its columns into a snapshot, then reads the package on disk for a preview and an ARA mark,
 * builds the details line, and fetches collection and tag ids. Each step fails differently. A
 * failed record query throws. An unreadable package is logged and leaves the preview and ARA mark
 * at their defaults. A failed id query leaves that optional empty.
 */
#include "projectdetailsloader.h"

#include <exception>
#include <memory>

#include <QDebug>
#include <QFileInfo>
#include <QImageReader>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "core/exception.h"
#include "database/filterstatements.h"
#include "database/projecteditstatements.h"
#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "projects/projectinformation.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

namespace {

// What readPackage found. It stays at its defaults, an empty image and no ARA mark, when any step
// throws.
struct PackageView
{
    QImage preview;
    bool hasAra = false;
};

// Null database values become empty text, so detailsLine leaves their slot blank instead of
// printing whatever the variant converts to.
QString text(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

// Worker thread. A package without a readable information list shows alternative "000"'s nothing.
PackageView readPackage(const QString& packagePath)
{
    PackageView view;
    try {
        // The information list names the active alternative folder. That folder's window image
        // becomes the preview, and an "ARA Files" entry inside it sets hasAra.
        const ProjectInformation information(packagePath +
                                             QStringLiteral("/Resources/ProjectInformation.plist"));
        const QString alternative =
            packagePath + QStringLiteral("/Alternatives/") + information.getActiveAlternativeDir();
        QImageReader reader(alternative + QStringLiteral("/WindowImage.jpg"));
        // A missing or unreadable image makes QImageReader::read return a null image rather than
        // throw, so the preview is simply empty.
        view.preview = reader.read();
        view.hasAra = QFileInfo::exists(alternative + QStringLiteral("/ARA Files"));
    } catch (const Exception& exception) {
        qCWarning(lcUi) << "Could not read the project information of" << packagePath;
        qCWarning(lcUi) << exception;
    } catch (const std::exception& exception) {
        qCWarning(lcUi) << "Could not read the project information of" << packagePath;
        qCWarning(lcUi) << exception.what();
    }
    return view;
}

// Worker thread: the first column of every row, or none when the statement failed.
std::optional<QSet<qint64>> readIds(QSqlDatabase& database, const QString& sql)
{
    QSqlQuery query(database);
    // A failed statement gives nullopt rather than an empty set. The pane then leaves those menu
    // actions as they were instead of unchecking all of them.
    if (!query.exec(sql)) {
        qCWarning(lcUi) << "Could not read" << sql << ":" << query.lastError().text();
        return std::nullopt;
    }
    QSet<qint64> ids;
    while (query.next())
        ids.insert(query.value(0).toLongLong());
    return ids;
}

void fillFromRecord(ProjectDetailsSnapshot& snapshot, const QSqlQuery& query)
{
    snapshot.found = true;
    // filepath and filename are joined with no separator, so filepath must already end in one for
    // the package path to resolve.
    snapshot.path = query.value(QStringLiteral("filepath")).toString() +
                    query.value(QStringLiteral("filename")).toString();
    snapshot.name = text(query.value(QStringLiteral("name")));
    snapshot.ignored = query.value(QStringLiteral("ignored")).toBool();
    snapshot.starRating = query.value(QStringLiteral("star_rating")).toInt();
    const QVariant progress = query.value(QStringLiteral("progress"));
    // A null progress leaves progressPercent empty. The pane shows that as 0 with no percentage in
    // its label.
    if (!progress.isNull())
        snapshot.progressPercent = ProjectEditStatements::percentFromFraction(progress.toDouble());
    // statusIds is indexed by StatusLabel value: entry i is read from the project column named by
    // the status table for label i.
    for (std::size_t index = 0; index < snapshot.statusIds.size(); ++index) {
        const FilterTable* status = FilterTable::ofStatus(static_cast<StatusLabel>(index));
        snapshot.statusIds[index] = query.value(QString(status->projectColumn)).toLongLong();
    }
    snapshot.notes = text(query.value(QStringLiteral("notes")));
    const FilterTable& genres = FilterTable::of(FilterTableId::GENRES);
    snapshot.genreId = query.value(QString(genres.projectColumn)).toLongLong();
}

} // namespace

ProjectDetailsLoader::~ProjectDetailsLoader() = default;

void ProjectDetailsLoader::load(qint64 projectId, Done done, Failed failed)
{
    // Shared by the task body on the worker thread and by the callback, so the callback hands on
    // exactly what the body wrote.
    auto snapshot = std::make_shared<ProjectDetailsSnapshot>();
    SimpleTask task([snapshot, projectId] { *snapshot = read(TaskManager::instance().mainDb, projectId); });
    task.callback = [snapshot, done](std::shared_ptr<Task>) { done(*snapshot); };
    // The caller learns only the exception's message text, not its type.
    task.errorCallback = [failed](std::shared_ptr<Task>, const Exception& exception) {
        failed(exception.message());
    };
    TaskManager::addTask(task, true);
}

ProjectDetailsSnapshot ProjectDetailsLoader::read(QSqlDatabase& database, qint64 projectId)
{
    ProjectDetailsSnapshot snapshot;
    snapshot.projectId = projectId;
    QSqlQuery query(database);
    // A failed record query throws an Exception built from the database's description of the
    // error.
    if (!query.exec(ProjectEditStatements::record(projectId))) {
        const DbException failure(database, &query, QStringLiteral("Query had an error"));
        throw Exception(describe(failure));
    }
    // No row for that id: the snapshot comes back with only projectId set, and fillFromRecord
    // never runs to mark it found.
    if (!query.next())
        return snapshot;
    fillFromRecord(snapshot, query);
    const PackageView package = readPackage(snapshot.path);
    snapshot.preview = package.preview;
    snapshot.hasAra = package.hasAra;
    snapshot.detailsLine = detailsLine(query.value(QStringLiteral("bpm")),
                                       query.value(QStringLiteral("song_signature_numerator")),
                                       query.value(QStringLiteral("song_signature_denominator")),
                                       query.value(QStringLiteral("song_key")), package.hasAra);
    snapshot.collectionIds = readIds(
        database, FilterStatements::entriesOfProject(FilterTable::of(FilterTableId::COLLECTIONS), projectId));
    snapshot.tagIds = readIds(
        database, FilterStatements::entriesOfProject(FilterTable::of(FilterTableId::TAGS), projectId));
    return snapshot;
}

QString ProjectDetailsLoader::detailsLine(const QVariant& bpm, const QVariant& numerator,
                                          const QVariant& denominator, const QVariant& key, bool hasAra)
{
    // For integer 120, 4, 4 and key "C" with hasAra this gives "120 BPM - 4/4 - C - ARA"; all
    // nulls give " BPM - / - ".
    QString line =
        QStringLiteral("%1 BPM - %2/%3 - %4").arg(text(bpm), text(numerator), text(denominator), text(key));
    if (hasAra)
        line += QStringLiteral(" - ARA");
    return line;
}

} // namespace Vorn
