/*
 * Runs a backup export or import in a modal dialog, with a BackupService doing the work. exec()
 * first picks the archive or folder, and for an import asks for confirmation. execFor then stores
 * the path and shows the dialog. The job starts on the first show. The service's status, progress
 * and finished signals update the label, bar and Done button. Closing is blocked from that start
 * until the finished signal, and Done returns 1 only when the service reported success.
 */
#include "backupdialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "backup/backuparchive.h"
#include "backup/backupservice.h"
#include "monitor/projectmonitor.h"
#include "platform/tarrunner.h"
#include "ui/dialogs/dialogparent.h"
#include "ui/widgets/focusreturn.h"
#include "ui/widgets/focusring.h"
#include "ui_backupdialog.h"

namespace Vorn {

BackupDialog::BackupDialog(Type kind, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::backup>()), type(kind),
      m_backupService(new BackupService(TarRunner::standard(), this))
{
    ui->setupUi(this);
    setModal(true);
    // Stays disabled until showOutcome enables it, so Done cannot end the dialog while the work
    // runs.
    ui->doneButton->setEnabled(false);
    // Done takes the focus once the work is over, so Return or Space closes and a screen reader
    // reads the outcome beside it.
    (new FocusReturn(this))->focusWhenEnabled(ui->doneButton);
    FocusRing::drawFocusAlways(this);
    // A 0..0 range shows a busy bar until the service first reports a step count.
    ui->progressBar->setRange(0, 0);
    // failed is set in showOutcome, the only place Done is enabled, so the result always matches
    // the reported outcome.
    connect(ui->doneButton, &QPushButton::released, this, [this] { done(failed ? 0 : 1); });
    connect(m_backupService, &BackupService::statusChanged, this, &BackupDialog::showStatus);
    connect(m_backupService, &BackupService::finished, this, &BackupDialog::showOutcome);
    connect(m_backupService, &BackupService::progressChanged, this, [this](int done, int steps) {
        // For example, done = 3 with steps = 12 shows the bar a quarter full.
        ui->progressBar->setRange(0, steps);
        ui->progressBar->setValue(done);
    });
}

BackupDialog::~BackupDialog() = default;

int BackupDialog::exec()
{
    const QString path = pickPath();
    // An empty path means the pick was cancelled or refused, so the dialog is never shown.
    if (path.isEmpty())
        return 0;
    if (type == Import && !confirmImport(path))
        return 0;
    return execFor(path);
}

int BackupDialog::execFor(const QString& path)
{
    if (type == Import) {
        importFile = path;
        // Only an import sets the project monitor, before the dialog is shown and the job starts.
        m_backupService->setMonitor(&ProjectMonitor::instance());
    } else {
        exportDirectory = path;
    }
    return QDialog::exec();
}

QString BackupDialog::pickPath()
{
    // The user's own folders, never the data folder being backed up or replaced.
    QFileDialog picker(nullptr, QString(), QDir::homePath());
    if (type == Import) {
        picker.setWindowTitle(tr("Choose a Backup to Import"));
        picker.setFileMode(QFileDialog::ExistingFile);
        picker.setNameFilters(
            {tr("Orvelle backups (*.%1)").arg(BackupArchive::extension), tr("All files (*)")});
        picker.setDefaultSuffix(BackupArchive::extension);
    } else {
        picker.setWindowTitle(tr("Choose a Folder for the Backup"));
        picker.setFileMode(QFileDialog::Directory);
        picker.setOption(QFileDialog::ShowDirsOnly);
    }
    // A cancelled picker or an empty selection gives an empty path, which exec() treats as cancel.
    if (!picker.exec() || picker.selectedFiles().isEmpty())
        return {};
    const QString path = picker.selectedFiles().constFirst();
    // Only the end of the chosen name is checked; the archive itself is not opened here.
    if (type == Import && !path.endsWith(BackupArchive::extension)) {
        QMessageBox box(dialogParent());
        box.setText(tr("Not a valid Orvelle backup!"));
        box.setInformativeText(tr("Valid backups should end with .ovbk extension."));
        box.exec();
        return {};
    }
    return path;
}

bool BackupDialog::confirmImport(const QString& path) const
{
    QMessageBox question(dialogParent());
    question.setText(tr("Are you sure you want to import this backup? %1").arg(path));
    question.setInformativeText(tr("This will replace the current database and settings!"));
    question.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    question.setDefaultButton(QMessageBox::No);
    // Any answer other than Yes, including closing the box, declines the import.
    if (question.exec() != QMessageBox::Yes)
        return false;
    // The path is checked only after the user has agreed, and a missing file gets its own message.
    if (QFileInfo::exists(path))
        return true;
    QMessageBox missing(dialogParent());
    missing.setText(tr("Could not find backup file: %1").arg(path));
    missing.setInformativeText(tr("Verify the file path is correct and try again."));
    missing.setStandardButtons(QMessageBox::Ok);
    missing.exec();
    return false;
}

// Shown again (minimised and restored, say) the dialog must not start a second job.
void BackupDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_started)
        return;
    // m_started never goes back to false, so only the first show starts a job.
    m_started = true;
    if (type == Import)
        m_backupService->startImport(importFile);
    else
        m_backupService->startExport(exportDirectory);
}

bool BackupDialog::isWorking() const
{
    // True from the first show until showOutcome. Before the dialog is first shown, closing is
    // allowed.
    return m_started && !m_ended;
}

// Escape and the close button wait for the work: closing early would leave the queue stopped.
void BackupDialog::reject()
{
    if (isWorking())
        return;
    // After a successful run the caller must still reload.
    done(m_ended && !failed ? 1 : 0);
}

void BackupDialog::closeEvent(QCloseEvent* event)
{
    if (isWorking()) {
        // Ignoring the event keeps the window open.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void BackupDialog::showStatus(const QString& text)
{
    // Clears the red style that an earlier failed outcome may have left on the label.
    ui->statusLabel->setStyleSheet(QString());
    ui->statusLabel->setText(text);
}

void BackupDialog::showOutcome(bool succeeded, const QString& message)
{
    m_ended = true;
    failed = !succeeded;
    ui->statusLabel->setText(message);
    ui->statusLabel->setStyleSheet(succeeded ? QString() : QStringLiteral("color: red;"));
    // A fixed range replaces the busy or step range, so the bar ends full on success and empty on
    // failure.
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(succeeded ? 100 : 0);
    ui->doneButton->setEnabled(true);
}

} // namespace Vorn
