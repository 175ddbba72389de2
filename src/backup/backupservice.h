#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

namespace Vorn {

class ProjectMonitor;
class TarRunner;

// Runs one backup export or import around the task queue, the one owner of the switch:
//
//   export: checkpoint both databases through the queue -> stop the queue -> close its connections
//           -> pack the live files -> restart the queue.
//   import: stop the monitor (stream and search) -> checkpoint -> stop the queue -> drop the queued
//           work of the old catalogue (its waiters end as failures) -> close the connections ->
//           unpack and check the archive -> write a safety archive of the live files beside it ->
//           swap the files in -> queue the schema update for older backups -> restart the queue
//           -> have the monitor re-read its folders and, if this service stopped it, restart it.
//
// The queue is restarted on every way out. A queue that is already stopped is used as it is. The
// work after the stop runs on the GUI thread; statusChanged and finished are emitted there.
// One object runs one job; a second start is ignored.
//
//     auto* service = new BackupService(TarRunner::standard(), this);
//     service->setMonitor(&ProjectMonitor::instance());
//     connect(service, &BackupService::finished, this, [](bool ok, const QString& message) { ... });
//     service->startImport(path);
class BackupService : public QObject
{
    Q_OBJECT

public:
    enum class Kind
    {
        EXPORT,
        IMPORT,
    };

    explicit BackupService(std::shared_ptr<TarRunner> tar, QObject* parent = nullptr);
    ~BackupService() override;

    // The monitor an import stops and restarts; none leaves monitoring alone (tests of the files).
    void setMonitor(ProjectMonitor* monitor);

    // GUI thread; return at once, the outcome follows in finished().
    void startExport(const QString& folder);
    void startImport(const QString& archivePath);

    bool isBusy() const { return phase != Phase::IDLE && phase != Phase::DONE; }
    bool hasSucceeded() const { return succeeded; }
    // Export: the archive written. Import: the safety archive of the replaced files.
    QString writtenArchive() const { return archive; }

signals:
    void statusChanged(const QString& text);
    // Once per job, after the queue has been restarted.
    void finished(bool succeeded, const QString& message);

private:
    enum class Phase
    {
        IDLE,
        CHECKPOINTING,
        STOPPING,
        WORKING,
        DONE,
    };

    void begin(Kind kind, const QString& path);
    void queueCheckpoint();
    void stopQueue();
    void onQueueStopped();
    void runExport();
    void runImport();
    void finish(bool ok, const QString& message);

    std::shared_ptr<TarRunner> tar;
    QPointer<ProjectMonitor> monitor;
    Kind kind = Kind::EXPORT;
    Phase phase = Phase::IDLE;
    QString path;
    QString archive;
    bool stoppedMonitor = false;
    bool succeeded = false;
    QMetaObject::Connection stopConnection;
};

} // namespace Vorn
