#pragma once

#include <memory>

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>

#include "database/databaseversion.h"

namespace Vorn {

class ProjectMonitor;
class TarRunner;

// Runs one backup export or import around the task queue, the one owner of the switch:
//
//   export: checkpoint both databases through the queue -> stop the queue -> close its connections
//           -> pack the live files -> restart the queue.
//   import: stop the monitor (stream and search) -> checkpoint -> stop the queue -> close the
//           connections -> list the archive, check its members and their sizes, unpack and check
//           them -> write a safety archive of the live files into the data folder (none when the
//           catalogue was made empty by this run) -> swap the files in -> drop the queued work of
//           the old catalogue (its waiters end as failures) -> queue the schema update for older
//           backups -> restart the queue -> have the monitor re-read its folders and, if this
//           service stopped it, restart it. A refused or reverted import keeps the queued work: it
//           runs against the kept catalogue.
//
// The queue is restarted on every way out. A queue that is already stopped is used as it is. The
// file work (tar included) runs on a pool thread, so the window stays responsive; statusChanged,
// progressChanged and finished are emitted on the GUI thread. One object runs one job; a second
// start is ignored; the destructor waits for work under way.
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

    explicit BackupService(std::shared_ptr<TarRunner> tarRunner, QObject* parent = nullptr);
    ~BackupService() override;

    // The monitor an import stops and restarts; none leaves monitoring alone (tests of the files).
    void setMonitor(ProjectMonitor* monitor);
    // The largest archive member an import accepts; tests lower it.
    void setMemberCap(qint64 bytes) { m_memberCap = bytes; }

    // GUI thread; return at once, the outcome follows in finished().
    void startExport(const QString& folder);
    void startImport(const QString& archivePath);

    bool isBusy() const { return m_phase != Phase::IDLE && m_phase != Phase::DONE; }
    // Export: the archive written. Import: the safety archive of the replaced files.
    QString writtenArchive() const { return m_archive; }

signals:
    void statusChanged(const QString& text);
    // `done` of `steps` steps of the file work are behind.
    void progressChanged(int done, int steps);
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

    struct Outcome
    {
        bool ok = false;
        QString message;
        DatabaseVersion version = DatabaseVersion::Unknown;
        QString archive;
    };

    void begin(Kind kind, const QString& path);
    void queueCheckpoint();
    void stopQueue();
    void onQueueStopped();
    // Pool thread.
    Outcome runExport();
    Outcome runImport();
    void report(const QString& text, int done, int steps);
    // GUI thread.
    void onWorkDone();
    void finish(bool ok, const QString& message);

    std::shared_ptr<TarRunner> m_tar;
    QPointer<ProjectMonitor> m_monitor;
    Kind m_kind = Kind::EXPORT;
    Phase m_phase = Phase::IDLE;
    QString m_path;
    QString m_archive;
    qint64 m_memberCap;
    QFuture<Outcome> m_work;
    QFutureWatcher<Outcome> m_watcher;
    bool m_stoppedMonitor = false;
    QMetaObject::Connection m_stopConnection;
};

} // namespace Vorn
