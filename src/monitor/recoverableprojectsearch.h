#pragma once

#include <QList>

#include "projects/recoverableproject.h"
#include "projects/recoverysearchresult.h"

namespace Vorn {

// The search for damaged packages over the project monitor's root search paths (a copy taken under
// its lock). It lives beside the monitor so that the package layer does not depend on it. Runs on
// the task queue's worker thread. Finds the damaged packages that can be repaired and those that
// cannot.
RecoverySearchResult findDamagedProjects();

// GUI thread. Repairs the package (RecoverableProject::recover), then reads it the way the
// catalogue reads it: one that still does not read comes back STILL_UNREADABLE with the reason.
// A package that reads is handed to the monitor's check at once, so that it is catalogued (or its
// record updated) without waiting for the events of the repair's own writes. Throws what recover()
// throws.
RecoverableProject::Outcome repairProject(const RecoverableProject& project);

} // namespace Vorn
