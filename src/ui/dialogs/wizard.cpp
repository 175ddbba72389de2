#include "wizard.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QStringListModel>

#include "core/logcaught.h"
#include "core/settings.h"
#include "monitor/projectmonitor.h"
#include "ui/dialogs/backupdialog.h"
#include "ui/dialogs/eulafile.h"
#include "ui/dialogs/folderpicker.h"
#include "ui/dialogs/messageboxasker.h"
#include "ui/dialogs/monitoredfolderslist.h"
#include "ui/dialogs/projectsearchrun.h"
#include "ui/widgets/focusreturn.h"
#include "ui/widgets/focusring.h"
#include "ui/widgets/hiddentabbar.h"
#include "ui/widgets/uilogging.h"
#include "ui_wizard.h"

namespace Vorn {

namespace {

constexpr int pageCount = 2;

// The archive of an import through the backup dialog that succeeded; empty otherwise.
QString importWithBackupDialog()
{
    BackupDialog dialog(BackupDialog::Import);
    return dialog.exec() == 1 ? dialog.importFile : QString();
}

} // namespace

QSharedPointer<Wizard> Wizard::create(EulaLookup eulaLookup)
{
    return QSharedPointer<Wizard>(new Wizard(nullptr, std::move(eulaLookup)));
}

Wizard::Wizard(QWidget* parent, EulaLookup eulaLookup)
    : QDialog(parent), ui(new Ui::Wizard), model(new QStringListModel(this)),
      m_folders(new MonitoredFolders(MonitoredFolders::Kind::Wizard, &askWithMessageBox, &pickMonitoredFolder,
                                     this)),
      m_asker(&askWithMessageBox), m_backupImporter(&importWithBackupDialog)
{
    ui->setupUi(this);
    ui->monitoredPathsList->setModel(model);
    // Previous and Next switch the steps; the tab bar neither shows nor takes the focus.
    HiddenTabBar::hide(ui->stepsTabWidget);
    ui->progressBar->setRange(0, pageCount - 1);
    // Return goes forward (Agree, then Finish) from wherever no button of its own has the focus;
    // without a default the first button of the form (Import Backup) would take it.
    ui->nextButton->setDefault(true);
    FocusRing::drawFocusAlways(this);
    // Neither looks any different focused.
    FocusRing::ringWhenFocused(ui->nextButton);
    FocusRing::ringWhenFocused(ui->eulaBrowser);
    m_focusReturn = new FocusReturn(this);
    m_focusReturn->setFallback(ui->removePathButton, ui->monitoredPathsList);
    loadEula(eulaLookup ? eulaLookup() : findEulaFile());
    setupEvents();
    ui->stepsTabWidget->setCurrentIndex(int(WizardTab::Eula));
    setupButtonsAndProgressForTab(WizardTab::Eula);
    // The agreement, read with the arrows and the page keys; Return agrees.
    ui->eulaBrowser->setFocus(Qt::OtherFocusReason);
    // No event stream or search runs while the folders are being chosen.
    ProjectMonitor::stop();
}

Wizard::~Wizard()
{
    try {
        hide();
        // A wizard that was not completed is followed by the removal of the catalogue files, so
        // only a completed one searches.
        const bool searchNow = result() == QDialog::Accepted && !m_folders->folders().isEmpty();
        delete m_folders;
        delete ui;
        ui = nullptr;
        if (searchNow)
            runProjectSearchWithProgress(m_searchQuietCloseDelayMs);
    } catch (...) {
        logCaughtException(lcUi(), "Wizard: first search failed");
    }
}

void Wizard::loadEula(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qCCritical(lcUi) << "Missing EULA file! Cannot proceed...";
        m_eulaMissing = true;
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcUi).noquote() << QStringLiteral("Could not read EULA file: %1").arg(path);
        qCCritical(lcUi) << "Cannot proceed...";
        m_eulaMissing = true;
        return;
    }
    ui->eulaBrowser->setText(QString::fromUtf8(file.readAll()));
}

int Wizard::exec()
{
    if (m_eulaMissing) {
        setResult(QDialog::Rejected);
        return 0;
    }
    return QDialog::exec();
}

WizardTab Wizard::currentTab() const
{
    return static_cast<WizardTab>(ui->stepsTabWidget->currentIndex());
}

void Wizard::setAsker(Asker newAsker)
{
    m_asker = newAsker;
    m_folders->setAsker(std::move(newAsker));
}

void Wizard::setFolderPicker(MonitoredFolders::FolderPicker picker)
{
    m_folders->setFolderPicker(std::move(picker));
}

void Wizard::setBackupImporter(BackupImporter importer)
{
    m_backupImporter = std::move(importer);
}

void Wizard::setupEvents()
{
    connect(ui->previousButton, &QPushButton::pressed, this, &Wizard::previous);
    connect(ui->nextButton, &QPushButton::pressed, this, &Wizard::next);
    connect(ui->importBackupButton, &QPushButton::released, this, &Wizard::importBackup);
    connect(ui->addPathButton, &QPushButton::released, this, &Wizard::addMonitoredPath);
    connect(ui->removePathButton, &QPushButton::released, this, &Wizard::removeMonitoredPath);
    wireMonitoredFolders();
}

void Wizard::wireMonitoredFolders()
{
    showMonitoredFolders(m_folders, this, ui->monitoredPathsList, model, ui->addPathButton,
                         ui->removePathButton,
                         [this](const QModelIndex& current) { monitoredPathSelected(current); });
    connect(m_folders, &MonitoredFolders::loadFailed, this, [this] {
        ui->monitoredPathsList->setEnabled(false);
        done(0);
    });
}

void Wizard::setupButtonsAndProgressForTab(WizardTab tab)
{
    if (tab == WizardTab::Eula) {
        ui->previousButton->setText(tr("Close"));
        ui->nextButton->setText(tr("Agree"));
    } else {
        loadRootPaths();
        ui->previousButton->setText(tr("Previous"));
        ui->nextButton->setText(tr("Finish"));
    }
    ui->nextButton->setEnabled(true);
    const int page = int(tab);
    ui->progressBar->setValue(page);
    ui->progressLabel->setText(tr("%1/%2").arg(QString::number(page + 1), QString::number(pageCount)));
}

void Wizard::previous()
{
    try {
        const int page = ui->stepsTabWidget->currentIndex();
        if (page == 0) {
            done(0);
            return;
        }
        ui->stepsTabWidget->setCurrentIndex(page - 1);
        setupButtonsAndProgressForTab(static_cast<WizardTab>(page - 1));
        ui->eulaBrowser->setFocus(Qt::OtherFocusReason);
    } catch (...) {
        logCaughtException(lcUi(), "Wizard: navigation to previous page failed");
    }
}

void Wizard::next()
{
    try {
        const int page = ui->stepsTabWidget->currentIndex();
        if (page < pageCount - 1) {
            ui->stepsTabWidget->setCurrentIndex(page + 1);
            setupButtonsAndProgressForTab(static_cast<WizardTab>(page + 1));
            // Into the page, not left on the button that now reads Finish; Add once the list is in.
            m_focusReturn->focusWhenEnabled(ui->addPathButton);
            return;
        }
        if (!m_folders->folders().isEmpty()) {
            complete();
            return;
        }
        Question question;
        question.text =
            tr("Orvelle isn't set up with any folders to look for project files in. Are you sure you "
               "want to continue?");
        question.informativeText =
            tr("You can add these folders later on the Monitor page of Preferences. Orvelle won't "
               "show any projects until this is done!");
        if (m_asker(question) != Question::Answer::No)
            complete();
    } catch (...) {
        logCaughtException(lcUi(), "Wizard: Navigating to next page / close failed.");
    }
}

// Escape and the window's close button. Ending the set-up ends the program and forgets the
// folders added, so it is asked first; the Close button of the agreement page needs no question.
void Wizard::reject()
{
    try {
        Question question;
        question.text = tr("Quit the set-up of Orvelle?");
        question.informativeText = tr("Orvelle closes and starts with this set-up again next time. The "
                                      "folders added so far are not kept.");
        question.yesText = tr("Quit Set-up");
        question.noText = tr("Continue Set-up");
        if (m_asker(question) == Question::Answer::Yes)
            QDialog::reject();
    } catch (...) {
        logCaughtException(lcUi(), "Wizard: closing failed.");
    }
}

void Wizard::complete()
{
    Settings::setCompletedWizard(true);
    done(1);
}

void Wizard::importBackup()
{
    try {
        if (!m_backupImporter)
            return;
        const QString archive = m_backupImporter();
        if (archive.isEmpty())
            return;
        ui->backupFileEdit->setText(archive);
        loadRootPaths();
    } catch (...) {
        logCaughtException(lcUi(), "Wizard: Import backup failed.");
    }
}

void Wizard::monitoredPathSelected(QModelIndex index)
{
    try {
        ui->removePathButton->setEnabled(index.isValid());
        selectedMonitoredPath = model->data(index, Qt::DisplayRole).toString();
    } catch (...) {
        logCaughtException(lcUi(), "Wizard: Selecting monitored project search path failed.");
    }
}

void Wizard::addMonitoredPath()
{
    m_folders->add();
}

void Wizard::removeMonitoredPath()
{
    m_folders->remove(selectedMonitoredPath);
}

void Wizard::loadRootPaths()
{
    m_folders->load();
}

} // namespace Vorn
