#include "backupservice.h"

#include <exception>

#include <QDebug>
#include <QTimer>

#include "backup/backupexporter.h"
#include "backup/backupimporter.h"
#include "core/exception.h"
#include "database/initdatabase.h"
#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "platform/tarrunner.h"

namespace Vorn {

namespace {

const QString discardReason = QStringLiteral("The catalogue is being replaced by a backup.");

// Call only inside a catch block: the text for the user and a critical log line.
QString describeCaught(const char* headline)
{
    QString text;
    try {
        throw;
    } catch (const Exception& exception) {
        text = exception.message();
    } catch (const std::exception& exception) {
        text = QString::fromLocal8Bit(exception.what());
    } catch (...) {
        text = QStringLiteral("Unknown error!");
    }
    qCritical() << headline;
    qCritical().noquote() << text;
    return text;
}

} // namespace

BackupService::BackupService(std::shared_ptr<TarRunner> tar, QObject* parent)
    : QObject(parent), tar(std::move(tar))
{}

BackupService::~BackupService()
{
    QObject::disconnect(stopConnection);
}

void BackupService::setMonitor(ProjectMonitor* projectMonitor)
{
    monitor = projectMonitor;
}

void BackupService::startExport(const QString& folder)
{
    begin(Kind::EXPORT, folder);
}

void BackupService::startImport(const QString& archivePath)
{
    begin(Kind::IMPORT, archivePath);
}

void BackupService::begin(Kind jobKind, const QString& jobPath)
{
    if (phase != Phase::IDLE)
        return;
    kind = jobKind;
    path = jobPath;
    emit statusChanged(kind == Kind::EXPORT ? tr("Beginning backup export...")
                                            : tr("Beginning backup import..."));
    // Whoever stops the queue, its stop lets the work begin; connected before any stop can happen.
    stopConnection = connect(&TaskManager::instance(), &TaskManager::wasStopped, this,
                             &BackupService::onQueueStopped, Qt::QueuedConnection);
    if (kind == Kind::IMPORT && monitor && !monitor->isHeldStopped()) {
        // Nothing may queue checks of the old catalogue from here on.
        monitor->stopMonitoring();
        stoppedMonitor = true;
    }
    if (TaskManager::instance().isStopped()) {
        phase = Phase::STOPPING;
        QTimer::singleShot(0, this, &BackupService::onQueueStopped);
        return;
    }
    queueCheckpoint();
}

void BackupService::queueCheckpoint()
{
    phase = Phase::CHECKPOINTING;
    // The files alone must hold the whole catalogue before they are packed or replaced.
    SimpleTask task([] {
        if (!TaskManager::instance().checkpointDatabases())
            qWarning() << "Backup: the catalogue's journal could not be folded into its files";
    });
    QPointer<BackupService> self(this);
    task.callback = [self](std::shared_ptr<Task>) {
        if (self)
            self->stopQueue();
    };
    task.errorCallback = [self](std::shared_ptr<Task>, const Exception&) {
        if (self)
            self->stopQueue();
    };
    TaskManager::addTask(task, true);
}

void BackupService::stopQueue()
{
    if (phase != Phase::CHECKPOINTING)
        return;
    phase = Phase::STOPPING;
    if (TaskManager::instance().isStopped())
        QTimer::singleShot(0, this, &BackupService::onQueueStopped);
    else
        TaskManager::instance().stop();
}

// GUI thread, once the worker has ended.
void BackupService::onQueueStopped()
{
    if (phase != Phase::STOPPING && phase != Phase::CHECKPOINTING)
        return;
    phase = Phase::WORKING;
    QObject::disconnect(stopConnection);
    TaskManager& queue = TaskManager::instance();
    if (kind == Kind::IMPORT)
        queue.discardQueued(discardReason);
    queue.mainDb.close();
    queue.rootPathsDb.close();
    if (kind == Kind::EXPORT)
        runExport();
    else
        runImport();
}

void BackupService::runExport()
{
    emit statusChanged(tr("Exporting backup to '%1'. Please wait...").arg(path));
    try {
        archive = BackupExporter(tar).exportTo(path);
    } catch (...) {
        finish(false, describeCaught("Could not export backup!"));
        return;
    }
    finish(true, tr("Finished exporting backup!"));
}

void BackupService::runImport()
{
    emit statusChanged(tr("Importing backup from '%1'. Please wait.").arg(path));
    DatabaseVersion version = DatabaseVersion::Unknown;
    try {
        BackupImporter importer(tar);
        importer.unpackAndCheck(path);
        version = importer.backupVersion();
        archive = importer.exportSafetyCopy(path);
        importer.swapIn();
    } catch (...) {
        finish(false, describeCaught("Error importing backup"));
        return;
    }
    if (version != currentDatabaseVersion)
        initDatabase({}, {});
    finish(true, tr("Finished importing backup!"));
}

void BackupService::finish(bool ok, const QString& message)
{
    succeeded = ok;
    phase = Phase::DONE;
    TaskManager::instance().restart();
    if (kind == Kind::IMPORT && monitor) {
        if (ok)
            monitor->requestUpdateWatchedDirs();
        if (stoppedMonitor)
            monitor->restartMonitoring();
    }
    emit finished(ok, message);
}

} // namespace Vorn
