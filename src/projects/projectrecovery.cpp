#include "projectrecovery.h"

#include <exception>

#include <QDir>
#include <QFileInfo>

#include "core/constants.h"
#include "projects/packagefolder.h"
#include "projects/projectdata.h"
#include "projects/projectinformation.h"

namespace Vorn {

namespace {

// Directory listings come in no fixed order on Linux; every choice below depends on the order.
QFileInfoList sortedEntries(const QString& folder, QDir::Filters filters)
{
    return QDir(folder).entryInfoList(filters | QDir::NoDotAndDotDot, QDir::Name);
}

std::optional<quint32> alternativeNumber(const QString& name)
{
    bool converted = false;
    const uint number = name.toUInt(&converted, 10);
    if (!converted || number > 999)
        return std::nullopt;
    return number;
}

bool isBackupName(const QString& name)
{
    bool converted = false;
    const int number = name.toInt(&converted, 10);
    return converted && number >= 0 && number <= 99;
}

// The newest usable backup inside one alternative folder, or nothing.
std::optional<QString> newestUsableBackup(const QString& alternativeFolder)
{
    std::optional<QString> newest;
    QDateTime newestTime;
    const QString backups = alternativeFolder + QStringLiteral("/Project File Backups");
    for (const QFileInfo& entry : sortedEntries(backups, QDir::Dirs | QDir::NoSymLinks)) {
        if (!isBackupName(entry.fileName()))
            continue;
        bool isNewer = false;
        if (checkRecoveryCandidate(newestTime, entry.filePath(), isNewer) && isNewer)
            newest = entry.fileName();
    }
    return newest;
}

struct InformationState
{
    bool readable = false;
    QString activeAlternative;
};

InformationState readInformation(const QString& packagePath)
{
    const QString file = packagePath + QStringLiteral("/Resources/ProjectInformation.plist");
    if (!QFileInfo::exists(file))
        return {};
    try {
        const ProjectInformation information(file);
        return {true, information.getActiveAlternativeDir()};
    } catch (const std::exception& exception) {
        qDebug() << "Attempt to read ProjectInformation failed. Unreadable plist: " << file;
        qDebug() << exception.what();
    }
    return {};
}

// A MetaData.plist that the catalogue cannot read (cut short, overwritten, empty) leaves the
// package out of the catalogue however long it is: only one that reads as the catalogue reads it
// makes its folder usable.
bool readsAsMetaData(const QString& folder)
{
    // The candidate lies in the package's own "Alternatives" folder: the last one on its path.
    const qsizetype split = folder.lastIndexOf(QStringLiteral("/Alternatives/"));
    if (split < 0)
        return false;
    try {
        ProjectData::readMetaData(PackageFolder(folder.left(split), QString()), folder.mid(split + 1));
        return true;
    } catch (const std::exception& exception) {
        qDebug() << "Unusable MetaData.plist in:" << folder << exception.what();
    }
    return false;
}

bool hasProjectExtension(const QString& name)
{
    for (const QString& extension : projectFileExtensions) {
        if (name.endsWith(extension, Qt::CaseSensitive))
            return true;
    }
    return false;
}

void walk(const QString& folder, QList<RecoverableProject>& found)
{
    for (const QFileInfo& entry : sortedEntries(folder, QDir::Dirs | QDir::Files)) {
        if (entry.isSymLink() || !entry.isDir())
            continue;
        if (hasProjectExtension(entry.fileName())) {
            if (std::optional<RecoverableProject> project = isProjectRecoverable(entry.filePath()))
                found.append(*project);
        }
        walk(entry.filePath(), found);
    }
}

} // namespace

bool checkRecoveryCandidate(QDateTime& newestTime, const QString& folder, bool& isNewer)
{
    isNewer = false;
    const QFileInfo metaData(folder + QStringLiteral("/MetaData.plist"));
    const QFileInfo projectData(folder + QStringLiteral("/ProjectData"));
    // The catalogue follows no link inside a package; the repair itself refuses to copy through one.
    if (!projectData.isFile() || projectData.size() < 1 || !readsAsMetaData(folder))
        return false;
    const QDateTime modified = metaData.lastModified();
    if (!newestTime.isValid() || modified > newestTime) {
        newestTime = modified;
        isNewer = true;
    }
    return true;
}

std::optional<RecoverableProject> isProjectRecoverable(const QString& packagePath)
{
    const QString alternatives = packagePath + QStringLiteral("/Alternatives");
    if (!QFileInfo(alternatives).isDir())
        return std::nullopt;

    const InformationState information = readInformation(packagePath);
    RecoverableProject project(packagePath);
    project.informationReadable = information.readable;

    // Newest usable alternative, the one a rewritten information list makes active.
    QString newestAlternative;
    QDateTime newestTime;
    // A linked folder is not the package's own: it is neither repaired nor a source.
    for (const QFileInfo& entry : sortedEntries(alternatives, QDir::Dirs | QDir::NoSymLinks)) {
        const std::optional<quint32> number = alternativeNumber(entry.fileName());
        if (!number)
            continue;
        project.alternativeNumbers.append(*number);

        bool isNewer = false;
        if (checkRecoveryCandidate(newestTime, entry.filePath(), isNewer)) {
            if (isNewer)
                newestAlternative = entry.fileName();
            continue;
        }
        if (const std::optional<QString> backup = newestUsableBackup(entry.filePath()))
            project.restores.append({entry.fileName(), *backup});
        else
            qDebug() << "Alternative has no usable data and no usable backup:" << entry.filePath();
    }
    project.hasBackup = !project.restores.isEmpty();

    if (!project.informationReadable && !newestAlternative.isEmpty()) {
        project.alternative = newestAlternative;
        project.backup = QString();
        project.alternativeIsNewest = true;
        project.stampFiles();
        return project;
    }
    if (project.restores.isEmpty())
        return std::nullopt;

    // The active alternative names the entry when it is among the restored ones.
    RecoverableProject::Restore chosen = project.restores.constFirst();
    for (const RecoverableProject::Restore& restore : std::as_const(project.restores)) {
        if (restore.alternative == information.activeAlternative)
            chosen = restore;
    }
    project.alternative = chosen.alternative;
    project.backup = chosen.backup;
    project.stampFiles();
    return project;
}

QList<RecoverableProject> findRecoverableProjects(const QStringList& rootPaths)
{
    QList<RecoverableProject> found;
    for (const QString& root : rootPaths)
        walk(root, found);
    return found;
}

} // namespace Vorn
