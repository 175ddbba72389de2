#include "recoverableprojectsearch.h"

#include "monitor/projectmonitor.h"
#include "projects/projectrecovery.h"

namespace Vorn {

QList<RecoverableProject> findRecoverableProjects()
{
    return findRecoverableProjects(ProjectMonitor::instance().getRootSearchPaths());
}

} // namespace Vorn
