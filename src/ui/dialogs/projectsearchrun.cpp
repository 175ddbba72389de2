#include "projectsearchrun.h"

#include <QObject>

#include "monitor/projectmonitor.h"
#include "ui/dialogs/dialogparent.h"
#include "ui/dialogs/progressdialog.h"

namespace Vorn {

int runProjectSearchWithProgress(int quietCloseDelayMs)
{
    ProjectMonitor& monitor = ProjectMonitor::instance();
    // Over the main window when there is one, so it cannot hide behind the window it blocks.
    ProgressDialog progress(QObject::tr("Searching for projects..."), false, dialogParent());
    progress.setQuietCloseDelay(quietCloseDelayMs);
    // Escape does nothing here; the dialog says why rather than leave the key unanswered. A search
    // stopped halfway would leave the catalogue without the projects not yet reached until the next
    // start, and the window waits for the task queue that the search holds.
    progress.setNote(QObject::tr("The search cannot be stopped; Orvelle goes on as soon as every "
                                 "monitored folder has been searched."));
    // The monitor emits from its search thread and the GUI thread: the dialog itself is the
    // context, so every call lands on the GUI thread and none outlives the dialog.
    QObject::connect(&monitor, &ProjectMonitor::checkingProjectsFromSearch, &progress,
                     [&progress](unsigned int projectCount) { progress.setMaxProgress(int(projectCount)); });
    QObject::connect(&monitor, &ProjectMonitor::checkedProjectFromSearch, &progress,
                     &ProgressDialog::incrementProgress);
    bool ended = false;
    QObject::connect(&monitor, &ProjectMonitor::doneCheckingAllProjectsFromSearch, &progress,
                     [&progress, &ended] {
                         ended = true;
                         progress.done(1);
                     });
    monitor.requestUpdateWatchedDirs();
    monitor.pauseForTasksDuringSearch();
    ProjectMonitor::restart();
    // The end may come at once, on this thread, when the search cannot run.
    if (ended)
        return 1;
    return progress.exec();
}

} // namespace Vorn
