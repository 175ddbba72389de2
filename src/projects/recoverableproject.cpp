#include "recoverableproject.h"

#include <utility>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "core/exception.h"
#include "projects/plist/plisterror.h"
#include "projects/plist/plistfile.h"
#include "projects/packagepath.h"
#include "projects/projectdetails.h"

namespace Vorn {

namespace {

const QString projectNameMarker = QStringLiteral("{PROJECT_NAME}");

// Copies `source` over `target` through a temporary file beside the target; the target keeps its
// old content until commit() renames the complete copy over it.
void stageCopy(const QString& source, QSaveFile& target, const QString& failure)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly))
        throw IOException(input, failure);
    constexpr qint64 chunkSize = 1 << 20;
    while (!input.atEnd()) {
        const QByteArray chunk = input.read(chunkSize);
        if (input.error() != QFileDevice::NoError || target.write(chunk) != chunk.size())
            throw IOException(input, failure);
    }
}

// Links inside a damaged package must not make the repair read or replace files elsewhere.
void requireInsidePackage(const QString& package, const QString& file)
{
    if (leadsOutsidePackage(package, file))
        throw IOException(QFile(file),
                          QStringLiteral("Could not recover project! The file leads out of the package. "));
}

} // namespace

RecoverableProject::RecoverableProject(QString path) : path(std::move(path))
{}

bool RecoverableProject::recover() const
{
    QString extension;
    if (!isLogicProjectAssetPath(path, extension)) {
        qWarning() << "Attempted to recover project with unsupported extension: " << path;
        return false;
    }
    qDebug() << "Beginning project recovery for: " << path;

    for (const Restore& item : restores)
        restore(item);

    if (!informationReadable)
        rewriteInformation();
    return true;
}

void RecoverableProject::restore(const Restore& item) const
{
    const QString alternativeFolder = path + QStringLiteral("/Alternatives/") + item.alternative;
    const QString backupFolder = alternativeFolder + QStringLiteral("/Project File Backups/") + item.backup;
    qDebug() << "Restoring project data from backup: " << path;
    qDebug() << "\tAlternative: " << alternativeFolder;
    qDebug() << "\tAuto-Backup: " << backupFolder;

    const QString backupMetaData = backupFolder + QStringLiteral("/MetaData.plist");
    const QString backupProjectData = backupFolder + QStringLiteral("/ProjectData");
    if (item.backup.isEmpty() || item.backup == QStringLiteral(".") || !QFile::exists(backupMetaData))
        throw IOException(
            QFile(backupMetaData),
            QStringLiteral("Could not recover project from backup! Backup MetaData not found!"));
    if (!QFile::exists(backupProjectData))
        throw IOException(
            QFile(backupProjectData),
            QStringLiteral("Could not recover project from backup! Backup ProjectData not found!"));

    const QString targetMetaData = alternativeFolder + QStringLiteral("/MetaData.plist");
    const QString targetProjectData = alternativeFolder + QStringLiteral("/ProjectData");
    for (const QString& file : {backupMetaData, backupProjectData, targetMetaData, targetProjectData})
        requireInsidePackage(path, file);

    // Both copies are complete before either file is replaced, so a failed copy leaves the
    // alternative as it was.
    QSaveFile metaData(targetMetaData);
    QSaveFile projectData(targetProjectData);
    stageCopy(backupMetaData, metaData,
              QStringLiteral("Could not recover project from backup. MetaData copy failed..."));
    stageCopy(backupProjectData, projectData,
              QStringLiteral("Could not recover project from backup. ProjectData copy failed..."));

    if (!metaData.commit())
        throw IOException(QFile(backupMetaData),
                          QStringLiteral("Could not recover project from backup. MetaData copy failed..."));
    qDebug() << "Metadata successfully restored from backup: " << backupFolder;
    if (!projectData.commit())
        throw IOException(
            QFile(backupProjectData),
            QStringLiteral("Could not recover project from backup. ProjectData copy failed..."));
    qDebug() << "ProjectData successfully restored from backup: " << backupFolder;
}

void RecoverableProject::rewriteInformation() const
{
    const QString name = ProjectDetails(path).name;
    bool converted = false;
    const qint32 active = alternative.toInt(&converted, 10);
    if (!converted)
        throw Exception(QStringLiteral("Could not recover project from backup. Invalid alternative name."));

    Plist::Dictionary variantNames = {{"0", name}};
    Plist::Dictionary variantNamesV2 = {{"0", projectNameMarker}};
    for (const quint32 number : alternativeNumbers) {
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

    const QString resources = path + QStringLiteral("/Resources");
    const QString file = resources + QStringLiteral("/ProjectInformation.plist");
    qDebug() << "Creating new ProjectInformation.plist for project recovery:" << file;
    if (QFile::exists(file))
        qDebug() << "Replacing old unreadable/corrupted ProjectInformation.plist.";
    try {
        requireInsidePackage(path, resources);
        if (!QDir().mkpath(resources))
            throw Plist::Error("Could not create the Resources folder");
        requireInsidePackage(path, file);
        // Replaces the old file only once the new one is complete.
        Plist::writeBinaryFile(file, information);
    } catch (const Plist::Error& error) {
        throw IOException(QFile(file), QStringLiteral("Could not write new ProjectInformation.plist: %1. ")
                                           .arg(QString::fromStdString(error.what())));
    }
}

} // namespace Vorn
