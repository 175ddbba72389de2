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
    : QObject(&projectMonitor), monitor(&projectMonitor)
{
    connect(&TaskManager::instance(), &TaskManager::catalogueDamaged, this, &CatalogueRepair::begin,
            Qt::QueuedConnection);
    connect(&watcher, &QFutureWatcher<CatalogueSalvage::Outcome>::finished, this,
            &CatalogueRepair::onChecked);
}

CatalogueRepair::~CatalogueRepair()
{
    QObject::disconnect(stopConnection);
    watcher.disconnect(this);
    watcher.waitForFinished();
}

void CatalogueRepair::begin(const QString& reason)
{
    if (running || !monitor || TaskManager::instance().isShuttingDown())
        return;
    running = true;
    qCCritical(lcSalvage) << "The catalogue was found damaged:" << reason << "- checking it";
    // Whoever stops the queue, its stop lets the check begin; connected before any stop can happen.
    stopConnection = connect(&TaskManager::instance(), &TaskManager::wasStopped, this,
                             &CatalogueRepair::onQueueStopped, Qt::QueuedConnection);
    if (!monitor->isHeldStopped()) {
        // Nothing may queue checks of the damaged catalogue from here on.
        monitor->stopMonitoring();
        stoppedMonitor = true;
    }
    if (TaskManager::instance().isStopped())
        QTimer::singleShot(0, this, &CatalogueRepair::onQueueStopped);
    else
        TaskManager::instance().stop();
}

// GUI thread, once the worker has ended.
void CatalogueRepair::onQueueStopped()
{
    if (!running || watcher.isRunning())
        return;
    QObject::disconnect(stopConnection);
    TaskManager& queue = TaskManager::instance();
    queue.mainDb.close();
    queue.rootPathsDb.close();
    const QString path = mainDatabasePath();
    watcher.setFuture(QtConcurrent::run([path] { return CatalogueSalvage(path).checkAndSalvage(); }));
}

void CatalogueRepair::onChecked()
{
    const CatalogueSalvage::Outcome outcome = watcher.result();
    TaskManager& queue = TaskManager::instance();
    if (outcome.salvaged) {
        // The work queued for the damaged file must not run on the fresh one.
        queue.discardQueued(
            QStringLiteral("The damaged catalogue was replaced by what could be saved of it."));
        if (monitor)
            monitor->initialiseCatalogue();
        else
            initDatabase({}, {});
        queue.rearmDamageReport();
    } else if (outcome.error.isEmpty()) {
        qCWarning(lcSalvage) << "The catalogue passed its check; it is used as it is";
    }
    queue.restart();
    if (monitor) {
        if (outcome.salvaged)
            monitor->requestUpdateWatchedDirs();
        if (stoppedMonitor)
            monitor->restartMonitoring();
        if (outcome.salvaged)
            emit monitor->projectsDbModified();
    }
    if (outcome.isToBeTold())
        showCriticalError(CatalogueSalvage::title(outcome), Exception(CatalogueSalvage::describe(outcome)));
    running = false;
    stoppedMonitor = false;
    emit finished(outcome.salvaged);
}

} // namespace Vorn
