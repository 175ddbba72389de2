#pragma once

// Runs the first-run set-up wizard modally and returns, once it is closed, whether the settings now
// say "completedWizard". The project monitor exists already.
bool runSetupWizard();
