#include "backupimporter.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "backup/backuparchive.h"
#include "backup/backupexporter.h"
#include "backup/livefileswap.h"
#include "core/constants.h"
#include "core/exception.h"
#include "platform/tarrunner.h"

namespace Vorn {

namespace {

const QString decompressionFailed = QStringLiteral("Decompression failed! Verify backup integrity.");
const QString mainConnectionName = QStringLiteral("backup_main_db_connection");
const QString rootPathsConnectionName = QStringLiteral("backup_root_paths_db_connection");

// A read-only connection of its own on a database of the backup, removed when it goes.
class ReadOnlyConnection
{
public:
    ReadOnlyConnection(const QString& name, const QString& path) : name(name)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        opened = database.open();
    }
    ~ReadOnlyConnection()
    {
        {
            QSqlDatabase database = QSqlDatabase::database(name, false);
            database.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    ReadOnlyConnection(const ReadOnlyConnection&) = delete;
    ReadOnlyConnection& operator=(const ReadOnlyConnection&) = delete;

    bool isOpen() const { return opened; }
    QSqlDatabase database() const { return QSqlDatabase::database(name, false); }

    // True when SQLite finds nothing wrong with the file.
    bool passesIntegrityCheck() const
    {
        QSqlQuery query(database());
        return query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next() &&
               query.value(0).toString() == QLatin1String("ok");
    }

private:
    QString name;
    bool opened = false;
};

bool isRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

} // namespace

BackupImporter::BackupImporter(std::shared_ptr<TarRunner> tar) : tar(std::move(tar))
{}

BackupImporter::~BackupImporter() = default;

QString BackupImporter::unpacked(const QString& member) const
{
    return QDir(unpackFolder->path()).filePath(member);
}

void BackupImporter::unpackAndCheck(const QString& archivePath)
{
    qInfo().noquote() << "Backup import: Beginning import of backup:" << archivePath;
    if (!isRegularFile(archivePath))
        throw IOException(QStringLiteral("Could not find backup file: %1").arg(archivePath));
    unpack(archivePath);
    checkCatalogue();
    checkRootPaths();
    checkSettings();
    qDebug() << "Backup import: All required files found";
}

void BackupImporter::unpack(const QString& archivePath)
{
    const TarListing listing = tar->list(archivePath);
    if (!listing.outcome.ok) {
        qCritical().noquote() << "Error while importing backup. Decompression failed!\n\t"
                              << listing.outcome.errorText;
        throw IOException(decompressionFailed);
    }
    const QString refused = BackupArchive::checkListing(listing.members);
    if (!refused.isEmpty())
        throw IOException(refused);

    unpackFolder = std::make_unique<QTemporaryDir>(
        QDir(dataFolderPath()).filePath(QStringLiteral(".backup-import-XXXXXX")));
    if (!unpackFolder->isValid())
        throw IOException(decompressionFailed);
    qDebug().noquote() << "Starting import of backup:" << archivePath << "->" << unpackFolder->path();
    const TarOutcome extracted =
        tar->extract(archivePath, unpackFolder->path(), BackupArchive::memberNames());
    if (!extracted.ok) {
        qCritical().noquote() << "Error while importing backup. Decompression failed!\n\t"
                              << extracted.errorText;
        throw IOException(decompressionFailed);
    }
    for (const QString& member :
         {BackupArchive::mainMember, BackupArchive::rootPathsMember, BackupArchive::settingsMember}) {
        if (!isRegularFile(unpacked(member)))
            throw IOException(QStringLiteral("Required file not found: %1").arg(member));
    }
}

void BackupImporter::checkCatalogue()
{
    const QString cannotRead =
        QStringLiteral("Could not get database version from backup. Stopping backup import...");
    ReadOnlyConnection connection(mainConnectionName, unpacked(BackupArchive::mainMember));
    if (!connection.isOpen() || !connection.passesIntegrityCheck())
        throw IOException(QStringLiteral("Could not open database from backup. Stopping backup import..."));
    QString text;
    {
        QSqlQuery query(connection.database());
        if (!query.exec(QStringLiteral("SELECT database_version FROM details"))) {
            qDebug().noquote() << "Could not get database version from backup:" << query.lastError().text();
            throw IOException(cannotRead);
        }
        if (!query.next())
            throw IOException(cannotRead);
        text = query.value(0).toString();
    }
    version = DatabaseVersionFromString(text);
    if (version == DatabaseVersion::V1_3 || version > currentDatabaseVersion)
        throw IOException(
            QStringLiteral("Backup database version is newer than the current db version that is "
                           "supported. Try updating Orvelle. Stopping backup import..."));
    if (version == DatabaseVersion::Unknown)
        throw IOException(
            QStringLiteral("Backup database version '%1' is not known. Stopping backup import...").arg(text));
}

void BackupImporter::checkRootPaths() const
{
    ReadOnlyConnection connection(rootPathsConnectionName, unpacked(BackupArchive::rootPathsMember));
    bool readable = connection.isOpen() && connection.passesIntegrityCheck();
    if (readable) {
        QSqlQuery query(connection.database());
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
    settings.allKeys();
    if (!QFileInfo(path).isReadable() || settings.status() != QSettings::NoError)
        throw IOException(QStringLiteral("Could not read settings from backup. Stopping backup import..."));
}

QString BackupImporter::exportSafetyCopy(const QString& archivePath)
{
    qDebug() << "Backup import: Performing redundant backup of current files...";
    const QString folder = QFileInfo(archivePath).absolutePath();
    try {
        return BackupExporter(tar).exportTo(folder);
    } catch (const IOException& exception) {
        throw IOException(QStringLiteral("Could not back up the current catalogue before the import (%1). "
                                         "Nothing was replaced.")
                              .arg(exception.message()));
    }
}

void BackupImporter::swapIn()
{
    LiveFileSwap::checkNoLeftovers({mainDatabasePath(), rootPathsDatabasePath(), settingsFilePath()});
    // Values held in memory go into the old file now, not over the imported one later.
    QSettings(settingsFilePath(), QSettings::NativeFormat).sync();
    LiveFileSwap swap;
    try {
        swap.replace(mainDatabasePath(), unpacked(BackupArchive::mainMember), true,
                     QStringLiteral("Could not rename main database. Stopping backup import..."),
                     QStringLiteral("Could not copy main database from backup! Stopping backup import..."));
        swap.replace(rootPathsDatabasePath(), unpacked(BackupArchive::rootPathsMember), true,
                     QStringLiteral("Could not rename monitored paths database! Stopping backup import..."),
                     QStringLiteral("Could not copy monitored paths database! Stopping backup import..."));
        swap.replace(settingsFilePath(), unpacked(BackupArchive::settingsMember), false,
                     QStringLiteral("Could not rename last settings file. Stopping backup import..."),
                     QStringLiteral("Could not copy settings from backup. Stopping backup import..."));
    } catch (const IOException& exception) {
        qInfo() << "Backup import failed. Reverting to last files if possible...";
        const QStringList kept = swap.revert();
        if (kept.isEmpty())
            throw;
        qWarning() << "Some copy or rename operations were uncessessful while reverting after backup import "
                      "failure.";
        throw IOException(
            QStringLiteral("%1 The previous files could not all be put back; they are kept at: %2")
                .arg(exception.message(), kept.join(QStringLiteral(", "))));
    }
    // Drop what this process cached of the old settings file.
    QSettings(settingsFilePath(), QSettings::NativeFormat).sync();
    if (!swap.discardCopies())
        qWarning() << "Backup import could not remove all of the .last temporary files.";
    unpackFolder.reset();
    qInfo() << "Importing backup completed successfully";
}

} // namespace Vorn
