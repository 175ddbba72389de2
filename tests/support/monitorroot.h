#pragma once

#include <memory>

#include <QString>
#include <QTemporaryDir>

#include "support/monitorharness.h"

namespace OrvelleTest {

// What a monitor test starts from: a temporary folder whose "Music" folder is the only root search
// path, the catalogue and the monitor's settings reset, and a harness that has made no monitor yet.
// Made in a test's init() and dropped in its cleanup(); the harness goes before the folder. GUI
// thread.
class MonitorRoot
{
public:
    // Null when the folder could not be made or the catalogue could not be reset.
    static std::unique_ptr<MonitorRoot> prepare();

    // The temporary folder, or a path below it.
    QString path(const QString& relative = {}) const;
    // The "Music" root, or a path below it.
    QString music(const QString& relative = {}) const;

    MonitorHarness& harness() const { return *m_harness; }
    Vorn::ProjectMonitor& monitor() const { return m_harness->monitor(); }

private:
    MonitorRoot() = default;

    QTemporaryDir m_folder;
    // Declared after the folder, so that it goes first.
    std::unique_ptr<MonitorHarness> m_harness;
};

} // namespace OrvelleTest
