/*
 * Drives a project monitor in tests. Static helpers reset the catalogue, the settings file and the
 * root search paths through CatalogueProbe and the task queue. createMonitor builds a monitor over
 * the fake event service and logs each of its signals by name into m_signals. Tests feed batches
 * through inject() and read the log with signalLog(), searchSignals() or count(). destroyMonitor
 * waits for any search to end and the queue to drain before shutting the monitor down, and it runs
 * both before each new monitor and from the destructor.
 */
#include "monitorharness.h"

#include <memory>

#include <QDir>
#include <QSettings>
#include <QTest>

#include "core/constants.h"
#include "core/exception.h"
#include "database/querytask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "projects/projectdetails.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"

using namespace Vorn;

namespace OrvelleTest {

namespace {

// Keys the monitor keeps in the settings file; resetCatalogueAndSettings removes each one before
// writing its own values.
const QStringList monitorSettingsKeys = {
    QStringLiteral("lastEventId"), QStringLiteral("eventCatchupAttempts"),
    QStringLiteral("searchWasInProgress"), QStringLiteral("genreFromDir")};

// Names that searchSignals() leaves out of the log.
const QStringList streamSignals = {QStringLiteral("wasStarted"), QStringLiteral("wasStopped"),
                                   QStringLiteral("isRestarting"), QStringLiteral("databaseInitialized")};

} // namespace

MonitorHarness::MonitorHarness() : m_service(Vorn::FakeEventService::create())
{
    // Zero latency, so the fake service lets batches out without delay.
    m_service->setLatencyOverride(0.0);
}

MonitorHarness::~MonitorHarness()
{
    destroyMonitor();
}

bool MonitorHarness::execOnRootPaths(const QString& sql)
{
    // Shared with the callbacks, so they can still run safely after a timed-out wait has returned.
    auto done = std::make_shared<int>(0); // 1 succeeded, -1 failed
    Vorn::QueryTask task(sql, Vorn::TaskManager::instance().rootPathsDb, false);
    task.callback = [done](std::shared_ptr<Vorn::Task>) { *done = 1; };
    task.sqlErrorCallback = [done, sql](std::shared_ptr<Vorn::Task>, const Vorn::DbException& exception) {
        QWARN(qPrintable(QStringLiteral("Statement failed: %1\n%2").arg(sql, Vorn::describe(exception))));
        *done = -1;
    };
    Vorn::TaskManager::addTask(task);
    // False when the task did not finish in time or reported an SQL error.
    return TaskPump::waitUntil([done] { return *done != 0; }) && *done == 1;
}

bool MonitorHarness::setRootPaths(const QStringList& paths)
{
    if (!CatalogueProbe::initialise() ||
        !execOnRootPaths(QStringLiteral("DELETE FROM root_project_search_paths")))
        return false;
    // Stops at the first failing insert, leaving the table with the rows added so far.
    for (const QString& path : paths) {
        if (!execOnRootPaths(
                QStringLiteral("INSERT INTO root_project_search_paths VALUES('%1')").arg(Vorn::escape(path))))
            return false;
    }
    return true;
}

bool MonitorHarness::resetCatalogueAndSettings()
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    for (const QString& key : monitorSettingsKeys)
        settings.remove(key);
    // The monitor writes its keys at shutdown only when the file exists.
    settings.setValue(QStringLiteral("completedWizard"), true);
    // As after a completed search: a start resumes from the stream instead of searching again.
    settings.setValue(QStringLiteral("lastEventId"), completedSearchEventId);
    settings.sync();
    // Stops at the first failing step, leaving the later tables untouched.
    return CatalogueProbe::initialise() && CatalogueProbe::exec(QStringLiteral("DELETE FROM projects")) &&
           CatalogueProbe::exec(QStringLiteral("DELETE FROM possible_duplicates")) &&
           CatalogueProbe::exec(QStringLiteral("DELETE FROM genres"));
}

bool MonitorHarness::prepareRoot(const QString& rootFolder)
{
    return QDir().mkpath(rootFolder) && resetCatalogueAndSettings() && setRootPaths({rootFolder});
}

int MonitorHarness::projectCount()
{
    return CatalogueProbe::value(QStringLiteral("SELECT count(*) FROM projects")).toInt();
}

qint64 MonitorHarness::recordAt(const QString& packagePath)
{
    const Vorn::ProjectDetails details(packagePath);
    // The path is split as ProjectDetails splits it, so the lookup matches the stored filepath and
    // filename columns.
    return CatalogueProbe::value(
               QStringLiteral("SELECT project_id FROM projects WHERE filepath='%1' AND filename='%2'")
                   .arg(Vorn::escape(details.filepath), Vorn::escape(details.filename)))
        .toLongLong();
}

void MonitorHarness::setSetting(const QString& key, const QVariant& value)
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    // An invalid QVariant removes the key instead of storing it.
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    settings.sync();
}

QVariant MonitorHarness::setting(const QString& key)
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    return settings.value(key);
}

bool MonitorHarness::createMonitor(bool waitForStream)
{
    // Any earlier monitor is shut down first and the log emptied, so the log holds only this
    // monitor's signals.
    destroyMonitor();
    m_signals.clear();
    m_monitor = std::make_unique<Vorn::ProjectMonitor>(m_service, 0.0);
    Vorn::ProjectMonitor* monitor = m_monitor.get();
    using M = Vorn::ProjectMonitor;
    // Each connection uses the harness as its context, so a signal emitted on another thread is
    // recorded on the harness's thread.
    connect(monitor, &M::wasStarted, this, [this] { record(QStringLiteral("wasStarted")); });
    connect(monitor, &M::wasStopped, this, [this] { record(QStringLiteral("wasStopped")); });
    connect(monitor, &M::isRestarting, this, [this] { record(QStringLiteral("isRestarting")); });
    connect(monitor, &M::projectsDbModified, this, [this] { record(QStringLiteral("projectsDbModified")); });
    connect(monitor, &M::rootSearchPathChanged, this,
            [this](const QString& path) { record(QStringLiteral("rootSearchPathChanged(%1)").arg(path)); });
    connect(monitor, &M::databaseInitialized, this,
            [this] { record(QStringLiteral("databaseInitialized")); });
    connect(monitor, &M::databaseInitFailed, this, [this] { record(QStringLiteral("databaseInitFailed")); });
    connect(monitor, &M::checkingProjectsFromSearch, this, [this](unsigned int count) {
        record(QStringLiteral("checkingProjectsFromSearch(%1)").arg(count));
    });
    connect(monitor, &M::checkedProjectFromSearch, this,
            [this] { record(QStringLiteral("checkedProjectFromSearch")); });
    connect(monitor, &M::doneCheckingAllProjectsFromSearch, this,
            [this] { record(QStringLiteral("doneCheckingAllProjectsFromSearch")); });
    // Without waiting for the stream, this returns once the task queue goes idle.
    if (!waitForStream)
        return TaskPump::waitForIdle();
    // False when the stream did not start within the wait's bound.
    return TaskPump::waitUntil([monitor] { return monitor->isStreamRunning(); });
}

void MonitorHarness::destroyMonitor()
{
    if (!m_monitor)
        return;
    // Once the queue has shut down with the application, no search can end any more.
    TaskPump::waitUntil([this] {
        return !m_monitor->isSearchInProgress() || Vorn::TaskManager::instance().isShuttingDown();
    });
    // Lets the tasks still queued for the monitor finish before it shuts down.
    TaskPump::waitForIdle();
    m_monitor->shutdown();
    m_monitor.reset();
    // Callbacks posted for the monitor run now and find it gone.
    TaskPump::waitForIdle();
}

std::shared_ptr<Vorn::FakeEventStream> MonitorHarness::stream() const
{
    return m_service->latestStream();
}

bool MonitorHarness::inject(const Vorn::FileEventBatch& batch) const
{
    const std::shared_ptr<Vorn::FakeEventStream> current = stream();
    return current && current->inject(batch);
}

QStringList MonitorHarness::searchSignals() const
{
    // Keeps the log's order and its repeats.
    QStringList filtered;
    for (const QString& name : m_signals) {
        if (!streamSignals.contains(name))
            filtered.append(name);
    }
    return filtered;
}

int MonitorHarness::count(const QString& signal) const
{
    return static_cast<int>(m_signals.count(signal));
}

void MonitorHarness::record(const QString& name)
{
    m_signals.append(name);
}

Vorn::FileEvent fileEvent(const QString& path, quint32 flags, quint64 fileId, quint64 id)
{
    Vorn::FileEvent event;
    event.path = path;
    event.flags = flags;
    event.id = id;
    // A fileId of 0 leaves the event's own default in place, while id is set as given, 0 included.
    if (fileId != 0)
        event.fileId = fileId;
    return event;
}

} // namespace OrvelleTest
