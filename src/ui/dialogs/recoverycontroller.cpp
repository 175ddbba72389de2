/*
 * Drives the recovery dialog's state: m_view holds what the buttons, list, bar and status show,
 * and every change ends with viewChanged. findRecoverable runs m_search on a task, hands its
 * result back to the GUI thread and fills the two models. recover asks first, then repairs the
 * checked rows one at a time, each attempt posted back to takeAttempt, which starts the next.
 * finishRun or failRun ends a run with showListed. The search and repair functions, the asker and
 * the notifier can be replaced before use.
 */
#include "recoverycontroller.h"

#include <memory>
#include <utility>

#include <QDebug>
#include <QLocale>
#include <QPointer>
#include <QStandardItemModel>
#include <QTimer>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/logcaught.h"
#include "database/guihandoff.h"
#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "monitor/recoverableprojectsearch.h"
#include "projects/projectslogging.h"
#include "ui/dialogs/recoverableprojectsmodel.h"

namespace Vorn {

namespace {

// Example: 3 recoverable and 1 unrecoverable read "Found 3 recoverable projects! 1 damaged project
// has no usable backup and cannot be recovered."; 0 and 0 read only "No recoverable projects were
// found."
QString foundText(qsizetype recoverable, qsizetype unrecoverable)
{
    QString text;
    if (recoverable == 0)
        text = RecoveryController::tr("No recoverable projects were found.");
    else if (recoverable == 1)
        text = RecoveryController::tr("Found 1 recoverable project!");
    else
        text = RecoveryController::tr("Found %1 recoverable projects!").arg(recoverable);
    if (unrecoverable == 1)
        text += QLatin1Char(' ') +
                RecoveryController::tr("1 damaged project has no usable backup and cannot be recovered.");
    else if (unrecoverable > 1)
        text += QLatin1Char(' ') +
                RecoveryController::tr("%1 damaged projects have no usable backup and cannot be recovered.")
                    .arg(unrecoverable);
    return text;
}

QString questionText(int count)
{
    return count == 1 ? RecoveryController::tr("Do you want Orvelle to recover 1 project?")
                      : RecoveryController::tr("Do you want Orvelle to recover %1 projects?").arg(count);
}

QString recoveredText(quint32 count)
{
    return count == 1 ? RecoveryController::tr("Orvelle recovered 1 project!")
                      : RecoveryController::tr("Orvelle recovered %1 projects!").arg(count);
}

QString progressText(quint32 recovered, qsizetype found)
{
    // With 1 found the total is written in, giving "Recovered 1/1 project"; otherwise both numbers
    // are filled in, e.g. "Recovered 3/5 projects".
    return found == 1 ? RecoveryController::tr("Recovered %1/1 project").arg(recovered)
                      : RecoveryController::tr("Recovered %1/%2 projects")
                            .arg(QString::number(recovered), QString::number(found));
}

} // namespace

RecoveryController::RecoveryController(QObject* parent)
    : QObject(parent), m_model(new RecoverableProjectsModel(this)),
      m_unrecoverableModel(new QStandardItemModel(this)), m_search([] { return findDamagedProjects(); }),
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
        // Minimum and maximum both 0 turn the bar into a busy indicator while the count is
        // unknown.
        m_view.barMaximum = 0;
        m_view.barEnabled = true;
        m_view.unrecoverableShown = false;
        // Old rows are dropped at once, so none can be chosen while the search runs.
        m_model->clear();
        m_unrecoverableModel->clear();
        emit viewChanged();

        // The worker only ever holds a weak reference: whether this object still exists is asked
        // on the GUI thread, so the worker never ends up deleting it.
        const QPointer<RecoveryController> self(this);
        // Copied so the task uses the search set now, even if setSearch is called while it runs.
        const Search search = m_search;
        SimpleTask task([self, search] {
            RecoverySearchResult found = search();
            GuiHandOff::post([self, found = std::move(found)] {
                if (self)
                    self->setSearchResult(found);
            });
        });
        task.callback = [](std::shared_ptr<Task>) {
            qCDebug(lcRepair) << "Finished search for recoverable projects";
        };
        task.errorCallback = [self](std::shared_ptr<Task>, const Exception& exception) {
            qCCritical(lcRepair) << "Error occurred while searching for recoverable projects!" << exception;
            showCriticalError(tr("Error occurred while searching for recoverable projects"), exception);
            // Only when the controller still exists is the dialog brought back to a usable state.
            if (self)
                self->searchFailed();
        };
        TaskManager::addTask(task);
    } catch (...) {
        // Reached when setting up or queueing the task throws; the dialog is made usable again.
        reportCaughtException(lcRepair(), tr("Could not find recoverable projects"));
        searchFailed();
    }
}

// The packages that cannot be repaired get a list of their own: in the list of rows to repair,
// a row that can never be repaired would be offered all the same.
void RecoveryController::setSearchResult(const RecoverySearchResult& result)
{
    m_model->setProjects(result.recoverable);
    m_unrecoverableModel->clear();
    for (const RecoverySearchResult::Unrecoverable& package : result.unrecoverable) {
        // Each unrecoverable package shows as "<path> (<reason>)", with the reason again as its
        // tooltip; its flags leave out the check box.
        auto* item = new QStandardItem(tr("%1 (%2)").arg(package.path, package.reason));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
        item->setToolTip(package.reason);
        m_unrecoverableModel->appendRow(item);
    }
    // The recovered count starts over with each new list, so the progress text counts from zero.
    m_recoveredCount = 0;
    m_view.status = foundText(result.recoverable.size(), result.unrecoverable.size());
    m_view.unrecoverableShown = !result.unrecoverable.isEmpty();
    // A bar from 0 to 100, idle until a repair run sets its value.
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
    // Counts unrecovered rows, not checked ones: a list whose rows are all unchecked still enables
    // Recover, and recover then returns at once.
    m_view.recoverEnabled = m_model->unrecoveredCount() > 0;
    m_view.closeEnabled = true;
    m_view.listEnabled = true;
    emit viewChanged();
}

void RecoveryController::recover()
{
    try {
        const int checked = m_model->checkedCount();
        // Nothing checked: no question and no run.
        if (checked == 0)
            return;
        Question question;
        question.text = questionText(checked);
        question.informativeText =
            tr("Orvelle will create missing files to allow the projects to be opened "
               "again. Warning: this modifies the .logicx contents! Backup first to be "
               "safe.") +
            QLatin1Char(' ') +
            tr("A damaged alternative is rolled back to its newest usable automatic backup: its "
               "MetaData.plist and ProjectData are both replaced, so changes saved after that "
               "backup are no longer in the project. The files replaced are kept.");
        // Without an asker nothing is repaired; any answer but Yes ends here.
        if (!m_asker || m_asker(question) != Question::Answer::Yes)
            return;
        repairCheckedRows(checked);
    } catch (...) {
        reportCaughtException(lcRepair(), tr("Could not finish project recovery"));
        showListed();
    }
}

void RecoveryController::repairCheckedRows(int checked)
{
    m_view.findEnabled = false;
    m_view.recoverEnabled = false;
    m_view.closeEnabled = false;
    m_view.listEnabled = false;
    m_view.barMinimum = 0;
    m_view.barMaximum = 100;
    m_view.barValue = 0;
    m_view.barEnabled = true;
    emit viewChanged();

    // Per-run notes are cleared first, since runDetails reports only this run.
    m_keptFolders.clear();
    m_notRepaired.clear();
    m_rolledBack.clear();
    m_newInformation.clear();
    // The run's total for the bar; rows repaired in earlier runs are unchecked and not counted in
    // it.
    m_checkedThisRun = checked;
    m_repairedThisRun = 0;
    m_nextRow = 0;
    repairNextRow();
}

// Hands the next checked row's package to the repair thread, or ends the run.
void RecoveryController::repairNextRow()
{
    // Resumes from m_nextRow, so each call hands on at most one row and returns; takeAttempt sets
    // the next starting row.
    for (; m_nextRow < m_model->rowCount(); ++m_nextRow) {
        if (!m_model->isChecked(m_nextRow))
            continue;
        const qint64 index = m_model->index(m_nextRow).data(Qt::UserRole).toLongLong();
        // The stored index is checked against projects() before use; a row outside it is skipped.
        if (index < 0 || index >= m_model->projects().size())
            continue;
        const QPointer<RecoveryController> self(this);
        // The project, the repair function and the row are copied into the job, so the job reads
        // no member of the controller; only the posted call, guarded by self, reaches it.
        m_repairer.start([self, row = m_nextRow, repair = m_repair, project = m_model->projects().at(index)] {
            Attempt attempt{project, {}, {}, false, {}};
            try {
                attempt.outcome = repair(project);
            } catch (const Exception& exception) {
                qCCritical(lcRepair) << "Error occurred during project recovery!" << exception;
                // The program's own exceptions only mark this package as not repaired; the run
                // goes on with the next row.
                attempt.failure = exception.message();
                attempt.failed = true;
            } catch (...) {
                // Any other exception is carried back whole and ends the run in takeAttempt.
                attempt.error = std::current_exception();
            }
            GuiHandOff::post([self, row, attempt = std::move(attempt)] {
                if (self)
                    self->takeAttempt(row, attempt);
            });
        });
        return;
    }
    // The closing message waits in a loop of its own: not inside the hand-off that ended the run.
    QTimer::singleShot(0, this, &RecoveryController::finishRun);
}

void RecoveryController::takeAttempt(int row, const Attempt& attempt)
{
    if (attempt.error) {
        // Deferred like finishRun, so the error report does not run inside the hand-off. No
        // further row is started, and the rows after this one stay checked.
        QTimer::singleShot(0, this, [this, error = attempt.error] { failRun(error); });
        return;
    }
    if (noteAttempt(attempt)) {
        ++m_recoveredCount;
        ++m_repairedThisRun;
        // Example: 2 of 3 checked rows done gives 0.667, so the bar shows 66.
        const float share = static_cast<float>(m_repairedThisRun) / static_cast<float>(m_checkedThisRun);
        m_view.barValue = static_cast<int>(share * 100.0F);
        // Counts every repair since the last search against every package found, e.g. 2 earlier
        // plus 1 now, of 5, reads "Recovered 3/5 projects".
        m_view.status = progressText(m_recoveredCount, m_model->projects().size());
        m_model->markRecovered(row);
        emit viewChanged();
    }
    // Advanced whether or not the attempt repaired its package, so a failed row stays checked and
    // the run goes on.
    m_nextRow = row + 1;
    repairNextRow();
}

void RecoveryController::finishRun()
{
    if (m_notifier)
        m_notifier(recoveredText(m_recoveredCount), runDetails());
    showListed();
}

// Something other than the program's own exceptions ended the run. The row that failed is still
// checked: the user must be able to uncheck it or search again.
void RecoveryController::failRun(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (...) {
        reportCaughtException(lcRepair(), tr("Could not finish project recovery"));
    }
    showListed();
}

// What the run did to each package, what it could not do, and where the replaced files are.
QString RecoveryController::runDetails() const
{
    QStringList details;
    if (!m_rolledBack.isEmpty())
        details << tr("Rolled back to an automatic backup: MetaData.plist and ProjectData were both "
                      "replaced by the backup's, so changes saved after that backup are no longer in "
                      "the project:\n%1")
                       .arg(m_rolledBack.join('\n'));
    if (!m_newInformation.isEmpty())
        details << tr("Given a new ProjectInformation.plist:\n%1").arg(m_newInformation.join('\n'));
    if (!m_notRepaired.isEmpty())
        details << tr("Not repaired:\n%1").arg(m_notRepaired.join('\n'));
    if (!m_keptFolders.isEmpty())
        details << tr("The files the repair replaced are kept in:\n%1").arg(m_keptFolders.join('\n'));
    // Sections are kept apart by a blank line; with nothing noted the result is empty.
    return details.join(QStringLiteral("\n\n"));
}

// A repair whose files were replaced, whether or not the package reads afterwards.
void RecoveryController::noteRollBack(const RecoverableProject& project)
{
    const QLocale locale;
    for (const RecoverableProject::Restore& restore : project.restores) {
        // An invalid date is written as "unknown date" rather than left blank.
        const QString saved = restore.saved.isValid() ? locale.toString(restore.saved, QLocale::ShortFormat)
                                                      : tr("unknown date");
        m_rolledBack << tr("%1, alternative %2: backup %3 of %4")
                            .arg(project.getPath(), restore.alternative, restore.backup, saved);
    }
    // A package whose information file was unreadable is listed under the new
    // ProjectInformation.plist heading, naming its alternative.
    if (!project.informationReadable)
        m_newInformation << tr("%1 (alternative %2 made active)").arg(project.getPath(), project.alternative);
}

// True when the attempt repaired its package; notes what it did either way.
bool RecoveryController::noteAttempt(const Attempt& attempt)
{
    const RecoverableProject& project = attempt.project;
    if (attempt.failed) {
        m_notRepaired.append(tr("%1: %2").arg(project.getPath(), attempt.failure));
        return false;
    }
    const RecoverableProject::Outcome& outcome = attempt.outcome;
    // Files replaced by a repair that did not make the package readable are kept all the same.
    if (!outcome.keptFolder.isEmpty())
        m_keptFolders.append(outcome.keptFolder);
    // A package still unreadable after the repair had its files replaced all the same, so its
    // restores are listed too.
    if (outcome || outcome.result == RecoverableProject::Outcome::Result::STILL_UNREADABLE)
        noteRollBack(project);
    if (outcome)
        return true;
    // A failed outcome without a reason is left out of the not-repaired list.
    if (!outcome.reason.isEmpty())
        m_notRepaired.append(tr("%1: %2").arg(project.getPath(), outcome.reason));
    return false;
}

} // namespace Vorn
