#pragma once

#include <functional>

namespace Vorn {

class Wizard;

// Runs the first-run set-up wizard modally and returns, once it is closed, whether the user
// completed it. Only finishing it counts: an imported backup's settings may say "completedWizard",
// but closing the wizard still means the agreement was not accepted. The project monitor exists
// already. `beforeRun`, when given, sees the wizard before it is shown (tests drive it from there).
bool runSetupWizard(const std::function<void(Wizard&)>& beforeRun = {});

} // namespace Vorn
