/*
 * Writes a new backup archive of the live catalogue into a chosen folder. exportTo picks a free
 * file name, flushes the settings and copies the three live files into a temporary staging folder
 * inside the target folder. pack then hands that folder to the tar runner, lists the result and
 * checks it with BackupArchive::checkListing. The staging folder is a QTemporaryDir, so it is
 * removed when exportTo leaves, whether it returns or throws. Every failure surfaces as an
 * IOException whose message is meant for the user.
 */
#include "backupexporter.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "backup/backuparchive.h"
#include "backup/backuplogging.h"
#include "core/constants.h"
#include "core/settings.h"
#include "core/exception.h"
#include "platform/tarrunner.h"

namespace Vorn {

namespace {

const QString compressionFailed =
    QStringLiteral("Error occurred while exporting backup. Compression failed!");

// A link or a dangling link counts as taken too.
bool pathTaken(const QString& path)
{
    // QFileInfo::exists follows the link, so a dangling link reads as absent; isSymLink is what
    // catches it.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void copyInto(const QString& source, const QString& target, const QString& failure)
{
    // QFile::copy does not overwrite an existing target, so a name already present in the staging
    // folder makes this throw.
    if (!QFile::copy(source, target))
        throw IOException(failure);
}

} // namespace

BackupExporter::BackupExporter(std::shared_ptr<TarRunner> tarRunner) : m_tar(std::move(tarRunner))
{}

QString BackupExporter::exportTo(const QString& folder, const QDateTime& when)
{
    const QString name = BackupArchive::fileNameFor(when);
    qCInfo(lcBackup).noquote() << "Backup export: Starting backup to:" << name;
    if (!QFileInfo(folder).isDir())
        throw IOException(QStringLiteral("Could not create backup folder!"));
    // Two exports in one second (an import's safety export of a fresh backup) get "-2", "-3", ...
    // rather than failing: an existing file is never overwritten.
    QString archivePath = QDir(folder).absoluteFilePath(name);
    // Strips ".ovbk" so the counter goes before the extension: "<stem>.ovbk" becomes
    // "<stem>-2.ovbk".
    const QString stem = name.chopped(QStringLiteral(".ovbk").size());
    // Tries -2 up to -99. If every one of those is taken too, the check below throws.
    for (int copy = 2; pathTaken(archivePath) && copy < 100; ++copy)
        archivePath =
            QDir(folder).absoluteFilePath(QStringLiteral("%1-%2.ovbk").arg(stem, QString::number(copy)));
    if (pathTaken(archivePath))
        throw IOException(QStringLiteral("Backup export: %1 already exists!").arg(archivePath));

    // Values this process still holds in memory belong in the archive.
    Settings::sync();

    // QTemporaryDir replaces the trailing X's to make a unique name, so two exports into one
    // folder never share a staging folder.
    QTemporaryDir staging(QDir(folder).absoluteFilePath(QStringLiteral(".orvelle-backup-XXXXXX")));
    if (!staging.isValid())
        throw IOException(QStringLiteral("Could not create backup folder!"));
    qCDebug(lcBackup).noquote() << "Backup export: Created backup directory" << staging.path();
    // pack reads the staging folder, so every copy must be in place before tar runs.
    stageLiveFiles(staging.path());
    pack(archivePath, staging.path());
    qCInfo(lcBackup).noquote() << "Backup export: Finished successfully. Backup written to:" << archivePath;
    return archivePath;
}

void BackupExporter::stageLiveFiles(const QString& staging) const
{
    qCDebug(lcBackup) << "Backup export: Copying over files...";
    const QDir target(staging);
    copyInto(mainDatabasePath(), target.filePath(BackupArchive::mainMember),
             QStringLiteral("Backup export: Could not copy %1!").arg(BackupArchive::mainMember));
    copyInto(rootPathsDatabasePath(), target.filePath(BackupArchive::rootPathsMember),
             QStringLiteral("Backup export: Could not copy %1!").arg(BackupArchive::rootPathsMember));
    const QString settingsFailure =
        QStringLiteral("Backup export: Could not copy %1!").arg(BackupArchive::settingsMember);
    const QString settingsCopy = target.filePath(BackupArchive::settingsMember);
    // Only the settings file may be absent. A missing database makes copyInto throw.
    if (QFileInfo::exists(settingsFilePath())) {
        copyInto(settingsFilePath(), settingsCopy, settingsFailure);
    } else {
        // Nothing stored yet (a first run): an empty settings file stands for that state.
        QFile empty(settingsCopy);
        // NewOnly makes the open fail rather than truncate if the name already exists.
        if (!empty.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw IOException(settingsFailure);
    }
    qCDebug(lcBackup) << "Backup export: Finished copying over files successfully!";
}

void BackupExporter::pack(const QString& archivePath, const QString& staging) const
{
    // Tar's exit status alone is not taken as success. On success the archive is read back and
    // must list exactly the three members.
    const TarOutcome packed = m_tar->create(archivePath, staging);
    QString problem;
    if (!packed.ok) {
        problem =
            QStringLiteral("tar exited with %1: %2").arg(QString::number(packed.exitCode), packed.errorText);
    } else {
        const TarListing listing = m_tar->list(archivePath);
        if (!listing.outcome.ok)
            problem = QStringLiteral("the archive cannot be listed: %1").arg(listing.outcome.errorText);
        else
            problem = BackupArchive::checkListing(listing.members);
    }
    // An empty problem means both tar runs succeeded and the listing passed.
    if (problem.isEmpty())
        return;
    qCCritical(lcBackup).noquote() << "Backup export: Could not compress backup! Error:" << problem;
    // Ours: the name was free before tar ran. A half archive must not pass for a backup.
    if (pathTaken(archivePath) && !QFile::remove(archivePath))
        qCWarning(lcBackup).noquote() << "Backup export: Could not remove the failed archive" << archivePath;
    throw IOException(compressionFailed);
}

} // namespace Vorn
