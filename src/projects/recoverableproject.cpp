/*
 * Carries out the repair that the search planned. recover() first compares fresh lstat stamps of
 * every file it would read or replace against those stampFiles() took at search time, and skips
 * the package if any differ. Otherwise a RepairFiles instance stages, inside the package's own
 * folders, copies of each damaged alternative's MetaData.plist and ProjectData from its chosen
 * backup, plus a newly built binary ProjectInformation.plist when the old one was unreadable.
 * Non-empty originals are then copied to a new keep folder under the data folder, and the staged
 * files are renamed over their targets in order; a failed rename puts back the earlier ones,
 * newest first. The rename call can be passed in, so the default renameat can be replaced.
 */
#include "recoverableproject.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/constants.h"
#include "core/exception.h"
#include "projects/packagefolder.h"
#include "projects/packagepath.h"
#include "projects/plist/plisterror.h"
#include "projects/plist/plistfile.h"
#include "projects/projectdetails.h"
#include "projects/projectslogging.h"

namespace Vorn {

namespace {

// Stands in for the project's name in VariantNamesV2: variant 0 gets the marker alone, variant 3
// the marker followed by "-3".
const QString projectNameMarker = QStringLiteral("{PROJECT_NAME}");
const QString metaDataName = QStringLiteral("MetaData.plist");
const QString projectDataName = QStringLiteral("ProjectData");
const QString informationFolder = QStringLiteral("Resources");
const QString informationName = QStringLiteral("ProjectInformation.plist");

// Package-relative, with no leading slash: "005" gives "Alternatives/005", which callers either
// join to the package path or hand to PackageFolder as it is.
QString alternativeFolderOf(const QString& alternative)
{
    return QStringLiteral("Alternatives/") + alternative;
}

// Package-relative path of a chosen backup: alternative "000" with backup "03" gives
// "Alternatives/000/Project File Backups/03".
QString backupFolderOf(const RecoverableProject::Restore& restore)
{
    return alternativeFolderOf(restore.alternative) + QStringLiteral("/Project File Backups/") +
           restore.backup;
}

// lstat stamps a link as the link itself, not its target. A missing file gives a stamp with exists
// false and the other fields at their defaults, which still equals a later stamp of a file that is
// still missing.
RecoverableProject::FileStamp stampOf(const QString& package, const QString& file)
{
    RecoverableProject::FileStamp stamp;
    stamp.file = file;
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(package + QLatin1Char('/') + file).constData(), &status) == 0) {
        stamp.exists = true;
        stamp.size = status.st_size;
        // Seconds and nanoseconds folded into one count, so a rewrite within the same second still
        // changes the stamp: 12 s and 5 ns give 12000000005.
        stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        stamp.inode = status.st_ino;
    }
    return stamp;
}

// Links inside a damaged package must not make the repair read or replace files elsewhere.
void requireInsidePackage(const QString& package, const QString& file)
{
    if (leadsOutsidePackage(package, file))
        throw IOException(QFile(file),
                          QStringLiteral("Could not recover project! The file leads out of the package. "));
}

// The default RenameAt: both names resolve relative to one folder descriptor, so the rename stays
// inside the folder PackageFolder opened. It returns 0 on success and -1 with errno set otherwise.
int systemRenameAt(int folder, const char* from, const char* to)
{
    return ::renameat(folder, from, folder, to);
}

// A new folder for the files one repair replaces: <data folder>/Repairs/<time> <project name>.
QString newKeepFolder(const QString& package)
{
    // Local time to the second plus the project name, so two repairs of one project in the same
    // second need the numbered suffixes below.
    const QString base = dataFolderPath() + QStringLiteral("/Repairs/") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")) +
                         QLatin1Char(' ') + ProjectDetails(package).name;
    QDir().mkpath(dataFolderPath() + QStringLiteral("/Repairs"));
    QString folder = base;
    // mkdir fails when the name is taken, so each pass tries the next suffix: base, "base (2)",
    // and so on up to "base (1000)". When that one fails too, attempt is 1001 and it throws.
    for (int attempt = 2; !QDir().mkdir(folder); ++attempt) {
        if (attempt > 1000)
            throw IOException(QFile(base),
                              QStringLiteral("Could not create a folder for the replaced files. "));
        folder = QStringLiteral("%1 (%2)").arg(base, QString::number(attempt));
    }
    return folder;
}

// The file work of one repair. Folders are opened without following links; every new file is
// written in full beside its target; the originals are copied away before anything is replaced;
// then the new files are renamed over their targets in order, and a failure puts back what the
// renames before it replaced. Whatever is left staged is removed at the end.
class RepairFiles
{
public:
    // No folder is opened until the first stage call; renameAt is used for every commit and every
    // put-back rename.
    RepairFiles(QString package, RecoverableProject::RenameAt renameAt)
        : m_package(std::move(package)), m_renameAt(std::move(renameAt))
    {}

    // commit() clears staged for each file it renames into place, so only files left behind by an
    // exception or by a commit that never ran are removed here.
    ~RepairFiles()
    {
        for (const Replacement& replacement : m_replacements) {
            if (!replacement.staged.isEmpty())
                replacement.folder->remove(replacement.staged);
        }
    }

    // Not copyable: two copies would each remove the same staged files when destroyed.
    RepairFiles(const RepairFiles&) = delete;
    RepairFiles& operator=(const RepairFiles&) = delete;

    // Stages a copy of `name` from `sourceFolder` to replace `name` in `targetFolder`.
    void stageCopy(const QString& targetFolder, const QString& sourceFolder, const QString& name,
                   const QString& failure)
    {
        // add() opens the target folder and measures the original before any bytes are written, so
        // a folder or link in the target's place throws first.
        Replacement& replacement = add(targetFolder, name, false);
        // The source folder is opened with create false; if it cannot be opened, folder() throws.
        const std::shared_ptr<PackageFolder> source = folder(sourceFolder, false);
        // An empty staged name means staging failed, and the folder's errorString() says why.
        replacement.staged = replacement.folder->stageCopy(name, *source, name);
        if (replacement.staged.isEmpty())
            throw IOException(QFile(source->filePath(name)),
                              QStringLiteral("%1 %2. ").arg(failure, replacement.folder->errorString()));
    }

    // createFolder lets a missing target folder be made, as Resources may be when the information
    // list is rewritten.
    void stageBytes(const QString& targetFolder, const QString& name, const QByteArray& bytes,
                    const QString& failure, bool createFolder)
    {
        Replacement& replacement = add(targetFolder, name, createFolder);
        replacement.staged = replacement.folder->stage(name, bytes);
        if (replacement.staged.isEmpty())
            throw IOException(QFile(replacement.folder->filePath(name)),
                              QStringLiteral("%1 %2. ").arg(failure, replacement.folder->errorString()));
    }

    // Copies every non-empty file about to be replaced into a new keep folder; returns its path,
    // or an empty text when there is nothing to keep.
    QString keepOriginals()
    {
        QString keptFolder;
        for (Replacement& replacement : m_replacements) {
            // An empty originalSize means no file and 0 means an empty one; neither holds anything
            // to keep, so a repair that replaces only such files makes no keep folder.
            if (replacement.originalSize.value_or(0) <= 0)
                continue;
            // The keep folder is made once, at the first file worth keeping.
            if (keptFolder.isEmpty())
                keptFolder = newKeepFolder(m_package);
            // Mirrors the package-relative path, so Resources/ProjectInformation.plist lands at
            // <keep folder>/Resources/ProjectInformation.plist.
            replacement.kept = keptFolder + QLatin1Char('/') + replacement.file();
            // A failure here throws before any rename, so the package's files are still as they
            // were, apart from staged files the destructor removes.
            if (!QDir().mkpath(QFileInfo(replacement.kept).path()) ||
                !replacement.folder->copyOut(replacement.name, replacement.kept))
                throw IOException(
                    QFile(replacement.folder->filePath(replacement.name)),
                    QStringLiteral("Could not keep a copy of the file before replacing it: %1. ")
                        .arg(replacement.folder->errorString()));
        }
        if (!keptFolder.isEmpty())
            qCInfo(lcRepair) << "Project recovery keeps the files it replaces in:" << keptFolder;
        // Remembered so that a failed commit can say where the originals went.
        m_keptFolder = keptFolder;
        return keptFolder;
    }

    // Must run after keepOriginals(), because putting back reads the kept copies. Renames in
    // staging order and marks each success as committed, so that the destructor leaves the
    // now-live file alone.
    void commit()
    {
        for (Replacement& replacement : m_replacements) {
            const QByteArray staged = QFile::encodeName(replacement.staged);
            const QByteArray target = QFile::encodeName(replacement.name);
            if (m_renameAt(replacement.folder->descriptor(), staged.constData(), target.constData()) == 0) {
                replacement.staged.clear();
                replacement.committed = true;
                continue;
            }
            // errno is read before putBackCommitted(), whose own calls could overwrite it.
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            // An empty list means every earlier replacement was put back, so the package is as it
            // was before the repair.
            const QStringList notPutBack = putBackCommitted();
            if (notPutBack.isEmpty())
                throw IOException(QFile(replacement.folder->filePath(replacement.name)),
                                  QStringLiteral("Could not recover project! Replacing the file failed (%1); "
                                                 "the files replaced before it were put back. ")
                                      .arg(error));
            throw IOException(
                QFile(replacement.folder->filePath(replacement.name)),
                QStringLiteral(
                    "Could not recover project! Replacing the file failed (%1), and so did putting "
                    "back what the repair had replaced: %2. The files as they were before the "
                    "repair, with the newest work, are kept in %3. ")
                    .arg(error, notPutBack.join(QStringLiteral("; ")), keptFolderOf()));
        }
    }

private:
    // One target file. originalSize is empty when no file existed and holds its byte size
    // otherwise; staged holds the temporary name until the commit; kept is the copy outside the
    // package, empty when the original was empty or absent.
    struct Replacement
    {
        std::shared_ptr<PackageFolder> folder;
        QString folderName;
        QString name;
        std::optional<qint64> originalSize;
        QString staged;
        QString kept;
        bool committed = false;

        QString file() const { return folderName + QLatin1Char('/') + name; }
    };

    // Appends, so the vector order is the commit order and its reverse the put-back order. The
    // returned reference is used only before the next push_back, which may move the elements.
    Replacement& add(const QString& folderName, const QString& name, bool createFolder)
    {
        Replacement replacement;
        replacement.folder = folder(folderName, createFolder);
        replacement.folderName = folderName;
        replacement.name = name;
        replacement.originalSize = replacement.folder->fileSize(name);
        // A link or a folder in a file's place is not the package's own file: neither kept nor
        // replaced.
        if (replacement.originalSize.value_or(0) < 0)
            throw IOException(
                QFile(replacement.folder->filePath(name)),
                QStringLiteral("Could not recover project! The file to replace is no regular file. "));
        m_replacements.push_back(std::move(replacement));
        return m_replacements.back();
    }

    // Each relative folder is opened once and shared by all replacements in it, so
    // Alternatives/000 uses one descriptor for both its files. A cached folder that failed to open
    // throws on every later request as well.
    std::shared_ptr<PackageFolder> folder(const QString& relative, bool create)
    {
        std::shared_ptr<PackageFolder>& opened = m_folders[relative];
        if (!opened)
            opened = std::make_shared<PackageFolder>(m_package, relative, create);
        if (!opened->isOpen())
            throw IOException(QFile(m_package + QLatin1Char('/') + relative),
                              QStringLiteral("Could not recover project! %1. ").arg(opened->errorString()));
        return opened;
    }

    // Puts back, newest first, what the committed renames replaced. Where that fails, the file is
    // left empty so that the next search lists the alternative as damaged again. Returns what could
    // not be put back, each with what it holds now; nothing staged is left behind.
    QStringList putBackCommitted()
    {
        QStringList notPutBack;
        for (auto it = m_replacements.rbegin(); it != m_replacements.rend(); ++it) {
            if (!it->committed)
                continue;
            PackageFolder& target = *it->folder;
            bool restored = false;
            QString error;
            // No original existed, so putting back means removing the new file.
            if (!it->originalSize) {
                restored = target.remove(it->name);
                error = target.errorString();
            } else {
                // An original with a kept copy is copied back in; one without a copy was empty and
                // is restored as an empty file.
                const QString staged = it->kept.isEmpty() ? target.stage(it->name, QByteArray())
                                                          : target.stageOutsideCopy(it->name, it->kept);
                error = target.errorString();
                // Goes through renameInto(), so an injected rename that made the commit fail makes
                // this fail too.
                restored = !staged.isEmpty() && renameInto(target, staged, it->name, error);
                if (!restored && !staged.isEmpty())
                    target.remove(staged);
            }
            if (restored)
                continue;
            qCCritical(lcRepair) << "Project recovery could not put back" << target.filePath(it->name) << "-"
                                 << error << "- the original is kept in" << it->kept;
            const QString empty = target.stage(it->name, QByteArray());
            if (!empty.isEmpty() && renameInto(target, empty, it->name, error)) {
                notPutBack << QStringLiteral("%1 is left empty, so the next search lists it as damaged")
                                  .arg(it->file());
                continue;
            }
            // Neither putting back nor emptying worked: the file keeps the backup's data, and only
            // the leftover staged file is removed.
            if (!empty.isEmpty())
                target.remove(empty);
            qCCritical(lcRepair) << "Could not mark" << target.filePath(it->name) << "as damaged either.";
            notPutBack << QStringLiteral("%1 holds the backup's data").arg(it->file());
        }
        return notPutBack;
    }

    // Renames as the repair's own renames do, so that whatever stops them stops this too.
    bool renameInto(PackageFolder& folder, const QString& from, const QString& to, QString& error) const
    {
        if (m_renameAt(folder.descriptor(), QFile::encodeName(from).constData(),
                       QFile::encodeName(to).constData()) == 0)
            return true;
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    // Used in the commit's error text, where no keep folder means that every replaced file was
    // empty or absent.
    QString keptFolderOf() const
    {
        return m_keptFolder.isEmpty() ? QStringLiteral("no folder (the files replaced were empty)")
                                      : m_keptFolder;
    }

    QString m_package;
    RecoverableProject::RenameAt m_renameAt;
    std::map<QString, std::shared_ptr<PackageFolder>> m_folders;
    std::vector<Replacement> m_replacements;
    QString m_keptFolder;
};

// Builds the binary information list in memory; nothing is written here. The active variant is the
// chosen alternative's number, so "007" gives 7, and a name that is not a number throws.
QByteArray newInformation(const RecoverableProject& project)
{
    const QString name = ProjectDetails(project.path).name;
    bool converted = false;
    const qint32 active = project.alternative.toInt(&converted, 10);
    if (!converted)
        throw Exception(QStringLiteral("Could not recover project from backup. Invalid alternative name."));

    // Key "0" is always present, whether or not alternative 0 exists. For project "Song" with
    // alternatives 0 and 2, VariantNames becomes {"0": "Song", "2": "Song-2"}.
    Plist::Dictionary variantNames = {{"0", name}};
    Plist::Dictionary variantNamesV2 = {{"0", projectNameMarker}};
    for (const quint32 number : project.alternativeNumbers) {
        if (number == 0)
            continue;
        const std::string key = std::to_string(number);
        variantNames[key] = QStringLiteral("%1-%2").arg(name, QString::number(number));
        variantNamesV2[key] = projectNameMarker + QLatin1Char('-') + QString::number(number);
    }

    Plist::Dictionary information;
    information["OrvelleNote"] =
        "Genereted by Orvelle to recover project. Warning: Values are based on observations and "
        "are not guarenteed correct.";
    information["ActiveVariant"] = active;
    information["HasProjectFolder"] = false;
    information["LastSavedFrom"] = "Logic Pro X 10.8 (5895)";
    information["BundleVersion"] = 2;
    information["VariantNames"] = std::move(variantNames);
    information["VariantNamesV2"] = std::move(variantNamesV2);
    const QString file =
        project.path + QLatin1Char('/') + informationFolder + QLatin1Char('/') + informationName;
    // A serialisation error becomes an IOException naming the information list's path.
    try {
        return Plist::toBinary(information);
    } catch (const Plist::Error& error) {
        throw IOException(QFile(file), QStringLiteral("Could not write new ProjectInformation.plist: %1. ")
                                           .arg(QString::fromStdString(error.what())));
    }
}

// The list is built before anything is staged, so an invalid alternative name throws with no file
// touched. Both Resources and the file are checked, since a linked Resources folder would send the
// new list elsewhere.
void stageInformation(RepairFiles& files, const RecoverableProject& project)
{
    const QByteArray bytes = newInformation(project);
    const QString resources = project.path + QLatin1Char('/') + informationFolder;
    const QString file = resources + QLatin1Char('/') + informationName;
    qCDebug(lcRepair) << "Creating new ProjectInformation.plist for project recovery:" << file;
    if (QFile::exists(file))
        qCDebug(lcRepair) << "Replacing old unreadable/corrupted ProjectInformation.plist.";
    requireInsidePackage(project.path, resources);
    requireInsidePackage(project.path, file);
    files.stageBytes(informationFolder, informationName, bytes,
                     QStringLiteral("Could not write new ProjectInformation.plist:"), true);
}

void stageRestore(RepairFiles& files, const QString& package, const RecoverableProject::Restore& item)
{
    const QString alternativeFolder = package + QLatin1Char('/') + alternativeFolderOf(item.alternative);
    const QString backupFolder = package + QLatin1Char('/') + backupFolderOf(item);
    qCDebug(lcRepair) << "Restoring project data from backup: " << package;
    qCDebug(lcRepair) << "\tAlternative: " << alternativeFolder;
    qCDebug(lcRepair) << "\tAuto-Backup: " << backupFolder;

    const QString backupMetaData = backupFolder + QLatin1Char('/') + metaDataName;
    const QString backupProjectData = backupFolder + QLatin1Char('/') + projectDataName;
    // An empty backup name or "." would make the backup folder "Project File Backups" itself, so
    // both are refused.
    if (item.backup.isEmpty() || item.backup == QStringLiteral(".") || !QFile::exists(backupMetaData))
        throw IOException(
            QFile(backupMetaData),
            QStringLiteral("Could not recover project from backup! Backup MetaData not found!"));
    if (!QFile::exists(backupProjectData))
        throw IOException(
            QFile(backupProjectData),
            QStringLiteral("Could not recover project from backup! Backup ProjectData not found!"));
    // All four paths are checked before staging, so a link anywhere throws before a single file is
    // staged.
    for (const QString& file :
         {backupMetaData, backupProjectData, alternativeFolder + QLatin1Char('/') + metaDataName,
          alternativeFolder + QLatin1Char('/') + projectDataName})
        requireInsidePackage(package, file);

    // Both files come from the same backup: a MetaData.plist that does not match its ProjectData
    // would describe another version of the project.
    files.stageCopy(alternativeFolderOf(item.alternative), backupFolderOf(item), metaDataName,
                    QStringLiteral("Could not recover project from backup. MetaData copy failed..."));
    files.stageCopy(alternativeFolderOf(item.alternative), backupFolderOf(item), projectDataName,
                    QStringLiteral("Could not recover project from backup. ProjectData copy failed..."));
}

} // namespace

// Equal only when every field matches, so a file swapped for another of the same size and time
// still differs by inode.
bool RecoverableProject::FileStamp::operator==(const FileStamp& other) const
{
    return file == other.file && exists == other.exists && size == other.size &&
           modifiedNs == other.modifiedNs && inode == other.inode;
}

RecoverableProject::RecoverableProject(QString packagePath) : path(std::move(packagePath))
{}

// Package-relative paths: four per restore (the source and target of both files), plus the
// information list when it is to be rewritten. These are the files recover() reads or replaces.
QStringList RecoverableProject::filesToStamp() const
{
    QStringList files;
    for (const Restore& item : restores) {
        for (const QString& name : {metaDataName, projectDataName}) {
            files << alternativeFolderOf(item.alternative) + QLatin1Char('/') + name;
            files << backupFolderOf(item) + QLatin1Char('/') + name;
        }
    }
    if (!informationReadable)
        files << informationFolder + QLatin1Char('/') + informationName;
    return files;
}

// Replaces all earlier stamps, so it must run once restores and informationReadable are final, as
// isProjectRecoverable() calls it.
void RecoverableProject::stampFiles()
{
    stamps.clear();
    for (const QString& file : filesToStamp())
        stamps.append(stampOf(path, file));
}

// Stamps the same files afresh and lists those whose stamp differs, a file that appeared or
// vanished included.
QStringList RecoverableProject::changedFiles() const
{
    QStringList changed;
    for (const FileStamp& stamp : stamps) {
        if (stampOf(path, stamp.file) != stamp)
            changed << stamp.file;
    }
    return changed;
}

// Uses the system renameat within the opened folder.
RecoverableProject::Outcome RecoverableProject::recover() const
{
    return recover(systemRenameAt);
}

// A path without a supported project extension returns the default outcome; failures after the
// stamp check throw instead of returning. Until commit() runs, only staged files, which
// RepairFiles' destructor removes, and the keep folder's copies have been written.
RecoverableProject::Outcome RecoverableProject::recover(const RenameAt& renameAt) const
{
    Outcome outcome;
    QString extension;
    if (!isLogicProjectAssetPath(path, extension)) {
        qCWarning(lcRepair) << "Attempted to recover project with unsupported extension: " << path;
        return outcome;
    }
    qCDebug(lcRepair) << "Beginning project recovery for: " << path;

    const QStringList changed = changedFiles();
    if (!changed.isEmpty()) {
        outcome.result = Outcome::Result::SKIPPED;
        outcome.reason =
            QStringLiteral("Changed since the search: %1").arg(changed.join(QStringLiteral(", ")));
        qCWarning(lcRepair) << "Skipping project recovery for:" << path << "-" << outcome.reason;
        return outcome;
    }

    RepairFiles files(path, renameAt);
    for (const Restore& item : restores)
        stageRestore(files, path, item);
    if (!informationReadable)
        stageInformation(files, *this);
    outcome.keptFolder = files.keepOriginals();
    files.commit();
    outcome.result = Outcome::Result::REPAIRED;
    return outcome;
}

} // namespace Vorn
