/*
 * Restores the catalogue from a backup archive in steps run by the caller. unpackAndCheck checks
 * tar's listing and sizes and extracts the three members into a temporary folder under the data
 * folder. It then opens each member to prove it is usable and records the catalogue's version. The
 * unpack folder is the state the steps share: unpacked() resolves paths in it, so unpackAndCheck
 * must precede swapIn. liveCatalogueIsNewAndEmpty and exportSafetyCopy read only the live files.
 * swapIn hands the three files to LiveFileSwap, which stages and then commits them, and the unpack
 * folder is removed once that succeeds.
 */
#include "backupimporter.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>

#include "backup/backuparchive.h"
#include "backup/backupexporter.h"
#include "backup/backuplogging.h"
#include "backup/livefileswap.h"
#include "core/constants.h"
#include "core/settings.h"
#include "core/exception.h"
#include "database/privateconnection.h"
#include "platform/processstart.h"
#include "platform/tarrunner.h"

namespace Vorn {

namespace {

const QString decompressionFailed = QStringLiteral("Decompression failed! Verify backup integrity.");
const QString mainConnectionPurpose = QStringLiteral("backup_main_db_connection");
const QString rootPathsConnectionPurpose = QStringLiteral("backup_root_paths_db_connection");
const QString liveConnectionPurpose = QStringLiteral("backup_live_db_connection");
const QString readOnly = QStringLiteral("QSQLITE_OPEN_READONLY");

bool isRegularFile(const QString& path)
{
    const QFileInfo info(path);
    // A link counts as not a regular file, even when its target is one.
    return info.isFile() && !info.isSymLink();
}

bool hasRows(const QString& path, const QString& sql)
{
    // Opening a missing file would create it.
    if (!QFileInfo::exists(path))
        return false;
    PrivateConnection connection(liveConnectionPurpose, path);
    // A file that cannot be opened counts as having rows, so liveCatalogueIsNewAndEmpty answers
    // false when in doubt.
    if (!connection.isOpen())
        return true;
    QSqlQuery query(connection.database());
    // Also true when the query fails, for example when the table is missing.
    return !query.exec(sql) || query.next();
}

} // namespace

BackupImporter::BackupImporter(std::shared_ptr<TarRunner> tarRunner, qint64 largestMember)
    : m_tar(std::move(tarRunner)), m_memberCap(largestMember)
{}

BackupImporter::~BackupImporter() = default;

QString BackupImporter::unpacked(const QString& member) const
{
    // Valid only after unpack has created m_unpackFolder; before that the pointer is null.
    return QDir(m_unpackFolder->path()).filePath(member);
}

void BackupImporter::unpackAndCheck(const QString& archivePath)
{
    qCInfo(lcBackup).noquote() << "Backup import: Beginning import of backup:" << archivePath;
    if (!isRegularFile(archivePath))
        throw IOException(QStringLiteral("Could not find backup file: %1").arg(archivePath));
    // The three checks read the unpacked files, so they run only after unpack succeeds.
    // checkCatalogue also sets m_version.
    unpack(archivePath);
    checkCatalogue();
    checkRootPaths();
    checkSettings();
    qCDebug(lcBackup) << "Backup import: All required files found";
}

void BackupImporter::unpack(const QString& archivePath)
{
    // Nothing is written to disk until both the listing and the sizes pass.
    const TarListing listing = m_tar->list(archivePath);
    if (!listing.outcome.ok) {
        qCCritical(lcBackup).noquote()
            << "Error while importing backup. Decompression failed!\n\t" << listing.outcome.errorText;
        throw IOException(decompressionFailed);
    }
    QString refused = BackupArchive::checkListing(listing.members);
    if (refused.isEmpty())
        refused = BackupArchive::checkSizes(listing.members, m_memberCap,
                                            QStorageInfo(dataFolderPath()).bytesAvailable());
    if (!refused.isEmpty())
        throw IOException(refused);

    // Assigning a new folder destroys any earlier QTemporaryDir, which removes its folder.
    m_unpackFolder = std::make_unique<QTemporaryDir>(
        QDir(dataFolderPath()).filePath(QStringLiteral(".backup-import-XXXXXX")));
    if (!m_unpackFolder->isValid())
        throw IOException(decompressionFailed);
    qCDebug(lcBackup).noquote() << "Starting import of backup:" << archivePath << "->"
                                << m_unpackFolder->path();
    const TarOutcome extracted =
        m_tar->extract(archivePath, m_unpackFolder->path(), BackupArchive::memberNames());
    if (!extracted.ok) {
        qCCritical(lcBackup).noquote()
            << "Error while importing backup. Decompression failed!\n\t" << extracted.errorText;
        throw IOException(decompressionFailed);
    }
    for (const QString& member :
         {BackupArchive::mainMember, BackupArchive::rootPathsMember, BackupArchive::settingsMember}) {
        // Tar's success is not enough: each member must now exist in the unpack folder as a
        // regular file, not a link or a folder.
        if (!isRegularFile(unpacked(member)))
            throw IOException(QStringLiteral("Required file not found: %1").arg(member));
    }
}

void BackupImporter::checkCatalogue()
{
    const QString cannotRead =
        QStringLiteral("Could not get database version from backup. Stopping backup import...");
    // Opened read-only, so checking cannot change the file that will be swapped in.
    PrivateConnection connection(mainConnectionPurpose, unpacked(BackupArchive::mainMember), readOnly);
    if (!connection.isOpen() || !connection.passesIntegrityCheck())
        throw IOException(QStringLiteral("Could not open database from backup. Stopping backup import..."));
    QString text;
    {
        QSqlQuery query(connection.database());
        if (!query.exec(QStringLiteral("SELECT database_version FROM details"))) {
            qCDebug(lcBackup).noquote()
                << "Could not get database version from backup:" << query.lastError().text();
            throw IOException(cannotRead);
        }
        if (!query.next())
            throw IOException(cannotRead);
        text = query.value(0).toString();
    }
    m_version = DatabaseVersionFromString(text);
    // V1_3 is refused with the same message as any version above currentDatabaseVersion.
    if (m_version == DatabaseVersion::V1_3 || m_version > currentDatabaseVersion)
        throw IOException(
            QStringLiteral("Backup database version is newer than the current db version that is "
                           "supported. Try updating Orvelle. Stopping backup import..."));
    // Checked after the range test. The message quotes the raw text read from the details table.
    if (m_version == DatabaseVersion::Unknown)
        throw IOException(
            QStringLiteral("Backup database version '%1' is not known. Stopping backup import...").arg(text));
}

void BackupImporter::checkRootPaths() const
{
    PrivateConnection connection(rootPathsConnectionPurpose, unpacked(BackupArchive::rootPathsMember),
                                 readOnly);
    bool readable = connection.isOpen() && connection.passesIntegrityCheck();
    if (readable) {
        QSqlQuery query(connection.database());
        // The rows are never fetched; the query only has to run, which proves the table and column
        // exist. An empty table passes.
        readable =
            query.exec(QStringLiteral("SELECT root_search_path FROM root_project_search_paths LIMIT 1"));
    }
    if (!readable)
        throw IOException(
            QStringLiteral("Could not read monitored paths database from backup. Stopping backup import..."));
}

void BackupImporter::checkSettings() const
{
    const QString path = unpacked(BackupArchive::settingsMember);
    QSettings settings(path, QSettings::NativeFormat);
    // allKeys makes QSettings read the file, so status() below reflects any read or format error.
    settings.allKeys();
    if (!QFileInfo(path).isReadable() || settings.status() != QSettings::NoError)
        throw IOException(QStringLiteral("Could not read settings from backup. Stopping backup import..."));
}

bool BackupImporter::liveCatalogueIsNewAndEmpty()
{
    const QDateTime born = QFileInfo(mainDatabasePath()).birthTime();
    const QDateTime started = processStartTime();
    // A second of slack for the tick-rounded start; a file from before is never taken for new.
    if (!born.isValid() || !started.isValid() || born < started.addSecs(-1))
        return false;
    // Both databases must be empty: no project and no monitored root path.
    return !hasRows(mainDatabasePath(), QStringLiteral("SELECT 1 FROM projects LIMIT 1")) &&
           !hasRows(rootPathsDatabasePath(),
                    QStringLiteral("SELECT 1 FROM root_project_search_paths LIMIT 1"));
}

QString BackupImporter::exportSafetyCopy()
{
    qCDebug(lcBackup) << "Backup import: Performing redundant backup of current files...";
    try {
        // Exports into the data folder itself, under the usual name rules of BackupExporter.
        return BackupExporter(m_tar).exportTo(dataFolderPath());
    } catch (const IOException& exception) {
        // The exporter's reason is kept inside the new message. Nothing has been swapped yet, so
        // the live files are as they were.
        throw IOException(QStringLiteral("Could not back up the current catalogue before the import (%1). "
                                         "Nothing was replaced.")
                              .arg(exception.message()));
    }
}

void BackupImporter::swapIn(const std::function<void(int)>& beforeRename)
{
    LiveFileSwap::checkNoLeftovers({mainDatabasePath(), rootPathsDatabasePath(), settingsFilePath()});
    // Values held in memory go into the old file now, not over the imported one later.
    Settings::sync();
    // Each entry pairs a live path with its unpacked replacement and the two messages shown to the
    // user.
    LiveFileSwap swap({
        {mainDatabasePath(), unpacked(BackupArchive::mainMember), true,
         QStringLiteral("Could not rename main database. Stopping backup import..."),
         QStringLiteral("Could not copy main database from backup! Stopping backup import...")},
        {rootPathsDatabasePath(), unpacked(BackupArchive::rootPathsMember), true,
         QStringLiteral("Could not rename monitored paths database! Stopping backup import..."),
         QStringLiteral("Could not copy monitored paths database! Stopping backup import...")},
        {settingsFilePath(), unpacked(BackupArchive::settingsMember), false,
         QStringLiteral("Could not rename last settings file. Stopping backup import..."),
         QStringLiteral("Could not copy settings from backup. Stopping backup import...")},
    });
    // Set before stage() and commit(), so the callback is in place for both.
    swap.setBeforeRename(beforeRename);
    swap.stage();
    swap.commit();
    // Drop what this process cached of the old settings file.
    Settings::sync();
    // Reached only when commit succeeds. If stage or commit throws, the folder stays until this
    // importer is destroyed.
    m_unpackFolder.reset();
    qCInfo(lcBackup) << "Importing backup completed successfully";
}

} // namespace Vorn
