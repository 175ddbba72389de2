/*
 * Tests the backup service's export and import of the catalogue: two SQLite databases and a
 * settings file in the data folder, packed with tar. initTestCase exports one reference archive
 * from a catalogue that holds the imported song, the '/music/' root and the "from backup" marker,
 * and unpacks its members. init then gives each live file other contents, and cleanup checks that
 * the queue is running again and that a connection of the test's own sees the same counts as the
 * queue's. Bad archives are built from copies of the reference members (archiveFrom) or entry by
 * entry (hostileArchive). Each is run through run(), and the tests then compare the message, the
 * live bytes and what remains in the folders.
 */
#include <functional>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "backup/backuparchive.h"
#include "backup/backupexporter.h"
#include "backup/backupservice.h"
#include "backup/livefileswap.h"
#include "core/constants.h"
#include "core/exception.h"
#include "database/querytask.h"
#include "database/taskmanager.h"
#include "support/faketarrunner.h"
#include "platform/gnutarrunner.h"
#include "support/catalogueprobe.h"
#include "support/tarwriter.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::PackageFactory;
using OrvelleTest::TarWriter;
using OrvelleTest::TaskPump;

namespace {

// Settings key whose value shows which settings file is live: "from backup" while the reference
// archive is made, and "live" from init on, so reading "from backup" after an import proves that
// the settings were swapped in.
const QString markerKey = QStringLiteral("backupTestMarker");
// Present only in the reference backup, because init deletes it from the live catalogue; a count
// of 1 after an import shows that the imported main database is in place.
const QString importedSong = QStringLiteral("Imported Song");
// Present only in the live catalogue: init inserts it after the reference export.
const QString liveSong = QStringLiteral("Live Song");

// The three live files, byte for byte, with the catalogue's newest pages folded in from its log.
QList<QByteArray> liveFiles()
{
    // Reads nothing through the queue while it is stopped. A failed checkpoint only warns, so a
    // later comparison may then see bytes without the log's pages.
    if (!TaskManager::instance().isStopped() && !TaskPump::checkpoint())
        qWarning() << "Checkpoint before reading the live files did not finish";
    // Order is main, root paths, settings; tests index the result this way (at(0) for main, at(2)
    // for settings).
    return {PackageFactory::readFile(mainDatabasePath()), PackageFactory::readFile(rootPathsDatabasePath()),
            PackageFactory::readFile(settingsFilePath())};
}

// Sorted by name and including hidden and system entries but not . and .., so list comparisons are
// stable and hidden staging folders left behind are counted.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// What an import leaves in the data folder besides the databases, the log and its safety archive:
// nothing.
QStringList leftoversInDataFolder()
{
    // Matches names ending in ".last" or ".new" or starting with ".backup-import-", ".backup-swap"
    // or ".orvelle-backup-"; an empty result means no staging or swap file outlived the job.
    return entries(dataFolderPath())
        .filter(QRegularExpression(
            QStringLiteral("\\.last$|\\.new$|^\\.backup-import-|^\\.backup-swap|^\\.orvelle-backup-")));
}

// The data folder's files but for the journals that come and go with the queue's connections.
QStringList dataFolderFiles()
{
    // SQLite's -wal and -shm files appear and vanish with connections, so they are dropped to let
    // a before/after comparison of the folder hold.
    QStringList files = entries(dataFolderPath());
    files.removeIf([](const QString& name) {
        return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"));
    });
    return files;
}

QStringList safetyArchivesInDataFolder()
{
    // Matches the exported archive naming, e.g. Orvelle-Backup-....ovbk; cleanup deletes these so
    // each test starts without safety archives.
    return entries(dataFolderPath()).filter(QRegularExpression(QStringLiteral("^Orvelle-Backup-.*\\.ovbk$")));
}

// Catalogue files this process holds open though they were deleted or replaced under it.
QStringList catalogueFilesOpenAsDeleted()
{
    QStringList found;
    // Canonical path, so a data folder reached through a symlink still matches the link targets;
    // the trailing slash keeps a sibling folder with the same prefix from matching.
    const QString folder = QFileInfo(dataFolderPath()).canonicalFilePath() + QLatin1Char('/');
    // Linux only: each entry is a symlink to the file the descriptor holds open.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& descriptor :
         descriptors.entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(descriptor));
        // The kernel appends " (deleted)" to the target of an unlinked file, so a hit means a
        // connection still uses a catalogue file that a swap replaced.
        if (target.startsWith(folder) && target.endsWith(QLatin1String(" (deleted)")))
            found.append(target);
    }
    return found;
}

// The count of a statement through a connection of the test's own, as a later process sees the file.
int countOnFile(const QString& path, const QString& sql)
{
    // Stays -1 when the open, the query or the row fetch fails, which never equals a real count
    // and makes the comparison fail.
    int count = -1;
    {
        // The inner scope destroys the QSqlDatabase handle before removeDatabase; Qt warns and
        // keeps the connection if a handle is still alive.
        QSqlDatabase database =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test_fresh"));
        database.setDatabaseName(path);
        // Waits up to 5000 ms for locks held by the queue's connections instead of failing at once
        // with busy.
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (database.open()) {
            QSqlQuery query(database);
            if (query.exec(sql) && query.next())
                count = query.value(0).toInt();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test_fresh"));
    return count;
}

void setMarker(const QString& value)
{
    // sync writes the value straight to the file, so byte comparisons and exports that follow see
    // it.
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.setValue(markerKey, value);
    settings.sync();
}

QString marker()
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    // sync before reading rereads the file, picking up a settings file that an import replaced on
    // disk.
    settings.sync();
    return settings.value(markerKey).toString();
}

// Runs statements on a database file through a connection of its own.
bool execOnFile(const QString& path, const QStringList& statements)
{
    // Once a statement fails, ok stays false and the remaining statements are skipped by the
    // short-circuit.
    bool ok = true;
    {
        QSqlDatabase database =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test_file"));
        database.setDatabaseName(path);
        ok = database.open();
        QSqlQuery query(database);
        for (const QString& statement : statements)
            ok = ok && query.exec(statement);
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test_file"));
    return ok;
}

// Makes a folder unwritable, even for root (through the immutable flag), for as long as it lives.
class FolderLock
{
public:
    explicit FolderLock(QString path) : m_path(std::move(path))
    {
        // Permission bits alone do not stop root, so the probe below decides whether chattr +i is
        // needed as well.
        QFile::setPermissions(m_path,
                              QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        // Only when the folder is still writable is the immutable flag tried; m_immutable records
        // success so the destructor clears only a flag it set.
        if (writable())
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
    }
    // Restores owner read, write and execute rather than the earlier mode, which is enough for the
    // temporary and data folders used here.
    ~FolderLock()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // False when neither the mode change nor chattr worked; tests then skip.
    bool locked() const { return !writable(); }

private:
    // Decides by really creating ".probe" in the folder and removing it, which covers root and the
    // immutable flag alike.
    bool writable() const
    {
        QFile probe(QDir(m_path).filePath(QStringLiteral(".probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.remove();
        return true;
    }

    QString m_path;
    bool m_immutable = false;
};

// GNU tar whose listing waits until the test lets it go: the backup's work is then under way.
class GatedTar : public Vorn::TarRunner
{
public:
    // Creation and extraction pass straight to GNU tar; only the listing is held.
    Vorn::TarOutcome create(const QString& archivePath, const QString& folder) override
    {
        return tar.create(archivePath, folder);
    }
    Vorn::TarListing list(const QString& archivePath) override
    {
        // Both semaphores start at zero: entered tells the test that the job reached the listing,
        // and the listing then blocks on gate until the test releases it.
        entered.release();
        gate.acquire();
        return tar.list(archivePath);
    }
    Vorn::TarOutcome extract(const QString& archivePath, const QString& folder,
                             const QStringList& members) override
    {
        return tar.extract(archivePath, folder, members);
    }

    QSemaphore entered;
    QSemaphore gate;

private:
    Vorn::GnuTarRunner tar;
};

} // namespace

class TestBackupService : public QObject
{
    Q_OBJECT

private:
    // Holds the reference archive and its unpacked "members" folder for the whole test case.
    std::unique_ptr<QTemporaryDir> m_reference;
    QString m_referenceArchive;
    QString m_referenceMembers;
    // Recreated by init and deleted by cleanup: each test writes its archives and checks leftovers
    // here.
    std::unique_ptr<QTemporaryDir> m_folder;

    // Runs one job to its end; the service's message, and whether it succeeded.
    static bool run(BackupService& service, BackupService::Kind kind, const QString& path,
                    QString* message = nullptr)
    {
        // The spy is attached before the job starts, so a finish emitted at once is still
        // recorded.
        QSignalSpy finished(&service, &BackupService::finished);
        if (kind == BackupService::Kind::EXPORT)
            service.startExport(path);
        else
            service.startImport(path);
        // wait() returns false when the signal already arrived before it was called, so an empty
        // spy is what marks a real timeout.
        if (!finished.wait(60000) && finished.isEmpty()) {
            qWarning("backup job did not finish");
            return false;
        }
        // Argument 0 of finished is the success flag and argument 1 is the message shown to the
        // user.
        if (message)
            *message = finished.constFirst().at(1).toString();
        return finished.constFirst().at(0).toBool();
    }

    static bool importArchive(const QString& archive, QString* message = nullptr)
    {
        // A fresh service with real GNU tar for each import, so no state such as writtenArchive
        // carries over between calls.
        BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        return run(service, BackupService::Kind::IMPORT, archive, message);
    }

    QString member(const QString& name) const { return QDir(m_referenceMembers).filePath(name); }

    // A copy of the reference members, changed by `change`, packed as `name` into the test folder.
    QString archiveFrom(const std::function<bool(const QString& folder)>& change,
                        const QString& name = QStringLiteral("backup.ovbk"))
    {
        // The staging folder and its copies are deleted when the function returns; only the packed
        // archive stays.
        QTemporaryDir staging;
        for (const QString& file : entries(m_referenceMembers))
            QFile::copy(member(file), QDir(staging.path()).filePath(file));
        // A change that reports failure yields an empty path, which callers reject with
        // QVERIFY(!archive.isEmpty()).
        if (!change(staging.path()))
            return {};
        const QString archive = m_folder->filePath(name);
        return Vorn::GnuTarRunner().create(archive, staging.path()).ok ? archive : QString();
    }

    // The reference members with one more entry, written entry by entry.
    QString hostileArchive(const std::function<void(TarWriter&)>& extra, const QStringList& skip = {})
    {
        // Writes "./" and then the three members in a fixed order, leaving out those in skip so
        // that extra can add an entry of the same name with another type.
        TarWriter writer;
        writer.folder(QStringLiteral("./"));
        for (const QString& file :
             {BackupArchive::mainMember, BackupArchive::rootPathsMember, BackupArchive::settingsMember}) {
            if (!skip.contains(file))
                writer.file(QStringLiteral("./") + file, PackageFactory::readFile(member(file)));
        }
        extra(writer);
        // Always named backup.ovbk, which is the single entry the refusal tests expect in the
        // folder.
        const QString archive = m_folder->filePath(QStringLiteral("backup.ovbk"));
        return writer.save(archive) ? archive : QString();
    }

    static bool setVersion(const QString& folder, const QString& statement)
    {
        // Applies one statement to the main member of an unpacked folder, e.g. changing
        // details.database_version.
        return execOnFile(QDir(folder).filePath(BackupArchive::mainMember), {statement});
    }

private slots:
    void initTestCase()
    {
        // The catalogue starts with the imported song and the '/music/' root, which only the
        // reference archive keeps after init changes the live files.
        QVERIFY(CatalogueProbe::initialise());
        QVERIFY(CatalogueProbe::exec(
            QStringLiteral("INSERT INTO projects (filepath, filename, name, bpm, number_of_tracks, "
                           "sample_rate) VALUES ('/music/', 'a.logicx', '%1', 120, 8, 44100)")
                .arg(importedSong)));
        QVERIFY(CatalogueProbe::execOnRootPaths(
            QStringLiteral("INSERT INTO root_project_search_paths (root_search_path) VALUES ('/music/')")));
        setMarker(QStringLiteral("from backup"));

        // The reference backup and its members, the base of every archive below.
        m_reference = std::make_unique<QTemporaryDir>();
        BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        QVERIFY(run(service, BackupService::Kind::EXPORT, m_reference->path()));
        // Path of the archive the export wrote; later tests copy it or truncate a copy of it.
        m_referenceArchive = service.writtenArchive();
        m_referenceMembers = m_reference->filePath(QStringLiteral("members"));
        QVERIFY(QDir().mkpath(m_referenceMembers));
        // Unpacks only the member names the archive module knows, so member() paths point at
        // exactly the files an archive should hold.
        QVERIFY(Vorn::GnuTarRunner()
                    .extract(m_referenceArchive, m_referenceMembers, BackupArchive::memberNames())
                    .ok);
    }

    // The live catalogue differs from the reference backup in every file.
    void init()
    {
        // Tests stop the queue, so it is restarted and drained before the live rows are rewritten.
        TaskManager::instance().restart();
        QVERIFY(TaskPump::waitForIdle());
        // Deleting both songs first makes init repeatable whatever the last test imported or left.
        QVERIFY(CatalogueProbe::exec(
            QStringLiteral("DELETE FROM projects WHERE name IN ('%1', '%2')").arg(importedSong, liveSong)));
        QVERIFY(CatalogueProbe::exec(
            QStringLiteral("INSERT INTO projects (filepath, filename, name, bpm, number_of_tracks, "
                           "sample_rate) VALUES ('/live/', 'l.logicx', '%1', 90, 4, 48000)")
                .arg(liveSong)));
        // Root paths are replaced by '/live/' so the live root-paths database differs from the
        // backup's '/music/'.
        QVERIFY(CatalogueProbe::execOnRootPaths(QStringLiteral("DELETE FROM root_project_search_paths")));
        QVERIFY(CatalogueProbe::execOnRootPaths(
            QStringLiteral("INSERT INTO root_project_search_paths (root_search_path) VALUES ('/live/')")));
        setMarker(QStringLiteral("live"));
        // The writes must be finished on the files before the test reads or exports them.
        QVERIFY(TaskPump::waitForIdle());
        m_folder = std::make_unique<QTemporaryDir>();
    }

    // After every export, import, refused import and revert: the queue runs on the files that are
    // in the data folder, and a connection of another process sees every row it committed.
    void cleanup()
    {
        // Every path through a job, failed or not, must leave the queue running.
        QVERIFY(!TaskManager::instance().isStopped());
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(catalogueFilesOpenAsDeleted(), QStringList());
        const QString countProjects = QStringLiteral("SELECT COUNT(*) FROM projects");
        const QString countRoots = QStringLiteral("SELECT COUNT(*) FROM root_project_search_paths");
        // A count through a fresh connection equal to the queue's count shows that the queue's
        // connections work on the files now in the data folder, not on swapped-out copies.
        QCOMPARE(countOnFile(mainDatabasePath(), countProjects),
                 CatalogueProbe::value(countProjects).toInt());
        // The root-paths count goes through the queue's root-paths connection, since
        // CatalogueProbe::value is used only on the main database.
        const QList<QVariantList> roots = TaskPump::select(TaskManager::instance().rootPathsDb, countRoots);
        QVERIFY(!roots.isEmpty());
        QCOMPARE(countOnFile(rootPathsDatabasePath(), countRoots), roots.constFirst().value(0).toInt());
        QCOMPARE(catalogueFilesOpenAsDeleted(), QStringList());
        // Safety archives written by imports are removed so later tests, such as
        // newEmptyCatalogueGetsNoSafetyArchive, see only their own.
        for (const QString& name : safetyArchivesInDataFolder())
            QFile::remove(QDir(dataFolderPath()).filePath(name));
        m_folder.reset();
    }

    void successfulExportListsExactlyTheThreeMembers()
    {
        BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        QVERIFY(run(service, BackupService::Kind::EXPORT, m_folder->path()));
        const QString archive = service.writtenArchive();
        // Name pattern is Orvelle-Backup- followed by three two-digit groups, a dash, three more
        // two-digit groups, then .ovbk.
        QVERIFY(
            QRegularExpression(
                QStringLiteral("^Orvelle-Backup-\\d\\d\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.ovbk$"))
                .match(QFileInfo(archive).fileName())
                .hasMatch());
        // Only the archive is in the target folder: no staging copies remain beside it.
        QCOMPARE(entries(m_folder->path()), QStringList({QFileInfo(archive).fileName()}));
        const Vorn::TarListing listing = Vorn::GnuTarRunner().list(archive);
        QVERIFY(listing.outcome.ok);
        // checkListing returns an empty string for a listing it accepts.
        QCOMPARE(BackupArchive::checkListing(listing.members), QString());
        // Four entries: the "./" folder and the three members.
        QCOMPARE(listing.members.size(), 4);
    }

    // tar failing half way (disk full) used to be reported as a backup.
    void exportFailsWhenTarWritesHalfAnArchive()
    {
        auto tar = std::make_shared<Vorn::FakeTarRunner>();
        // The fake tar is set to fail its next create; the message, a single create call and an
        // empty folder are then checked.
        tar->failNextCreate(2);
        BackupService service(tar);
        QString message;
        QVERIFY(!run(service, BackupService::Kind::EXPORT, m_folder->path(), &message));
        QCOMPARE(message, QStringLiteral("Error occurred while exporting backup. Compression failed!"));
        // One call shows the service does not retry the compression after a failure.
        QCOMPARE(tar->createCount(), 1);
        // Neither the half archive nor the staged copies are left.
        QCOMPARE(entries(m_folder->path()), QStringList());
    }

    // Two exports in one second, as an import's safety export right after a backup was made.
    void exportNeverOverwritesAFileAndTakesTheNextName()
    {
        const QDateTime when = QDateTime::currentDateTime();
        // Occupies the name the export would take for the same timestamp, as two exports in one
        // second would.
        const QString taken = m_folder->filePath(BackupArchive::fileNameFor(when));
        QVERIFY(PackageFactory::writeFile(taken, "keep"));
        // Stops the queue and waits for it before calling the exporter directly, then restarts it
        // so cleanup finds it running.
        TaskManager::instance().stop();
        QVERIFY(TaskPump::waitUntil([] { return TaskManager::instance().isStopped(); }));
        const QString written =
            Vorn::BackupExporter(std::make_shared<Vorn::GnuTarRunner>()).exportTo(m_folder->path(), when);
        TaskManager::instance().restart();
        QCOMPARE(PackageFactory::readFile(taken), QByteArray("keep"));
        // The taken name keeps its contents and the export gets the same name with "-2" before the
        // extension.
        QVERIFY2(written.endsWith(QStringLiteral("-2.ovbk")), qPrintable(written));
        // Two entries: the kept "keep" file and the new archive.
        QCOMPARE(entries(m_folder->path()).size(), 2);
    }

    // Each row gives how the archive is broken (the kind) and the exact refusal message expected
    // for it.
    void importRefusesBadArchivesAndKeepsLiveFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing root-paths member") << "no root paths"
                                                   << "Required file not found: orvelle-root-paths.db";
        QTest::newRow("version v1.3")
            << "v1.3"
            << "Backup database version is newer than the current db version that is "
               "supported. Try updating Orvelle. Stopping backup import...";
        // An empty version row checks that '' is quoted in the message rather than treated as a
        // missing row, which is the "empty details" case.
        QTest::newRow("version empty")
            << ""
            << "Backup database version '' is not known. Stopping backup import...";
        QTest::newRow("version v2.0")
            << "v2.0"
            << "Backup database version 'v2.0' is not known. Stopping backup import...";
        QTest::newRow("empty details")
            << "empty details"
            << "Could not get database version from backup. Stopping backup import...";
        QTest::newRow("corrupt catalogue")
            << "corrupt"
            << "Could not open database from backup. Stopping backup import...";
        QTest::newRow("no root-paths table")
            << "no root table"
            << "Could not read monitored paths database from backup. Stopping backup import...";
        // The two path rows add members outside the unpack folder: one relative with "..", one
        // absolute.
        QTest::newRow("member ../x") << "../x"
                                     << "Backup archive holds an unexpected member: ../orvelle-backup-escape";
        QTest::newRow("member /tmp/x")
            << "/tmp/x"
            << "Backup archive holds an unexpected member: /tmp/orvelle-backup-test-x";
        // The symlink and fifo rows replace a real member of the same name, via hostileArchive's
        // skip list, with a non-regular entry.
        QTest::newRow("symlink named like a database")
            << "symlink"
            << "Backup archive member is not a regular file: ./orvelle-main.db";
        QTest::newRow("fifo named like a database")
            << "fifo"
            << "Backup archive member is not a regular file: ./orvelle-root-paths.db";
        QTest::newRow("truncated archive") << "truncated"
                                           << "Decompression failed! Verify backup integrity.";
    }

    void importRefusesBadArchivesAndKeepsLiveFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QString archive;
        if (kind == "no root paths") {
            archive = archiveFrom([](const QString& folder) {
                return QFile::remove(QDir(folder).filePath(BackupArchive::rootPathsMember));
            });
        } else if (kind == "v1.3" || kind == "v2.0" || kind.isEmpty()) {
            archive = archiveFrom([kind](const QString& folder) {
                return setVersion(folder,
                                  QStringLiteral("UPDATE details SET database_version='%1'").arg(kind));
            });
        } else if (kind == "empty details") {
            archive =
                archiveFrom([](const QString& folder) { return setVersion(folder, "DELETE FROM details"); });
        } else if (kind == "corrupt") {
            archive = archiveFrom([](const QString& folder) {
                // 8192 bytes of 'x' are not a valid SQLite file, so opening the backup's main
                // database fails.
                return PackageFactory::writeFile(QDir(folder).filePath(BackupArchive::mainMember),
                                                 QByteArray(8192, 'x'));
            });
        } else if (kind == "no root table") {
            archive = archiveFrom([](const QString& folder) {
                return execOnFile(QDir(folder).filePath(BackupArchive::rootPathsMember),
                                  {"DROP TABLE root_project_search_paths"});
            });
        } else if (kind == "../x") {
            archive =
                hostileArchive([](TarWriter& writer) { writer.file("../orvelle-backup-escape", "escaped"); });
        } else if (kind == "/tmp/x") {
            archive = hostileArchive(
                [](TarWriter& writer) { writer.file("/tmp/orvelle-backup-test-x", "escaped"); });
        } else if (kind == "symlink") {
            archive =
                hostileArchive([](TarWriter& writer) { writer.symlink("./orvelle-main.db", "/etc/passwd"); },
                               {BackupArchive::mainMember});
        } else if (kind == "fifo") {
            archive = hostileArchive([](TarWriter& writer) { writer.fifo("./orvelle-root-paths.db"); },
                                     {BackupArchive::rootPathsMember});
        } else if (kind == "truncated") {
            archive = m_folder->filePath("backup.ovbk");
            QVERIFY(QFile::copy(m_referenceArchive, archive));
            QFile file(archive);
            QVERIFY(file.resize(file.size() / 2));
        }
        QVERIFY(!archive.isEmpty());
        // Taken after building the archive and before the import, so any change to the live bytes
        // during the job shows up.
        const QList<QByteArray> before = liveFiles();

        QString message;
        QVERIFY(!importArchive(archive, &message));
        QCOMPARE(message, error);
        QCOMPARE(liveFiles(), before);
        // Refused before the safety export: nothing new beside the archive, nothing escaped.
        QCOMPARE(entries(m_folder->path()), QStringList({"backup.ovbk"}));
        // The ".." member would land beside m_folder and the absolute one under /tmp; neither may
        // exist.
        QVERIFY(!QFileInfo::exists(QDir(m_folder->path()).filePath("../orvelle-backup-escape")));
        QVERIFY(!QFileInfo::exists("/tmp/orvelle-backup-test-x"));
        QCOMPARE(leftoversInDataFolder(), QStringList());
    }

    void importSwapsInKnownVersions_data()
    {
        QTest::addColumn<QString>("version");
        // Taken by a program that did not keep the packages' birth times yet.
        QTest::addColumn<bool>("withoutBirthTimes");
        // Versions v1.0 to v1.2 are accepted, and after the import the catalogue reports v1.2.
        QTest::newRow("v1.2") << "v1.2" << false;
        QTest::newRow("v1.1") << "v1.1" << false;
        QTest::newRow("v1.0") << "v1.0" << false;
        QTest::newRow("v1.2 without birth times") << "v1.2" << true;
        QTest::newRow("v1.0 without birth times") << "v1.0" << true;
    }

    // A backup of the current version made by an earlier program skipped the initialisation and
    // kept a catalogue whose every check of a package then failed on the missing column.
    void importSwapsInKnownVersions()
    {
        QFETCH(QString, version);
        QFETCH(bool, withoutBirthTimes);
        // Sets the backup's version and, for the rows without birth times, drops the birth_time
        // column from its projects table.
        const QString archive = archiveFrom([version, withoutBirthTimes](const QString& folder) {
            QStringList statements = {
                QStringLiteral("UPDATE details SET database_version='%1'").arg(version)};
            if (withoutBirthTimes)
                statements << QStringLiteral("ALTER TABLE projects DROP COLUMN birth_time");
            return execOnFile(QDir(folder).filePath(BackupArchive::mainMember), statements);
        });
        QVERIFY(!archive.isEmpty());
        const QList<QByteArray> before = liveFiles();

        BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        QString message;
        QVERIFY2(run(service, BackupService::Kind::IMPORT, archive, &message), qPrintable(message));
        // The safety archive holding the replaced files; the success message names its path.
        const QString safety = service.writtenArchive();
        QCOMPARE(
            message,
            QStringLiteral("Finished importing backup! The replaced catalogue was saved to %1").arg(safety));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(CatalogueProbe::value(
                     QStringLiteral("SELECT COUNT(*) FROM projects WHERE name='%1'").arg(importedSong))
                     .toInt(),
                 1);
        QCOMPARE(CatalogueProbe::value("SELECT database_version FROM details").toString(),
                 QStringLiteral("v1.2"));
        // Succeeds only if birth_time exists, so for the rows that dropped it this proves the
        // column was added back after the import.
        QVERIFY(CatalogueProbe::exec(QStringLiteral("UPDATE projects SET birth_time=1")));
        QCOMPARE(marker(), QStringLiteral("from backup"));

        // Nothing is new beside the archive; the safety archive in the data folder holds the
        // replaced files.
        QCOMPARE(entries(m_folder->path()), QStringList({"backup.ovbk"}));
        // The safety archive is written to the data folder itself, not beside the imported
        // archive.
        QCOMPARE(QFileInfo(safety).absolutePath(), QFileInfo(dataFolderPath()).absoluteFilePath());
        QTemporaryDir unpacked;
        QVERIFY(Vorn::GnuTarRunner().extract(safety, unpacked.path(), BackupArchive::memberNames()).ok);
        // The safety archive's main and settings members equal the live bytes read before the
        // import.
        QCOMPARE(PackageFactory::readFile(unpacked.filePath(BackupArchive::mainMember)), before.at(0));
        QCOMPARE(PackageFactory::readFile(unpacked.filePath(BackupArchive::settingsMember)), before.at(2));
        QCOMPARE(leftoversInDataFolder(), QStringList());
    }

    // The unpack folder used to be the archive's name without ".ovbk", reused and then deleted.
    void importNeverTouchesFoldersNamedLikeTheArchive_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QString>("sentinelFolder");
        // "Music.ovbk" minus its extension is "Music", a folder holding a sentinel; "..ovbk" minus
        // it is ".", the folder the archive is in.
        QTest::newRow("Music.ovbk beside Music") << "Music.ovbk"
                                                 << "Music";
        QTest::newRow("..ovbk in its own folder") << "..ovbk"
                                                  << ".";
    }

    void importNeverTouchesFoldersNamedLikeTheArchive()
    {
        QFETCH(QString, archiveName);
        QFETCH(QString, sentinelFolder);
        const QString folder = m_folder->filePath(sentinelFolder);
        QVERIFY(QDir().mkpath(folder));
        const QString sentinel = QDir(folder).filePath("sentinel.txt");
        QVERIFY(PackageFactory::writeFile(sentinel, "keep me"));
        const QString archive = m_folder->filePath(archiveName);
        QVERIFY(QFile::copy(m_referenceArchive, archive));

        QString message;
        QVERIFY2(importArchive(archive, &message), qPrintable(message));
        // The sentinel survives and the archive is not deleted, so no unpack folder derived from
        // the archive's name was reused or removed.
        QCOMPARE(PackageFactory::readFile(sentinel), QByteArray("keep me"));
        QVERIFY(QFileInfo::exists(archive));
        QCOMPARE(marker(), QStringLiteral("from backup"));
    }

    // The settings folder cannot be written: staging the settings fails before anything moves.
    void unwritableSettingsFolderKeepsEveryLiveFile()
    {
        QVERIFY(QFileInfo::exists(settingsFilePath()));
        const QList<QByteArray> before = liveFiles();
        QString message;
        {
            // The lock must end before the checks below, so the scope releases it and liveFiles
            // can read the folder.
            FolderLock lock(QFileInfo(settingsFilePath()).absolutePath());
            // Without a way to make the folder unwritable the test cannot fail the copy, so it
            // skips.
            if (!lock.locked())
                QSKIP("This system cannot make a folder unwritable");
            QVERIFY(!importArchive(m_referenceArchive, &message));
        }
        QCOMPARE(message, QStringLiteral("Could not copy settings from backup. Stopping backup import..."));
        QCOMPARE(liveFiles(), before);
        QCOMPARE(leftoversInDataFolder(), QStringList());
        QVERIFY(TaskPump::waitForIdle());
        // The imported song is absent: the refused import left the live main database in place.
        QCOMPARE(CatalogueProbe::value(
                     QStringLiteral("SELECT COUNT(*) FROM projects WHERE name='%1'").arg(importedSong))
                     .toInt(),
                 0);
    }

    // The safety archive and every staging folder used to be written beside the imported archive,
    // so a backup on a read-only medium was always refused.
    void archiveInReadOnlyFolderImports()
    {
        const QString archive = m_folder->filePath("backup.ovbk");
        QVERIFY(QFile::copy(m_referenceArchive, archive));
        QString message;
        BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        {
            // Only the folder holding the archive is locked; the import still succeeds because
            // nothing is written there.
            FolderLock lock(m_folder->path());
            if (!lock.locked())
                QSKIP("This system cannot make a folder unwritable");
            QVERIFY2(run(service, BackupService::Kind::IMPORT, archive, &message), qPrintable(message));
        }
        const QString safety = service.writtenArchive();
        // The safety archive is under the data folder, and the message ends with its path.
        QVERIFY(safety.startsWith(dataFolderPath()));
        QVERIFY2(message.endsWith(safety), qPrintable(message));
        QCOMPARE(entries(m_folder->path()), QStringList({"backup.ovbk"}));
        QCOMPARE(marker(), QStringLiteral("from backup"));
        QCOMPARE(leftoversInDataFolder(), QStringList());
    }

    // The set-up wizard's import used to leave a backup of the empty catalogue it had just made.
    void newEmptyCatalogueGetsNoSafetyArchive()
    {
        // Emptying both tables makes the live catalogue look new, as after set-up.
        QVERIFY(CatalogueProbe::exec(QStringLiteral("DELETE FROM projects")));
        QVERIFY(CatalogueProbe::execOnRootPaths(QStringLiteral("DELETE FROM root_project_search_paths")));
        const QString archive = m_folder->filePath("backup.ovbk");
        QVERIFY(QFile::copy(m_referenceArchive, archive));
        BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        QString message;
        QVERIFY2(run(service, BackupService::Kind::IMPORT, archive, &message), qPrintable(message));
        // No safety archive was written, so the message has no "saved to" part and writtenArchive
        // is empty.
        QCOMPARE(message, QStringLiteral("Finished importing backup!"));
        QCOMPARE(service.writtenArchive(), QString());
        QCOMPARE(safetyArchivesInDataFolder(), QStringList());
        QCOMPARE(entries(m_folder->path()), QStringList({"backup.ovbk"}));
    }

    // A gzip bomb or a sparse member used to be unpacked into the data folder whatever its size.
    void memberOverTheCapIsRefusedBeforeAnythingIsWritten()
    {
        // 16 << 20 is 16777216 bytes (16 MiB).
        constexpr qint64 cap = 16 << 20;
        const QString archive = archiveFrom([](const QString& folder) {
            // Sparse: four times the cap, next to nothing on disk or in the archive.
            QFile main(QDir(folder).filePath(BackupArchive::mainMember));
            // resize to 4 × 16 MiB = 64 MiB extends the file with a hole, so tar stores it small
            // but lists its full size.
            return main.resize(4 * cap);
        });
        QVERIFY(!archive.isEmpty());
        const QList<QByteArray> before = liveFiles();
        const QStringList dataFolderBefore = dataFolderFiles();

        BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        // The service's cap is set to the same 16 MiB, so the 64 MiB member is over it.
        service.setMemberCap(cap);
        QString message;
        QVERIFY(!run(service, BackupService::Kind::IMPORT, archive, &message));
        QCOMPARE(message,
                 QStringLiteral("Backup archive member ./orvelle-main.db is too large to be a catalogue "
                                "file. Stopping backup import..."));
        // The data folder lists the same files, journals aside: the refusal came before any member
        // was unpacked.
        QCOMPARE(dataFolderFiles(), dataFolderBefore);
        QCOMPARE(liveFiles(), before);
    }

    void sizeCheckRefusesOverCapAndOverFreeSpace_data()
    {
        // Each row gives the main member's stated size, the cap, the free space and the expected
        // refusal, empty when the sizes are accepted.
        QTest::addColumn<qint64>("mainSize");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<QString>("refusal");
        const QString tooLarge =
            QStringLiteral("Backup archive member ./orvelle-main.db is too large to be a "
                           "catalogue file. Stopping backup import...");
        // 1000 equals the cap. The three regular members total 1100 bytes, twice that is 2200,
        // within 4000. The folder's -1 size is not refused.
        QTest::newRow("fits") << qint64(1000) << qint64(1000) << qint64(4000) << QString();
        // 1001 is one byte over the cap of 1000, and the cap refusal comes even with 1 byte free.
        QTest::newRow("one byte over the cap") << qint64(1001) << qint64(1000) << qint64(1) << tooLarge;
        // A size of -1 for a regular member is refused as too large rather than taken as small.
        QTest::newRow("size not stated") << qint64(-1) << qint64(1000) << qint64(4000) << tooLarge;
        // Totals 1100 bytes as in "fits", but twice that, 2200, exceeds the 2100 bytes available.
        QTest::newRow("not twice the free space")
            << qint64(1000) << qint64(1000) << qint64(2100)
            << QStringLiteral("Not enough free space to import this backup: it needs 1 MB. Stopping backup "
                              "import...");
    }

    void sizeCheckRefusesOverCapAndOverFreeSpace()
    {
        QFETCH(qint64, mainSize);
        QFETCH(qint64, cap);
        QFETCH(qint64, available);
        QFETCH(QString, refusal);
        using Vorn::TarMember;
        const QList<TarMember> members = {
            {QStringLiteral("./"), TarMember::Type::DIRECTORY, -1},
            {QStringLiteral("./orvelle-main.db"), TarMember::Type::REGULAR, mainSize},
            {QStringLiteral("./orvelle-root-paths.db"), TarMember::Type::REGULAR, 50},
            {QStringLiteral("./x.conf"), TarMember::Type::REGULAR, 50}};
        // Checks the size rule directly, without tar or a service.
        QCOMPARE(BackupArchive::checkSizes(members, cap, available), refusal);
    }

    // Work queued while the queue is stopped for an import used to be dropped before the archive
    // was even read; a refused import must leave it to run on the kept catalogue.
    void updateQueuedDuringRefusedImportIsApplied_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing member") << "missing member"
                                        << "Required file not found: orvelle-root-paths.db";
        QTest::newRow("copy failure") << "copy failure"
                                      << "Could not copy settings from backup. Stopping backup import...";
    }

    void updateQueuedDuringRefusedImportIsApplied()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QString archive = m_folder->filePath("backup.ovbk");
        QString obstacle;
        // The first row refuses on the missing root-paths member; the second fails later, while
        // copying the settings.
        if (failure == "missing member") {
            archive = archiveFrom([](const QString& folder) {
                return QFile::remove(QDir(folder).filePath(BackupArchive::rootPathsMember));
            });
        } else {
            QVERIFY(QFile::copy(m_referenceArchive, archive));
            // A folder where the settings are staged: the copy cannot be made, even by root.
            obstacle = settingsFilePath() + Vorn::LiveFileSwap::newSuffix;
            QVERIFY(QDir().mkpath(obstacle));
        }
        QVERIFY(!archive.isEmpty());
        // Removes the obstacle even when a QVERIFY returns early, so later tests can stage
        // settings again.
        const auto removeObstacle = qScopeGuard([obstacle] {
            if (!obstacle.isEmpty())
                QDir(obstacle).removeRecursively();
        });
        const QList<QByteArray> before = liveFiles();

        // The update is queued while the queue is stopped, as work arriving during an import would
        // be.
        TaskManager::instance().stop();
        QVERIFY(TaskPump::waitUntil([] { return TaskManager::instance().isStopped(); }));
        bool applied = false;
        bool failed = false;
        Vorn::QueryTask update(
            QStringLiteral("UPDATE projects SET notes='queued' WHERE name='%1'").arg(liveSong),
            TaskManager::instance().mainDb, false);
        update.callback = [&applied](std::shared_ptr<Vorn::Task>) { applied = true; };
        update.sqlErrorCallback = [&failed](std::shared_ptr<Vorn::Task>, const Vorn::DbException&) {
            failed = true;
        };
        TaskManager::addTask(update);

        QString refusal;
        QVERIFY(!importArchive(archive, &refusal));
        QCOMPARE(refusal, message);
        // Waits for either outcome so an SQL error ends the wait at once; the next check then
        // requires success.
        QVERIFY(TaskPump::waitUntil([&applied, &failed] { return applied || failed; }));
        QVERIFY(applied);
        QVERIFY(TaskPump::waitForIdle());
        // The queued write reached the kept catalogue after the refusal.
        QCOMPARE(
            CatalogueProbe::value(QStringLiteral("SELECT notes FROM projects WHERE name='%1'").arg(liveSong))
                .toString(),
            QStringLiteral("queued"));
        // The settings file is unchanged byte for byte, whichever step failed.
        QCOMPARE(PackageFactory::readFile(settingsFilePath()), before.at(2));
        QCOMPARE(leftoversInDataFolder(), QStringList());
    }

    // tar used to run on the GUI thread: the window froze until it ended.
    void windowAnswersAndShowsProgressWhileTarRuns()
    {
        auto tar = std::make_shared<GatedTar>();
        BackupService service(tar);
        QSignalSpy status(&service, &BackupService::statusChanged);
        QSignalSpy progress(&service, &BackupService::progressChanged);
        QSignalSpy finished(&service, &BackupService::finished);
        // Releasing the gate on every exit keeps tar's thread from blocking forever if a check
        // fails first.
        const auto release = qScopeGuard([&tar] { tar->gate.release(1000); });
        service.startImport(m_referenceArchive);
        // Once entered is available, the job is inside list() and held on the gate.
        QVERIFY(TaskPump::waitUntil([&tar] { return tar->entered.available() > 0; }));
        // The listing is held; the GUI thread still takes in the work's reports.
        QTRY_VERIFY(!progress.isEmpty());
        // While the listing is held the last report is step 0 of 3.
        QCOMPARE(progress.constLast(), QVariantList({0, 3}));
        QCOMPARE(status.constLast().at(0).toString(),
                 QStringLiteral("Importing backup from '%1'. Please wait.").arg(m_referenceArchive));
        QVERIFY(finished.isEmpty());
        QVERIFY(service.isBusy());
        // Letting the listing go lets the job run on to a successful finish.
        tar->gate.release(1000);
        QVERIFY(finished.wait(60000) || !finished.isEmpty());
        QVERIFY2(finished.constFirst().at(0).toBool(), qPrintable(finished.constFirst().at(1).toString()));
    }

    // Queued work of the old catalogue must not run against the imported one; its waiters end.
    void updateQueuedBeforeImportNeverTouchesImportedCatalogue()
    {
        // As above, the update is queued while the queue is stopped, but this time the import
        // succeeds.
        TaskManager::instance().stop();
        QVERIFY(TaskPump::waitUntil([] { return TaskManager::instance().isStopped(); }));
        bool failed = false;
        Vorn::QueryTask update(QStringLiteral("UPDATE projects SET notes='stale'"),
                               TaskManager::instance().mainDb, false);
        update.sqlErrorCallback = [&failed](std::shared_ptr<Vorn::Task>, const Vorn::DbException&) {
            failed = true;
        };
        TaskManager::addTask(update);

        QString message;
        QVERIFY2(importArchive(m_referenceArchive, &message), qPrintable(message));
        // The stale update ends through its error callback instead of running on the imported
        // catalogue.
        QVERIFY(TaskPump::waitUntil([&failed] { return failed; }));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(CatalogueProbe::value(
                     QStringLiteral("SELECT COUNT(*) FROM projects WHERE name='%1'").arg(importedSong))
                     .toInt(),
                 1);
        // No row carries "stale", while the imported song is present: the old queue's work never
        // reached the new files.
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM projects WHERE notes='stale'").toInt(), 0);
    }
};

// The moc output included below is needed because TestBackupService is a Q_OBJECT class declared
// in this .cpp file.
ORVELLE_TEST_MAIN(TestBackupService)
#include "tst_backupservice.moc"
