/*
 * Drives one export or import as a chain of GUI-thread steps kept apart by m_phase, each of which
 * refuses to run twice. begin() listens for the queue's stop, then either queues a checkpoint task
 * or, when the queue is already stopped, goes straight on. The task's callbacks call stopQueue(),
 * and the stop reaches onQueueStopped(), which closes the queue's connections and hands
 * runExport() or runImport() to a pool thread. The watcher's finished signal brings the Outcome
 * back to onWorkDone(), and finish() then restarts the queue and the monitor and reports.
 */
#include "backupservice.h"

#include <exception>

#include <QDebug>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "backup/backupexporter.h"
#include "backup/backupimporter.h"
#include "backup/backuplogging.h"
#include "core/exception.h"
#include "database/initdatabase.h"
#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "platform/tarrunner.h"

namespace Vorn {

namespace {

// Passed to discardQueued() when a successful import drops the work queued for the old catalogue.
const QString discardReason = QStringLiteral("The catalogue is being replaced by a backup.");

// Call only inside a catch block: the text for the user and a critical log line.
QString describeCaught(const char* headline)
{
    QString text;
    try {
        // Rethrows the exception being handled so it can be sorted by type; with none being
        // handled the language calls std::terminate.
        throw;
    } catch (const Exception& exception) {
        text = exception.message();
    } catch (const std::exception& exception) {
        text = QString::fromLocal8Bit(exception.what());
    } catch (...) {
        text = QStringLiteral("Unknown error!");
    }
    qCCritical(lcBackup) << headline;
    qCCritical(lcBackup).noquote() << text;
    return text;
}

} // namespace

// The watcher's finished signal is delivered to onWorkDone() in this object's thread.
BackupService::BackupService(std::shared_ptr<TarRunner> tarRunner, QObject* parent)
    : QObject(parent), m_tar(std::move(tarRunner)), m_memberCap(BackupImporter::defaultMemberCap)
{
    connect(&m_watcher, &QFutureWatcher<Outcome>::finished, this, &BackupService::onWorkDone);
}

BackupService::~BackupService()
{
    // Both connections are cut first so no slot runs on an object being destroyed, then the pool
    // work, which uses this, is waited for.
    QObject::disconnect(m_stopConnection);
    m_watcher.disconnect(this);
    m_work.waitForFinished();
}

void BackupService::setMonitor(ProjectMonitor* projectMonitor)
{
    m_monitor = projectMonitor;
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
    // DONE also fails this test, so an object that finished its job refuses a new one.
    if (m_phase != Phase::IDLE)
        return;
    m_kind = jobKind;
    m_path = jobPath;
    emit statusChanged(m_kind == Kind::EXPORT ? tr("Beginning backup export...")
                                              : tr("Beginning backup import..."));
    // Whoever stops the queue, its stop lets the work begin; connected before any stop can happen.
    m_stopConnection = connect(&TaskManager::instance(), &TaskManager::wasStopped, this,
                               &BackupService::onQueueStopped, Qt::QueuedConnection);
    // The flag records that this service stopped the monitor, so finish() restarts only what it
    // stopped itself.
    if (m_kind == Kind::IMPORT && m_monitor && !m_monitor->isHeldStopped()) {
        // Nothing may queue checks of the old catalogue from here on.
        m_monitor->stopMonitoring();
        m_stoppedMonitor = true;
    }
    // No checkpoint is queued for a stopped queue. The deferred call lets begin() return first,
    // and if wasStopped also arrives, the phase test in onQueueStopped() drops the second call.
    if (TaskManager::instance().isStopped()) {
        m_phase = Phase::STOPPING;
        QTimer::singleShot(0, this, &BackupService::onQueueStopped);
        return;
    }
    queueCheckpoint();
}

void BackupService::queueCheckpoint()
{
    m_phase = Phase::CHECKPOINTING;
    // The files alone must hold the whole catalogue before they are packed or replaced.
    SimpleTask task([] {
        // A failed checkpoint is only logged; the job goes on with the files as they are.
        if (!TaskManager::instance().checkpointDatabases())
            qCWarning(lcBackup) << "Backup: the catalogue's journal could not be folded into its files";
    });
    // The task may end after this service is gone; the QPointer turns the callbacks into no-ops
    // then.
    QPointer<BackupService> self(this);
    task.callback = [self](std::shared_ptr<Task>) {
        if (self)
            self->stopQueue();
    };
    // Failure leads to the same stop as success, so a failed checkpoint cannot stall the job.
    task.errorCallback = [self](std::shared_ptr<Task>, const Exception&) {
        if (self)
            self->stopQueue();
    };
    TaskManager::addTask(task, true);
}

void BackupService::stopQueue()
{
    // If the work has already begun because someone else stopped the queue during the checkpoint,
    // the phase is WORKING and nothing happens.
    if (m_phase != Phase::CHECKPOINTING)
        return;
    m_phase = Phase::STOPPING;
    if (TaskManager::instance().isStopped())
        QTimer::singleShot(0, this, &BackupService::onQueueStopped);
    else
        TaskManager::instance().stop();
}

// GUI thread, once the worker has ended.
void BackupService::onQueueStopped()
{
    // CHECKPOINTING is accepted, so a stop by anyone else during the checkpoint also starts the
    // work.
    if (m_phase != Phase::STOPPING && m_phase != Phase::CHECKPOINTING)
        return;
    m_phase = Phase::WORKING;
    // Later stops of the queue must not reach this slot again.
    QObject::disconnect(m_stopConnection);
    // Closed before any file is copied or moved; the queue's next worker opens them again.
    TaskManager& queue = TaskManager::instance();
    queue.mainDb.close();
    queue.rootPathsDb.close();
    // The lambda uses this on the pool thread; the destructor waits for it, so the object outlives
    // the work.
    m_work = QtConcurrent::run([this] { return m_kind == Kind::EXPORT ? runExport() : runImport(); });
    m_watcher.setFuture(m_work);
}

// Pool thread.
void BackupService::report(const QString& text, int done, int steps)
{
    // The lambda holds copies of the values and runs in this object's thread, where the signals
    // are emitted.
    QMetaObject::invokeMethod(
        this,
        [this, text, done, steps] {
            emit statusChanged(text);
            emit progressChanged(done, steps);
        },
        Qt::QueuedConnection);
}

// Pool thread.
BackupService::Outcome BackupService::runExport()
{
    Outcome outcome;
    report(tr("Exporting backup to '%1'. Please wait...").arg(m_path), 0, 1);
    try {
        outcome.archive = BackupExporter(m_tar).exportTo(m_path);
    } catch (...) {
        outcome.message = describeCaught("Could not export backup!");
        return outcome;
    }
    outcome.ok = true;
    outcome.message = tr("Backup exported to %1").arg(outcome.archive);
    return outcome;
}

// Pool thread.
BackupService::Outcome BackupService::runImport()
{
    // Progress goes 0/3 before unpacking, 1/3 before the safety copy (skipped when no copy is
    // made) and 2/3 before the swap; finish() then emits 1/1.
    constexpr int steps = 3;
    Outcome outcome;
    try {
        // Made inside the try, so failures of its constructor also end as a failed outcome.
        BackupImporter importer(m_tar, m_memberCap);
        report(tr("Importing backup from '%1'. Please wait.").arg(m_path), 0, steps);
        importer.unpackAndCheck(m_path);
        outcome.version = importer.backupVersion();
        if (BackupImporter::liveCatalogueIsNewAndEmpty()) {
            qCInfo(lcBackup)
                << "Backup import: the current catalogue is new and empty; no safety copy is made";
        } else {
            report(tr("Saving the current catalogue before the import..."), 1, steps);
            outcome.archive = importer.exportSafetyCopy();
        }
        report(tr("Importing backup from '%1'. Please wait.").arg(m_path), 2, steps);
        importer.swapIn();
    } catch (...) {
        outcome.message = describeCaught("Error importing backup");
        return outcome;
    }
    outcome.ok = true;
    outcome.message =
        outcome.archive.isEmpty()
            ? tr("Finished importing backup!")
            : tr("Finished importing backup! The replaced catalogue was saved to %1").arg(outcome.archive);
    return outcome;
}

void BackupService::onWorkDone()
{
    const Outcome outcome = m_work.result();
    // Kept even when the import failed: a safety archive written before a failed swap still shows
    // through writtenArchive().
    m_archive = outcome.archive;
    if (m_kind == Kind::IMPORT && outcome.ok) {
        // Only now is the old catalogue gone: what was queued for it must not run on the new one.
        TaskManager::instance().discardQueued(discardReason);
        // unpackAndCheck() accepts no version newer than ours, so a different version is an older
        // one and gets the full schema set-up.
        if (outcome.version != currentDatabaseVersion)
            initDatabase({}, {});
        else
            // A backup of this version from an earlier program lacks the columns added since.
            addMissingColumns();
    }
    finish(outcome.ok, outcome.message);
}

void BackupService::finish(bool ok, const QString& message)
{
    // DONE before the signals, so isBusy() is already false when finished() is handled.
    m_phase = Phase::DONE;
    TaskManager::instance().restart();
    if (m_kind == Kind::IMPORT && m_monitor) {
        // Folders are re-read only after a successful import.
        if (ok)
            m_monitor->requestUpdateWatchedDirs();
        if (m_stoppedMonitor)
            m_monitor->restartMonitoring();
    }
    // Emitted on failure too, so the progress always ends full.
    emit progressChanged(1, 1);
    emit finished(ok, message);
}

} // namespace Vorn
