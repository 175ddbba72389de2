#include "projectrecovery.h"

#include <exception>

#include <QDir>
#include <QFileInfo>

#include "core/constants.h"
#include "projects/packagefolder.h"
#include "projects/projectdata.h"
#include "projects/projectinformation.h"
#include "projects/projectslogging.h"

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

// What one alternative folder's "Project File Backups" holds.
struct BackupSurvey
{
    // The newest usable backup, if any, and its MetaData.plist's time.
    std::optional<QString> newest;
    QDateTime newestTime;
    int damaged = 0;
    // Backups that are links: not the package's own, so never a source.
    int linked = 0;
    bool folderLinked = false;
};

BackupSurvey surveyBackups(const QString& alternativeFolder)
{
    BackupSurvey survey;
    const QString backups = alternativeFolder + QStringLiteral("/Project File Backups");
    // Listing a linked folder would list another folder's backups.
    if (QFileInfo(backups).isSymLink()) {
        survey.folderLinked = true;
        return survey;
    }
    for (const QFileInfo& entry : sortedEntries(backups, QDir::Dirs | QDir::Files | QDir::System)) {
        if (!isBackupName(entry.fileName()))
            continue;
        if (entry.isSymLink()) {
            ++survey.linked;
            continue;
        }
        bool isNewer = false;
        if (!entry.isDir() || !checkRecoveryCandidate(survey.newestTime, entry.filePath(), isNewer)) {
            ++survey.damaged;
            continue;
        }
        if (isNewer)
            survey.newest = entry.fileName();
    }
    return survey;
}

// Why a damaged alternative stays damaged, as "Alternatives/000 is damaged and ...".
QString unrepairableAlternative(const QString& name, const BackupSurvey& survey)
{
    QStringList backups;
    if (survey.damaged == 1)
        backups << QStringLiteral("1 damaged backup");
    else if (survey.damaged > 1)
        backups << QStringLiteral("%1 damaged backups").arg(survey.damaged);
    if (survey.linked == 1)
        backups << QStringLiteral("1 backup linking out of the package");
    else if (survey.linked > 1)
        backups << QStringLiteral("%1 backups linking out of the package").arg(survey.linked);
    if (survey.folderLinked)
        backups << QStringLiteral("its backups folder links out of the package");
    if (backups.isEmpty())
        return QStringLiteral("Alternatives/%1 is damaged and has no automatic backup").arg(name);
    return QStringLiteral("Alternatives/%1 is damaged and has no usable automatic backup (%2)")
        .arg(name, backups.join(QStringLiteral(", ")));
}

struct InformationState
{
    bool readable = false;
    bool exists = false;
    QString activeAlternative;
};

InformationState readInformation(const QString& packagePath)
{
    const QString file = packagePath + QStringLiteral("/Resources/ProjectInformation.plist");
    if (!QFileInfo::exists(file))
        return {};
    try {
        const ProjectInformation information(file);
        return {true, true, information.getActiveAlternativeDir()};
    } catch (const std::exception& exception) {
        qCDebug(lcRepair) << "Attempt to read ProjectInformation failed. Unreadable plist: " << file;
        qCDebug(lcRepair) << exception.what();
    }
    return {false, true, QString()};
}

// Why an unreadable information list cannot be rewritten: no alternative to make active.
QString informationDamage(const InformationState& information, bool anyAlternative)
{
    const QString state = information.exists
                              ? QStringLiteral("Resources/ProjectInformation.plist is unreadable")
                              : QStringLiteral("Resources/ProjectInformation.plist is missing");
    return state + (anyAlternative ? QStringLiteral(" and no alternative holds usable data")
                                   : QStringLiteral(" and there is no alternative folder"));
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
        qCDebug(lcRepair) << "Unusable MetaData.plist in:" << folder << exception.what();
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

void walk(const QString& folder, RecoverySearchResult& found)
{
    for (const QFileInfo& entry : sortedEntries(folder, QDir::Dirs | QDir::Files)) {
        if (entry.isSymLink() || !entry.isDir())
            continue;
        if (hasProjectExtension(entry.fileName())) {
            QString damage;
            if (std::optional<RecoverableProject> project = isProjectRecoverable(entry.filePath(), &damage)) {
                found.recoverable.append(*project);
            } else if (!damage.isEmpty()) {
                qCWarning(lcRepair) << "Damaged project cannot be recovered:" << entry.filePath() << "-"
                                    << damage;
                found.unrecoverable.append({entry.filePath(), damage});
            }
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

std::optional<RecoverableProject> isProjectRecoverable(const QString& packagePath, QString* damage)
{
    QString unused;
    QString& why = damage ? *damage : unused;
    why.clear();
    const QString alternatives = packagePath + QStringLiteral("/Alternatives");
    const QFileInfo alternativesInfo(alternatives);
    // The catalogue follows no link inside a package, so it cannot read one whose alternatives
    // lie elsewhere.
    if (alternativesInfo.isSymLink()) {
        why = QStringLiteral("Its Alternatives folder links out of the package");
        return std::nullopt;
    }
    if (!alternativesInfo.isDir()) {
        why = QStringLiteral("It has no Alternatives folder");
        return std::nullopt;
    }

    const InformationState information = readInformation(packagePath);
    RecoverableProject project(packagePath);
    project.informationReadable = information.readable;

    // Newest usable alternative, the one a rewritten information list makes active.
    QString newestAlternative;
    QDateTime newestTime;
    // Damaged alternatives that no backup of their own can mend.
    QStringList unrepairable;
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
        const BackupSurvey survey = surveyBackups(entry.filePath());
        if (survey.newest) {
            project.restores.append({entry.fileName(), *survey.newest, survey.newestTime});
            continue;
        }
        qCDebug(lcRepair) << "Alternative has no usable data and no usable backup:" << entry.filePath();
        unrepairable << unrepairableAlternative(entry.fileName(), survey);
    }
    project.hasBackup = !project.restores.isEmpty();

    if (!project.informationReadable && !newestAlternative.isEmpty()) {
        project.alternative = newestAlternative;
        project.backup = QString();
        project.alternativeIsNewest = true;
        project.stampFiles();
        return project;
    }
    if (project.restores.isEmpty()) {
        if (!project.informationReadable)
            unrepairable.prepend(informationDamage(information, !project.alternativeNumbers.isEmpty()));
        why = unrepairable.join(QStringLiteral("; "));
        return std::nullopt;
    }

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

RecoverySearchResult findDamagedProjects(const QStringList& rootPaths)
{
    RecoverySearchResult found;
    for (const QString& root : rootPaths)
        walk(root, found);
    return found;
}

QList<RecoverableProject> findRecoverableProjects(const QStringList& rootPaths)
{
    return findDamagedProjects(rootPaths).recoverable;
}

} // namespace Vorn
