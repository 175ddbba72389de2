/*
 * Repairs the main catalogue while the program runs, once the task manager reports it damaged.
 * begin stops the project monitor (unless it is already held stopped) and then the task queue. The
 * queued stop signal, or a zero-delay timer when the queue is already stopped, leads to
 * onQueueStopped. It closes both database connections and runs the check and salvage on a pool
 * thread. onChecked takes the outcome on the GUI thread, restarts the queue and the monitor, tells
 * the user when the outcome asks for it, and emits finished. m_running turns away further damage
 * reports until that point.
 */
#include "cataloguerepair.h"

#include <QDebug>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/exception.h"
#include "database/databaselogging.h"
#include "database/initdatabase.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"

namespace Vorn {

CatalogueRepair::CatalogueRepair(ProjectMonitor& projectMonitor)
    : QObject(&projectMonitor), m_monitor(&projectMonitor)
{
    // Queued, so begin runs later from this object's event loop, not inside the call that emitted
    // the report.
    connect(&TaskManager::instance(), &TaskManager::catalogueDamaged, this, &CatalogueRepair::begin,
            Qt::QueuedConnection);
    connect(&m_watcher, &QFutureWatcher<CatalogueSalvage::Outcome>::finished, this,
            &CatalogueRepair::onChecked);
}

CatalogueRepair::~CatalogueRepair()
{
    QObject::disconnect(m_stopConnection);
    m_watcher.disconnect(this);
    // The watcher is disconnected first, so onChecked cannot run while this object is being
    // destroyed; then the destructor blocks until a running check ends.
    m_watcher.waitForFinished();
}

void CatalogueRepair::begin(const QString& reason)
{
    if (m_running || !m_monitor || TaskManager::instance().isShuttingDown())
        return;
    m_running = true;
    qCCritical(lcSalvage) << "The catalogue was found damaged:" << reason << "- checking it";
    // Whoever stops the queue, its stop lets the check begin; connected before any stop can happen.
    m_stopConnection = connect(&TaskManager::instance(), &TaskManager::wasStopped, this,
                               &CatalogueRepair::onQueueStopped, Qt::QueuedConnection);
    if (!m_monitor->isHeldStopped()) {
        // Nothing may queue checks of the damaged catalogue from here on.
        m_monitor->stopMonitoring();
        // Records that this repair stopped the monitor, so onChecked restarts only a monitor it
        // stopped itself.
        m_stoppedMonitor = true;
    }
    // When the queue is already stopped, a zero-delay timer calls onQueueStopped from the event
    // loop, just as the queued stop signal would.
    if (TaskManager::instance().isStopped())
        QTimer::singleShot(0, this, &CatalogueRepair::onQueueStopped);
    else
        TaskManager::instance().stop();
}

// GUI thread, once the worker has ended.
void CatalogueRepair::onQueueStopped()
{
    // Guards against a stop signal that comes while the check runs, or after the repair has ended;
    // either does nothing.
    if (!m_running || m_watcher.isRunning())
        return;
    QObject::disconnect(m_stopConnection);
    TaskManager& queue = TaskManager::instance();
    queue.mainDb.close();
    queue.rootPathsDb.close();
    const QString path = mainDatabasePath();
    // The path is captured by value, so the pool thread never touches this object; the watcher
    // calls onChecked when the future finishes.
    m_watcher.setFuture(QtConcurrent::run([path] { return CatalogueSalvage(path).checkAndSalvage(); }));
}

void CatalogueRepair::onChecked()
{
    const CatalogueSalvage::Outcome outcome = m_watcher.result();
    TaskManager& queue = TaskManager::instance();
    if (outcome.salvaged) {
        // The work queued for the damaged file must not run on the fresh one.
        queue.discardQueued(
            QStringLiteral("The damaged catalogue was replaced by what could be saved of it."));
        if (m_monitor)
            m_monitor->initialiseCatalogue();
        else
            initDatabase({}, {});
        queue.rearmDamageReport();
    } else if (outcome.error.isEmpty()) {
        qCWarning(lcSalvage) << "The catalogue passed its check; it is used as it is";
    }
    // Restarted in every outcome, including a check that failed with an error.
    queue.restart();
    if (m_monitor) {
        if (outcome.salvaged)
            m_monitor->requestUpdateWatchedDirs();
        if (m_stoppedMonitor)
            m_monitor->restartMonitoring();
        if (outcome.salvaged)
            emit m_monitor->projectsDbModified();
    }
    if (outcome.isToBeTold())
        showCriticalError(CatalogueSalvage::title(outcome), Exception(CatalogueSalvage::describe(outcome)));
    m_running = false;
    // Both flags are reset so that a later damage report can start a new repair.
    m_stoppedMonitor = false;
    emit finished(outcome.salvaged);
}

} // namespace Vorn
