#pragma once

#include <memory>

#include <QObject>
#include <QStringList>
#include <QVariant>

#include "support/fakeeventservice.h"
#include "platform/fileevent.h"

namespace Vorn {
class ProjectMonitor;
}

namespace OrvelleTest {

// A project monitor over a fake event service, for the monitor's tests. GUI thread only; every wait
// is bounded. Records the monitor's signals in order, whichever thread emitted them.
class MonitorHarness : public QObject
{
    Q_OBJECT

public:
    MonitorHarness();
    ~MonitorHarness() override;

    // Replaces the rows of the root-paths table; false when a statement failed.
    static bool setRootPaths(const QStringList& paths);
    // Runs one statement on the root-paths database; false when it failed.
    static bool execOnRootPaths(const QString& sql);
    // Empties the catalogue's project tables and the monitor's settings keys, leaving the settings
    // of a run whose search completed ("lastEventId" completedSearchEventId), so that a monitor made
    // afterwards starts without a search.
    static bool resetCatalogueAndSettings();
    static constexpr quint64 completedSearchEventId = 1000;
    // A fresh start for one test: the folder exists, the catalogue and settings are reset, and the
    // folder is the only root search path.
    static bool prepareRoot(const QString& rootFolder);
    static int projectCount();
    // The id of the record stored for the package at `packagePath`; 0 when there is none.
    static qint64 recordAt(const QString& packagePath);
    static void setSetting(const QString& key, const QVariant& value);
    static QVariant setting(const QString& key);

    // Makes the monitor (which reads the root paths) and, unless told otherwise, waits until its
    // stream runs. `latencySeconds` 0 lets posted batches out at once.
    bool createMonitor(bool waitForStream = true);
    // Shuts the monitor down after the task queue has gone idle, then destroys it.
    void destroyMonitor();

    Vorn::ProjectMonitor& monitor() const { return *m_monitor; }
    Vorn::FakeEventService& service() const { return *m_service; }
    std::shared_ptr<Vorn::FakeEventStream> stream() const;

    // Hands the batch to the running stream on this thread, as its delivery thread would.
    bool inject(const Vorn::FileEventBatch& batch) const;

    // Names of the signals emitted since the last clear, e.g. "checkingProjectsFromSearch(3)".
    QStringList signalLog() const { return m_signals; }
    // The log without the stream's own start/stop/restart signals.
    QStringList searchSignals() const;
    int count(const QString& signal) const;
    void clearSignals() { m_signals.clear(); }

private:
    void record(const QString& name);

    std::shared_ptr<Vorn::FakeEventService> m_service;
    std::unique_ptr<Vorn::ProjectMonitor> m_monitor;
    QStringList m_signals;
};

// An event as the stream reports it; id 0 takes the service's next id.
Vorn::FileEvent fileEvent(const QString& path, quint32 flags, quint64 fileId = 0, quint64 id = 0);

} // namespace OrvelleTest
