/*
 * Sets up a monitor test's folder, catalogue and harness in one step, and builds paths inside the
 * folder.
 */
#include "monitorroot.h"

namespace OrvelleTest {

std::unique_ptr<MonitorRoot> MonitorRoot::prepare()
{
    // Made with new because the constructor is private to prepare().
    std::unique_ptr<MonitorRoot> root(new MonitorRoot);
    if (!root->m_folder.isValid() || !MonitorHarness::prepareRoot(root->music()))
        return nullptr;
    // The harness is made only after the root has been prepared.
    root->m_harness = std::make_unique<MonitorHarness>();
    return root;
}

QString MonitorRoot::path(const QString& relative) const
{
    return relative.isEmpty() ? m_folder.path() : m_folder.filePath(relative);
}

QString MonitorRoot::music(const QString& relative) const
{
    return path(relative.isEmpty() ? QStringLiteral("Music") : QStringLiteral("Music/") + relative);
}

} // namespace OrvelleTest
