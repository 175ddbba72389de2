#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>

#include "database/cataloguesalvage.h"

namespace Vorn {

class ProjectMonitor;

// What start-up does for a damaged catalogue, done while the program runs, once a statement reports
// the file damaged: stop the monitor (stream and search) -> stop the queue -> close its connections
// -> check the file and, when it is damaged, set it aside and salvage it into a fresh catalogue (on a
// pool thread) -> drop the work queued for the old catalogue -> initialise the new one -> restart
// the queue -> re-read the folders, which searches them -> tell the user once. A file the check
// finds sound is left as it is and everything restarts. GUI thread.
class CatalogueRepair : public QObject
{
    Q_OBJECT

public:
    explicit CatalogueRepair(ProjectMonitor& monitor);
    ~CatalogueRepair() override;

    bool isRunning() const { return m_running; }

signals:
    // Once per repair, after everything has restarted; `salvaged` when a fresh catalogue replaced
    // the damaged one.
    void finished(bool salvaged);

private:
    void begin(const QString& reason);
    void onQueueStopped();
    void onChecked();

    QPointer<ProjectMonitor> m_monitor;
    QFutureWatcher<CatalogueSalvage::Outcome> m_watcher;
    QMetaObject::Connection m_stopConnection;
    bool m_running = false;
    bool m_stoppedMonitor = false;
};

} // namespace Vorn
