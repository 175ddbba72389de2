/*
 * Opens the main window's dialogs and reports their outcomes as signals: an edited project, closed
 * preferences, an exported or replaced catalogue, a changed column order. The show methods wrap
 * their runs in try blocks so a failure is logged and not passed on; the run helpers create a
 * dialog, execute it modally and return its result, 1 meaning success. A backup import stops the
 * project monitor around its dialog, then refreshes the watched folders and restarts the monitor.
 * The recovery dialog is made once, in the constructor, and shown or raised on demand.
 */
#include "dialoglauncher.h"

#include <QMessageBox>

#include "core/logcaught.h"
#include "monitor/projectmonitor.h"
#include "ui/dialogs/addfilterform.h"
#include "ui/dialogs/backupdialog.h"
#include "ui/dialogs/dialogparent.h"
#include "ui/dialogs/preferencesdialog.h"
#include "ui/dialogs/recoverdialog.h"
#include "ui/dialogs/releasedialog.h"
#include "ui/dialogs/removefilter.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

// The recovery dialog lives as long as the launcher, so each request reuses the same window.
DialogLauncher::DialogLauncher(QObject* parent) : QObject(parent), m_recoverDialog(RecoverDialog::create())
{}

DialogLauncher::~DialogLauncher() = default;

void DialogLauncher::showReleaseDialog(qint64 projectId)
{
    try {
        // Only result 1 counts as an edit; any other result emits nothing.
        if (runReleaseDialog(projectId) == 1)
            emit projectEdited();
    } catch (...) {
        logCaughtException(lcUi(), "Showing release dialog failed.");
    }
}

// The Settings action stays where it is: it is never made again.
void DialogLauncher::showPreferencesDialog(QueryBuilder* builder)
{
    try {
        runPreferencesDialog(builder);
        emit preferencesClosed();
    } catch (...) {
        logCaughtException(lcUi(), "Showing preferences failed.");
    }
}

void DialogLauncher::showRecoverProjectsDialog()
{
    try {
        presentRecoverDialog();
    } catch (...) {
        logCaughtException(lcUi(), "Showing recovery dialog failed.");
    }
}

void DialogLauncher::exportBackup()
{
    try {
        if (runBackupDialog(BackupType::EXPORT) == 1)
            emit catalogueExported();
    } catch (...) {
        logCaughtException(lcUi(), "Exporting a backup failed.");
    }
}

void DialogLauncher::importBackup()
{
    // Outside the try: the monitor is stopped before the dialog and restarted below whether the
    // dialog returns or throws; a throw leaves result at 0.
    stopProjectMonitor();
    int result = 0;
    try {
        result = runBackupDialog(BackupType::IMPORT);
    } catch (...) {
        logCaughtException(lcUi(), "Importing a backup failed.");
    }
    // Also after a failed dialog: the catalogue must go on following the disk.
    requestUpdateWatchedDirs();
    restartProjectMonitor();
    // The signal comes only after the monitor has restarted, and only for a successful import.
    if (result == 1)
        emit catalogueReplaced();
}

void DialogLauncher::showMonitoredFolderChangedNotice()
{
    try {
        QMessageBox box(dialogParent());
        box.setWindowModality(Qt::ApplicationModal);
        box.setText(tr("One of the folders that Orvelle monitors for projects has changed!"));
        box.setInformativeText(tr("Please update the folders on the Monitor page of Orvelle's Preferences."));
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
    } catch (...) {
        logCaughtException(lcUi(), "Restarting project monitor failed.");
    }
}

void DialogLauncher::addFilter(FilterType type, const QString& name,
                               const std::function<void(qint64)>& onAdded)
{
    QSharedPointer<AddFilterForm> dialog =
        AddFilterForm::create(type, name, AddFilterForm::EditType::ADD, -1);
    // Without a callback no connection is made; with one, the direct connection calls it in the
    // emitting thread with just the new primary key.
    if (onAdded) {
        connect(
            dialog.get(), &AddFilterForm::onFilterAdded, this,
            [onAdded](FilterType, const QString&, qlonglong primaryKey) { onAdded(primaryKey); },
            Qt::DirectConnection);
    }
    dialog->exec();
}

int DialogLauncher::removeFilter(FilterType type, qint64 id, const QString& name)
{
    QSharedPointer<RemoveFilter> dialog = RemoveFilter::create(type, id, name);
    // 0 at once when the filter cannot be removed, 1 once it is removed.
    return dialog->exec();
}

int DialogLauncher::runBackupDialog(BackupType type)
{
    BackupDialog dialog(type == BackupType::IMPORT ? BackupDialog::Import : BackupDialog::Export);
    return dialog.exec();
}

int DialogLauncher::runReleaseDialog(qint64 projectId)
{
    QSharedPointer<ReleaseDialog> dialog = ReleaseDialog::create(projectId);
    return dialog->exec();
}

int DialogLauncher::runPreferencesDialog(QueryBuilder* builder)
{
    QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(builder);
    // While the columns change, the header's sort order is reset with them.
    connect(dialog.data(), &PreferencesDialog::columnOrderChanged, this, &DialogLauncher::columnOrderChanged);
    const int result = dialog->exec();
    // Releasing the dialog restarts the monitor and searches the folders it changed.
    dialog.reset();
    return result;
}

void DialogLauncher::presentRecoverDialog()
{
    // A hidden dialog is shown; a visible one is activated and raised instead of opened again.
    if (m_recoverDialog->isHidden()) {
        m_recoverDialog->show();
        return;
    }
    m_recoverDialog->activateWindow();
    m_recoverDialog->raise();
}

void DialogLauncher::stopProjectMonitor()
{
    ProjectMonitor::stop();
}

void DialogLauncher::requestUpdateWatchedDirs()
{
    ProjectMonitor::instance().requestUpdateWatchedDirs();
}

void DialogLauncher::restartProjectMonitor()
{
    ProjectMonitor::restart();
}

} // namespace Vorn
