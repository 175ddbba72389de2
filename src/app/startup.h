#pragma once

#include <functional>
#include <memory>

#include <QSharedPointer>

class QWidget;

namespace Vorn {

class AlertPresenter;

// The steps of start-up that tests replace; empty members take the application's own.
struct StartupHooks
{
    // Runs the set-up wizard; true when "completedWizard" is now set.
    std::function<bool()> runWizard;
    // Makes the main window, held until the event loop has ended.
    std::function<QSharedPointer<QWidget>()> createWindow;
    // Shows the alerts, the one about an unopenable catalogue included.
    std::shared_ptr<AlertPresenter> alertPresenter;
};

// The whole of start-up: names, log, settings, application object, icon font, translation, project
// monitor, set-up wizard, main window and event loop. Returns the exit code. `argc` must outlive the
// call. Catches every exception ("Fatal error." and 1).
int startOrvelle(int& argc, char* argv[], const StartupHooks& hooks = StartupHooks());

} // namespace Vorn
