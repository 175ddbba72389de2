#include "recoverycontroller.h"

#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "database/logcaught.h"
#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "monitor/recoverableprojectsearch.h"
#include "ui/dialogs/recoverableprojectsmodel.h"

namespace Vorn {

RecoveryController::RecoveryController(QObject* parent)
    : QObject(parent), m_model(new RecoverableProjectsModel(this)),
      m_search([] { return findRecoverableProjects(); }),
      m_repair([](const RecoverableProject& project) { return repairProject(project); })
{
    m_view.status = tr("Ready to Find Recoverable Projects...");
}

RecoveryController::~RecoveryController() = default;

void RecoveryController::setSearch(Search search)
{
    m_search = std::move(search);
}

void RecoveryController::setRepair(Repair repair)
{
    m_repair = std::move(repair);
}

void RecoveryController::setAsker(Asker asker)
{
    m_asker = std::move(asker);
}

void RecoveryController::setNotifier(Notifier notifier)
{
    m_notifier = std::move(notifier);
}

void RecoveryController::findRecoverable()
{
    try {
        m_view.findEnabled = false;
        m_view.recoverEnabled = false;
        m_view.closeEnabled = false;
        m_view.listEnabled = false;
        m_view.status = tr("Searching for recoverable projects...");
        m_view.barMinimum = 0;
        m_view.barMaximum = 0;
        m_view.barEnabled = true;
        m_model->clear();
        emit viewChanged();

        // The worker only ever holds a weak reference: whether this object still exists is asked
        // on the GUI thread, so the worker never ends up deleting it.
        const QPointer<RecoveryController> self(this);
        const Search search = m_search;
        SimpleTask task([self, search] {
            QList<RecoverableProject> found = search();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, found = std::move(found)] {
                    if (self)
                        self->setRecoverableProjects(found);
                },
                Qt::QueuedConnection);
        });
        task.callback = [](std::shared_ptr<Task>) { qDebug() << "Finished search for recoverable projects"; };
        task.errorCallback = [self](std::shared_ptr<Task>, const Exception& exception) {
            qCritical() << "Error occurred while searching for recoverable projects!" << exception;
            showCriticalError(tr("Error occurred while searching for recoverable projects"), exception);
            if (self)
                self->searchFailed();
        };
        TaskManager::addTask(task);
    } catch (...) {
        reportCaughtException(tr("Could not find recoverable projects"));
        searchFailed();
    }
}

void RecoveryController::setRecoverableProjects(const QList<RecoverableProject>& projects)
{
    m_model->setProjects(projects);
    m_recoveredCount = 0;
    m_view.status = tr("Found %1 recoverable projects!").arg(projects.size());
    m_view.barMaximum = 100;
    m_view.barValue = 0;
    m_view.barEnabled = false;
    showListed();
}

// Back to a usable dialog with an empty list, so the user can search again.
void RecoveryController::searchFailed()
{
    m_view.status = tr("Search for recoverable projects failed.");
    m_view.barMinimum = 0;
    m_view.barMaximum = 100;
    m_view.barValue = 0;
    m_view.barEnabled = false;
    showListed();
}

// Recover stays disabled while no row is left that it could repair: after a search that found
// nothing it did nothing when pressed.
void RecoveryController::showListed()
{
    m_view.findEnabled = true;
    m_view.recoverEnabled = m_model->unrecoveredCount() > 0;
    m_view.closeEnabled = true;
    m_view.listEnabled = true;
    emit viewChanged();
}

void RecoveryController::recover()
{
    try {
        const int checked = m_model->checkedCount();
        if (checked == 0)
            return;
        Question question;
        question.text = tr("Do you want Orvelle to recover %1 project(s)?").arg(checked);
        question.informativeText =
            tr("Orvelle will create missing files to allow the projects to be opened "
               "again. Warning: this modifies the .logicx contents! Backup first to be "
               "safe.");
        if (!m_asker || m_asker(question) != Question::Answer::Yes)
            return;
        repairCheckedRows(checked);
    } catch (...) {
        reportCaughtException(tr("Could not finish project recovery"));
        // The row that failed is still checked: the user must be able to uncheck it or search again.
        m_view.listEnabled = true;
        m_view.findEnabled = true;
        m_view.recoverEnabled = m_model->unrecoveredCount() > 0;
        emit viewChanged();
    }
}

void RecoveryController::repairCheckedRows(int checked)
{
    m_view.findEnabled = false;
    m_view.listEnabled = false;
    m_view.barMinimum = 0;
    m_view.barMaximum = 100;
    m_view.barValue = 0;
    m_view.barEnabled = true;
    emit viewChanged();

    m_keptFolders.clear();
    m_notRepaired.clear();
    int repairedThisRun = 0;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (!m_model->isChecked(row) || !repairRow(row))
            continue;
        ++m_recoveredCount;
        ++repairedThisRun;
        const float share = static_cast<float>(repairedThisRun) / static_cast<float>(checked);
        m_view.barValue = static_cast<int>(share * 100.0F);
        m_view.status =
            tr("Recovered %1/%2 projects")
                .arg(QString::number(m_recoveredCount), QString::number(m_model->projects().size()));
        m_model->markRecovered(row);
        emit viewChanged();
    }

    QStringList details;
    if (!m_notRepaired.isEmpty())
        details << tr("Not repaired:\n%1").arg(m_notRepaired.join('\n'));
    if (!m_keptFolders.isEmpty())
        details << tr("The files the repair replaced are kept in:\n%1").arg(m_keptFolders.join('\n'));
    if (m_notifier)
        m_notifier(tr("Orvelle recovered %1 project(s)!").arg(m_recoveredCount), details.join("\n\n"));
    showListed();
}

// True when the row's package was repaired. Only the program's own exceptions are taken here.
bool RecoveryController::repairRow(int row)
{
    const qint64 index = m_model->index(row).data(Qt::UserRole).toLongLong();
    if (index < 0 || index >= m_model->projects().size())
        return false;
    const RecoverableProject& project = m_model->projects().at(index);
    try {
        const RecoverableProject::Outcome outcome = m_repair(project);
        // Files replaced by a repair that did not make the package readable are kept all the same.
        if (!outcome.keptFolder.isEmpty())
            m_keptFolders.append(outcome.keptFolder);
        if (outcome)
            return true;
        if (!outcome.reason.isEmpty())
            m_notRepaired.append(tr("%1: %2").arg(project.getPath(), outcome.reason));
        return false;
    } catch (const Exception& exception) {
        qCritical() << "Error occurred during project recovery!" << exception;
        m_notRepaired.append(tr("%1: %2").arg(project.getPath(), exception.message()));
        return false;
    }
}

} // namespace Vorn
