#include "wizard.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringListModel>
#include <QTabBar>

#include "core/logcaught.h"
#include "core/settings.h"
#include "monitor/projectmonitor.h"
#include "ui/dialogs/backupdialog.h"
#include "ui/dialogs/eulafile.h"
#include "ui/dialogs/folderpicker.h"
#include "ui/dialogs/messageboxasker.h"
#include "ui/dialogs/monitoredfolderslist.h"
#include "ui/dialogs/projectsearchrun.h"
#include "ui/widgets/uilogging.h"
#include "ui_wizard.h"

using Vorn::MonitoredFolders;
using Vorn::Question;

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
      folders(new MonitoredFolders(MonitoredFolders::Kind::Wizard, &askWithMessageBox, &pickMonitoredFolder,
                                   this)),
      asker(&askWithMessageBox), backupImporter(&importWithBackupDialog)
{
    ui->setupUi(this);
    ui->monitoredPathsList->setModel(model);
    for (int tab = 0; tab < ui->stepsTabWidget->count(); ++tab)
        ui->stepsTabWidget->setTabVisible(tab, false);
    // Previous and Next switch the steps; an empty tab bar would still offer them to a screen reader.
    ui->stepsTabWidget->tabBar()->hide();
    ui->progressBar->setRange(0, pageCount - 1);
    loadEula(eulaLookup ? eulaLookup() : findEulaFile());
    setupEvents();
    ui->stepsTabWidget->setCurrentIndex(int(WizardTab::Eula));
    setupButtonsAndProgressForTab(WizardTab::Eula);
    // No event stream or search runs while the folders are being chosen.
    Vorn::ProjectMonitor::stop();
}

Wizard::~Wizard()
{
    try {
        hide();
        // A wizard that was not completed is followed by the removal of the catalogue files, so
        // only a completed one searches.
        const bool searchNow = result() == QDialog::Accepted && !folders->folders().isEmpty();
        delete folders;
        delete ui;
        ui = nullptr;
        if (searchNow)
            runProjectSearchWithProgress(searchQuietCloseDelayMs);
    } catch (...) {
        Vorn::logCaughtException(Vorn::lcUi(), "Wizard: first search failed");
    }
}

void Wizard::loadEula(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qCCritical(Vorn::lcUi) << "Missing EULA file! Cannot proceed...";
        eulaMissing = true;
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(Vorn::lcUi).noquote() << QStringLiteral("Could not read EULA file: %1").arg(path);
        qCCritical(Vorn::lcUi) << "Cannot proceed...";
        eulaMissing = true;
        return;
    }
    ui->eulaBrowser->setText(QString::fromUtf8(file.readAll()));
}

int Wizard::exec()
{
    if (eulaMissing) {
        setResult(QDialog::Rejected);
        return 0;
    }
    return QDialog::exec();
}

WizardTab Wizard::currentTab() const
{
    return static_cast<WizardTab>(ui->stepsTabWidget->currentIndex());
}

void Wizard::setAsker(Vorn::Asker newAsker)
{
    asker = newAsker;
    folders->setAsker(std::move(newAsker));
}

void Wizard::setFolderPicker(MonitoredFolders::FolderPicker picker)
{
    folders->setFolderPicker(std::move(picker));
}

void Wizard::setBackupImporter(BackupImporter importer)
{
    backupImporter = std::move(importer);
}

void Wizard::setupEvents()
{
    connect(ui->previousButton, &QPushButton::pressed, this, &Wizard::previous);
    connect(ui->nextButton, &QPushButton::pressed, this, &Wizard::next);
    connect(ui->importBackupButton, &QPushButton::released, this, &Wizard::importBackup);
    connect(ui->addPathButton, &QPushButton::released, this, &Wizard::addMonitoredPath);
    connect(ui->removePathButton, &QPushButton::released, this, &Wizard::removeMonitoredPath);
    connect(ui->monitoredPathsList, &QListView::pressed, this, &Wizard::monitoredPathSelected);
    wireMonitoredFolders();
}

void Wizard::wireMonitoredFolders()
{
    Vorn::showMonitoredFolders(folders, this, ui->monitoredPathsList, model, ui->addPathButton,
                               ui->removePathButton);
    connect(folders, &MonitoredFolders::loadFailed, this, [this] {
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
    } catch (...) {
        Vorn::logCaughtException(Vorn::lcUi(), "Wizard: navigation to previous page failed");
    }
}

void Wizard::next()
{
    try {
        const int page = ui->stepsTabWidget->currentIndex();
        if (page < pageCount - 1) {
            ui->stepsTabWidget->setCurrentIndex(page + 1);
            setupButtonsAndProgressForTab(static_cast<WizardTab>(page + 1));
            return;
        }
        if (!folders->folders().isEmpty()) {
            complete();
            return;
        }
        Question question;
        question.text =
            tr("Orvelle isn't setup with any paths to look for project files in. Are you sure you want "
               "to continue?");
        question.informativeText =
            tr("You can set these paths up later in the Monitor tab in Settings. Orvelle won't "
               "show any projects until this is done!");
        if (asker(question) != Question::Answer::No)
            complete();
    } catch (...) {
        Vorn::logCaughtException(Vorn::lcUi(), "Wizard: Navigating to next page / close failed.");
    }
}

void Wizard::complete()
{
    Vorn::Settings::setCompletedWizard(true);
    done(1);
}

void Wizard::importBackup()
{
    try {
        if (!backupImporter)
            return;
        const QString archive = backupImporter();
        if (archive.isEmpty())
            return;
        ui->backupFileEdit->setText(archive);
        loadRootPaths();
    } catch (...) {
        Vorn::logCaughtException(Vorn::lcUi(), "Wizard: Import backup failed.");
    }
}

void Wizard::monitoredPathSelected(QModelIndex index)
{
    try {
        ui->removePathButton->setEnabled(true);
        selectedMonitoredPath = model->data(index, Qt::DisplayRole).toString();
    } catch (...) {
        Vorn::logCaughtException(Vorn::lcUi(), "Wizard: Selecting monitored project search path failed.");
    }
}

void Wizard::addMonitoredPath()
{
    folders->add();
}

void Wizard::removeMonitoredPath()
{
    folders->remove(selectedMonitoredPath);
}

void Wizard::loadRootPaths()
{
    folders->load();
}
