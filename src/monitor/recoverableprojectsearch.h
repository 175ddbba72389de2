#pragma once

#include <QList>

#include "projects/recoverableproject.h"

namespace Vorn {

// The search for damaged packages over the project monitor's root search paths (a copy taken under
// its lock). It lives beside the monitor so that the package layer does not depend on it. Runs on
// the task queue's worker thread.
QList<RecoverableProject> findRecoverableProjects();

} // namespace Vorn
