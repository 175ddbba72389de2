#include <functional>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "backup/backuparchive.h"
#include "backup/backupexporter.h"
#include "backup/backupservice.h"
#include "core/constants.h"
#include "core/exception.h"
#include "database/querytask.h"
#include "database/taskmanager.h"
#include "platform/faketarrunner.h"
#include "platform/gnutarrunner.h"
#include "support/catalogueprobe.h"
#include "support/tarwriter.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::CatalogueProbe;
using OrvelleTest::TarWriter;
using OrvelleTest::TaskPump;
using Vorn::BackupArchive;
using Vorn::BackupService;
using Vorn::TaskManager;

namespace {

const QString markerKey = QStringLiteral("backupTestMarker");
const QString importedSong = QStringLiteral("Imported Song");

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The three live files, byte for byte, with the catalogue's newest pages folded in from its log.
QList<QByteArray> liveFiles()
{
    if (!TaskManager::instance().isStopped() && !TaskPump::checkpoint())
        qWarning() << "Checkpoint before reading the live files did not finish";
    return {bytesOf(mainDatabasePath()), bytesOf(rootPathsDatabasePath()), bytesOf(settingsFilePath())};
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// What an import leaves in the data folder besides the databases and the log: nothing.
QStringList leftoversInDataFolder()
{
    return entries(dataFolderPath())
        .filter(QRegularExpression(QStringLiteral("\\.last$|^\\.backup-import-")));
}

void setMarker(const QString& value)
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.setValue(markerKey, value);
    settings.sync();
}

QString marker()
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.sync();
    return settings.value(markerKey).toString();
}

// Runs statements on a database file through a connection of its own.
bool execOnFile(const QString& path, const QStringList& statements)
{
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
        QFile::setPermissions(m_path,
                              QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        if (writable())
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
    }
    ~FolderLock()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool locked() const { return !writable(); }

private:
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

} // namespace

class TestBackupService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_reference;
    QString m_referenceArchive;
    QString m_referenceMembers;
    std::unique_ptr<QTemporaryDir> m_folder;

    // Runs one job to its end; the service's message, and whether it succeeded.
    static bool run(BackupService& service, BackupService::Kind kind, const QString& path,
                    QString* message = nullptr)
    {
        QSignalSpy finished(&service, &BackupService::finished);
        if (kind == BackupService::Kind::EXPORT)
            service.startExport(path);
        else
            service.startImport(path);
        if (!finished.wait(60000) && finished.isEmpty()) {
            qWarning("backup job did not finish");
            return false;
        }
        if (message)
            *message = finished.constFirst().at(1).toString();
        return finished.constFirst().at(0).toBool();
    }

    static bool importArchive(const QString& archive, QString* message = nullptr)
    {
        BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        return run(service, BackupService::Kind::IMPORT, archive, message);
    }

    QString member(const QString& name) const { return QDir(m_referenceMembers).filePath(name); }

    // A copy of the reference members, changed by `change`, packed as `name` into the test folder.
    QString archiveFrom(const std::function<bool(const QString& folder)>& change,
                        const QString& name = QStringLiteral("backup.ovbk"))
    {
        QTemporaryDir staging;
        for (const QString& file : entries(m_referenceMembers))
            QFile::copy(member(file), QDir(staging.path()).filePath(file));
        if (!change(staging.path()))
            return {};
        const QString archive = m_folder->filePath(name);
        return Vorn::GnuTarRunner().create(archive, staging.path()).ok ? archive : QString();
    }

    // The reference members with one more entry, written entry by entry.
    QString hostileArchive(const std::function<void(TarWriter&)>& extra, const QStringList& skip = {})
    {
        TarWriter writer;
        writer.folder(QStringLiteral("./"));
        for (const QString& file :
             {BackupArchive::mainMember, BackupArchive::rootPathsMember, BackupArchive::settingsMember}) {
            if (!skip.contains(file))
                writer.file(QStringLiteral("./") + file, bytesOf(member(file)));
        }
        extra(writer);
        const QString archive = m_folder->filePath(QStringLiteral("backup.ovbk"));
        return writer.save(archive) ? archive : QString();
    }

    static bool setVersion(const QString& folder, const QString& statement)
    {
        return execOnFile(QDir(folder).filePath(BackupArchive::mainMember), {statement});
    }

private slots:
    void initTestCase()
    {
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
        m_referenceArchive = service.writtenArchive();
        m_referenceMembers = m_reference->filePath(QStringLiteral("members"));
        QVERIFY(QDir().mkpath(m_referenceMembers));
        QVERIFY(Vorn::GnuTarRunner()
                    .extract(m_referenceArchive, m_referenceMembers, BackupArchive::memberNames())
                    .ok);
    }

    // The live catalogue differs from the reference backup in every file.
    void init()
    {
        TaskManager::instance().restart();
        QVERIFY(TaskPump::waitForIdle());
        QVERIFY(
            CatalogueProbe::exec(QStringLiteral("DELETE FROM projects WHERE name='%1'").arg(importedSong)));
        QVERIFY(CatalogueProbe::execOnRootPaths(QStringLiteral("DELETE FROM root_project_search_paths")));
        setMarker(QStringLiteral("live"));
        QVERIFY(TaskPump::waitForIdle());
        m_folder = std::make_unique<QTemporaryDir>();
    }

    void cleanup()
    {
        QVERIFY(!TaskManager::instance().isStopped());
        m_folder.reset();
    }

    void successfulExportListsExactlyTheThreeMembers()
    {
        BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        QVERIFY(run(service, BackupService::Kind::EXPORT, m_folder->path()));
        const QString archive = service.writtenArchive();
        QVERIFY(
            QRegularExpression(
                QStringLiteral("^Orvelle-Backup-\\d\\d\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.ovbk$"))
                .match(QFileInfo(archive).fileName())
                .hasMatch());
        QCOMPARE(entries(m_folder->path()), QStringList({QFileInfo(archive).fileName()}));
        const Vorn::TarListing listing = Vorn::GnuTarRunner().list(archive);
        QVERIFY(listing.outcome.ok);
        QCOMPARE(BackupArchive::checkListing(listing.members), QString());
        QCOMPARE(listing.members.size(), 4);
    }

    // tar failing half way (disk full) used to be reported as a backup.
    void exportFailsWhenTarWritesHalfAnArchive()
    {
        auto tar = std::make_shared<Vorn::FakeTarRunner>();
        tar->failNextCreate(2);
        BackupService service(tar);
        QString message;
        QVERIFY(!run(service, BackupService::Kind::EXPORT, m_folder->path(), &message));
        QCOMPARE(message, QStringLiteral("Error occurred while exporting backup. Compression failed!"));
        QCOMPARE(tar->createCount(), 1);
        // Neither the half archive nor the staged copies are left.
        QCOMPARE(entries(m_folder->path()), QStringList());
    }

    // Two exports in one second, as an import's safety export right after a backup was made.
    void exportNeverOverwritesAFileAndTakesTheNextName()
    {
        const QDateTime when = QDateTime::currentDateTime();
        const QString taken = m_folder->filePath(BackupArchive::fileNameFor(when));
        QVERIFY(writeBytes(taken, "keep"));
        TaskManager::instance().stop();
        QVERIFY(TaskPump::waitUntil([] { return TaskManager::instance().isStopped(); }));
        const QString written =
            Vorn::BackupExporter(std::make_shared<Vorn::GnuTarRunner>()).exportTo(m_folder->path(), when);
        TaskManager::instance().restart();
        QCOMPARE(bytesOf(taken), QByteArray("keep"));
        QVERIFY2(written.endsWith(QStringLiteral("-2.ovbk")), qPrintable(written));
        QCOMPARE(entries(m_folder->path()).size(), 2);
    }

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
        QTest::newRow("member ../x") << "../x"
                                     << "Backup archive holds an unexpected member: ../orvelle-backup-escape";
        QTest::newRow("member /tmp/x")
            << "/tmp/x"
            << "Backup archive holds an unexpected member: /tmp/orvelle-backup-test-x";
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
                return writeBytes(QDir(folder).filePath(BackupArchive::mainMember), QByteArray(8192, 'x'));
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
        const QList<QByteArray> before = liveFiles();

        QString message;
        QVERIFY(!importArchive(archive, &message));
        QCOMPARE(message, error);
        QCOMPARE(liveFiles(), before);
        // Refused before the safety export: nothing new beside the archive, nothing escaped.
        QCOMPARE(entries(m_folder->path()), QStringList({"backup.ovbk"}));
        QVERIFY(!QFileInfo::exists(QDir(m_folder->path()).filePath("../orvelle-backup-escape")));
        QVERIFY(!QFileInfo::exists("/tmp/orvelle-backup-test-x"));
        QCOMPARE(leftoversInDataFolder(), QStringList());
    }

    void importSwapsInKnownVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("v1.2") << "v1.2";
        QTest::newRow("v1.1") << "v1.1";
        QTest::newRow("v1.0") << "v1.0";
    }

    void importSwapsInKnownVersions()
    {
        QFETCH(QString, version);
        const QString archive = archiveFrom([version](const QString& folder) {
            return setVersion(folder,
                              QStringLiteral("UPDATE details SET database_version='%1'").arg(version));
        });
        QVERIFY(!archive.isEmpty());
        const QList<QByteArray> before = liveFiles();

        BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        QString message;
        QVERIFY2(run(service, BackupService::Kind::IMPORT, archive, &message), qPrintable(message));
        QCOMPARE(message, QStringLiteral("Finished importing backup!"));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(CatalogueProbe::value(
                     QStringLiteral("SELECT COUNT(*) FROM projects WHERE name='%1'").arg(importedSong))
                     .toInt(),
                 1);
        QCOMPARE(CatalogueProbe::value("SELECT database_version FROM details").toString(),
                 QStringLiteral("v1.2"));
        QCOMPARE(marker(), QStringLiteral("from backup"));

        // Only the safety archive is new, and it holds the replaced files.
        const QString safety = service.writtenArchive();
        QCOMPARE(entries(m_folder->path()), QStringList({QFileInfo(safety).fileName(), "backup.ovbk"}));
        QTemporaryDir unpacked;
        QVERIFY(Vorn::GnuTarRunner().extract(safety, unpacked.path(), BackupArchive::memberNames()).ok);
        QCOMPARE(bytesOf(unpacked.filePath(BackupArchive::mainMember)), before.at(0));
        QCOMPARE(bytesOf(unpacked.filePath(BackupArchive::settingsMember)), before.at(2));
        QCOMPARE(leftoversInDataFolder(), QStringList());
    }

    // The unpack folder used to be the archive's name without ".ovbk", reused and then deleted.
    void importNeverTouchesFoldersNamedLikeTheArchive_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QString>("sentinelFolder");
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
        QVERIFY(writeBytes(sentinel, "keep me"));
        const QString archive = m_folder->filePath(archiveName);
        QVERIFY(QFile::copy(m_referenceArchive, archive));

        QString message;
        QVERIFY2(importArchive(archive, &message), qPrintable(message));
        QCOMPARE(bytesOf(sentinel), QByteArray("keep me"));
        QVERIFY(QFileInfo::exists(archive));
        QCOMPARE(marker(), QStringLiteral("from backup"));
    }

    void failureMidSwapRestoresBothDatabasesByteForByte()
    {
        QVERIFY(QFileInfo::exists(settingsFilePath()));
        const QList<QByteArray> before = liveFiles();
        QString message;
        {
            // The settings file cannot be moved aside: the third step of the swap fails.
            FolderLock lock(QFileInfo(settingsFilePath()).absolutePath());
            if (!lock.locked())
                QSKIP("This system cannot make a folder unwritable");
            QVERIFY(!importArchive(m_referenceArchive, &message));
        }
        QCOMPARE(message, QStringLiteral("Could not rename last settings file. Stopping backup import..."));
        QCOMPARE(liveFiles(), before);
        QCOMPARE(leftoversInDataFolder(), QStringList());
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(CatalogueProbe::value(
                     QStringLiteral("SELECT COUNT(*) FROM projects WHERE name='%1'").arg(importedSong))
                     .toInt(),
                 0);
    }

    // A failed safety export used to let the import go on and then delete the only copies.
    void failedSafetyExportStopsImportBeforeAnySwap()
    {
        const QString archive = m_folder->filePath("backup.ovbk");
        QVERIFY(QFile::copy(m_referenceArchive, archive));
        const QList<QByteArray> before = liveFiles();
        QString message;
        {
            FolderLock lock(m_folder->path());
            if (!lock.locked())
                QSKIP("This system cannot make a folder unwritable");
            QVERIFY(!importArchive(archive, &message));
        }
        QVERIFY2(message.endsWith("Nothing was replaced."), qPrintable(message));
        QCOMPARE(liveFiles(), before);
        QCOMPARE(entries(m_folder->path()), QStringList({"backup.ovbk"}));
        QCOMPARE(leftoversInDataFolder(), QStringList());
    }

    // Queued work of the old catalogue must not run against the imported one; its waiters end.
    void updateQueuedBeforeImportNeverTouchesImportedCatalogue()
    {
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
        QVERIFY(TaskPump::waitUntil([&failed] { return failed; }));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(CatalogueProbe::value(
                     QStringLiteral("SELECT COUNT(*) FROM projects WHERE name='%1'").arg(importedSong))
                     .toInt(),
                 1);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM projects WHERE notes='stale'").toInt(), 0);
    }
};

ORVELLE_TEST_MAIN(TestBackupService)
#include "tst_backupservice.moc"
