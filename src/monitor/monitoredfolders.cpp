/*
 * Keeps the list of monitored root folders in step with root_project_search_paths, for the
 * preferences page and the set-up wizard. Each change is a chain of queued tasks. Adding runs a
 * duplicate check whose no-result callback chains the insert. Removing in the preferences first
 * counts the records inside the folder, asks whether to delete them, then chains the path delete
 * and, if asked, the record deletes. Callbacks hold the object through a QPointer and a copied
 * kind, so a chain that outlives its list still ends, restarting the monitor itself in the
 * preferences. Every completed change reloads the list and emits changed().
 */
#include "monitoredfolders.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include <QDebug>
#include <QPointer>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/logcaught.h"
#include "database/multistatementtask.h"
#include "database/querytask.h"
#include "database/rowstask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/monitorlogging.h"
#include "monitor/projectmonitor.h"

namespace Vorn {

namespace {

// The records inside `folder`: an exact, case-sensitive prefix test on the folder and its "/".
// LIKE would match other cases of ASCII letters, which are other folders on this system.
QString insideFolderCondition(const QString& folder)
{
    // The folder plus "/" is escaped once and used twice. For "/M/Rock" the test is
    // substr(filepath, 1, length('/M/Rock/')) = '/M/Rock/': "/M/Rock/a/" matches, and
    // "/M/Rockabilly/" does not.
    return QStringLiteral("substr(filepath, 1, length('%1')) = '%1'").arg(escape(folder + QLatin1Char('/')));
}

} // namespace

// The removal and insert callbacks call this when the preferences list is already gone, in place
// of the close flag its dialog would have read.
void restartProjectMonitor()
{
    ProjectMonitor::instance().requestUpdateWatchedDirs();
    ProjectMonitor::restart();
}

// Either callable may be empty: add() then treats it as a cancel, and confirmRemoval() takes the
// answer No.
MonitoredFolders::MonitoredFolders(Kind kind, Asker asker, FolderPicker picker, QObject* parent)
    : QObject(parent), m_kind(kind), m_asker(std::move(asker)), m_picker(std::move(picker))
{}

void MonitoredFolders::setAsker(Asker asker)
{
    // queueCount copies the asker when it queues, so a count already queued keeps the previous
    // one.
    m_asker = std::move(asker);
}

void MonitoredFolders::setFolderPicker(FolderPicker picker)
{
    m_picker = std::move(picker);
}

QString MonitoredFolders::countRecordsStatement(const QString& folder)
{
    // COUNT yields one row even when nothing matches, so queueCount reads a count of 0 rather than
    // no row.
    return QStringLiteral("SELECT COUNT(filepath) FROM projects WHERE %1").arg(insideFolderCondition(folder));
}

QStringList MonitoredFolders::deleteRecordsStatements(const QString& folder)
{
    const QString inside = insideFolderCondition(folder);
    const QString projectIds = QStringLiteral("SELECT project_id FROM projects WHERE %1").arg(inside);
    // The map rows go first because their subquery selects ids from projects; deleting the
    // projects first would leave that subquery empty and the map rows in place.
    return {
        QStringLiteral("DELETE FROM project_tag_map WHERE project_id IN (%1)").arg(projectIds),
        QStringLiteral("DELETE FROM collections_projects_map WHERE project_id IN (%1)").arg(projectIds),
        QStringLiteral("DELETE FROM projects WHERE %1").arg(inside),
    };
}

// ---- Loading ----------------------------------------------------------------------------------

void MonitoredFolders::load()
{
    try {
        // The counter rises before the task is queued, and each callback keeps its own value. With
        // loads 1 and 2 queued, load 1's rows are dropped whenever they arrive, because
        // m_loadGeneration is then 2.
        const quint64 generation = ++m_loadGeneration;
        emit loadStarted();
        RowsTask task(QStringLiteral("SELECT * FROM root_project_search_paths;"),
                      TaskManager::instance().rootPathsDb);
        QPointer<MonitoredFolders> self(this);
        // Copied so that the error callback can choose its message after the object is gone.
        const Kind kind = m_kind;
        task.rowsCallback = [self, generation](std::shared_ptr<Task>, const RowsTask::Rows& rows) {
            // An older load that finishes late must not replace a newer list.
            if (!self || generation != self->m_loadGeneration)
                return;
            QStringList folders;
            for (const QVariantList& row : rows)
                folders.append(row.value(0).toString());
            // Replaced whole, so folders() never mixes two loads.
            self->m_folders = folders;
            emit self->loaded(folders);
        };
        // The error is shown even when the object is gone; only loadFailed() needs it.
        task.errorCallback = [self, kind](std::shared_ptr<Task>, const Exception& exception) {
            qCCritical(lcMonitor) << "Could not load root search paths for settings...";
            qCCritical(lcMonitor) << exception;
            showCriticalError(kind == Kind::Wizard ? tr("Could not load project folders to monitor")
                                                   : tr("Could not load monitored folders!"),
                              exception);
            if (self)
                emit self->loadFailed();
        };
        // The wizard's list may be the first statement after start-up: behind the database's
        // creation, which comes from the back of the queue, it never meets a missing table.
        TaskManager::addTask(task, kind != Kind::Wizard);
    } catch (...) {
        // Only the wizard absorbs a failure to queue the load, logging it; the preferences rethrow
        // it to their caller.
        if (m_kind != Kind::Wizard)
            throw;
        logCaughtException(lcMonitor(), "Wizard: Failed to load root paths");
    }
}

// ---- Adding -----------------------------------------------------------------------------------

void MonitoredFolders::add()
{
    // Chosen before the try block so that the catch handler can use it.
    const QString headline = m_kind == Kind::Wizard ? tr("Wizard: Could not add folder for monitoring")
                                                    : tr("Could not add folder");
    try {
        // A missing picker is treated like a cancelled choice.
        const QString folder = m_picker ? m_picker() : QString();
        if (folder.isEmpty())
            return;
        // Only exactly "/" is refused here; any other folder goes on to the duplicate check.
        if (folder == QLatin1String("/")) {
            showWarningError(tr("Root monitoring is not allowed."),
                             Exception(tr("Please choose a folder that contains your project files.")));
            return;
        }
        queueDuplicateCheck(folder);
    } catch (...) {
        reportCaughtException(lcMonitor(), headline);
    }
}

void MonitoredFolders::queueDuplicateCheck(const QString& folder)
{
    // The match is on the text as the picker returned it.
    QueryTask check(QStringLiteral("SELECT * FROM root_project_search_paths WHERE root_search_path='%1'")
                        .arg(escape(folder)),
                    TaskManager::instance().rootPathsDb, true);
    // A row found means the folder is already listed: it is only logged, and nothing is inserted.
    check.queryCallback = [folder](std::shared_ptr<Task>, int, QSqlQuery*) {
        qCWarning(lcMonitor).noquote()
            << QStringLiteral("Root search path '%1 is already being monitored.").arg(folder);
    };
    QPointer<MonitoredFolders> self(this);
    const Kind kind = m_kind;
    // No row: the insert is chained with addNextTask on the running check, so it runs next instead
    // of behind other queued work.
    check.noResultsCallback = [self, kind, folder](std::shared_ptr<Task> task) {
        QueryTask insert(
            QStringLiteral("INSERT INTO root_project_search_paths VALUES ('%1')").arg(escape(folder)),
            TaskManager::instance().rootPathsDb, true);
        insert.onInsertCallback = [self, kind, folder](std::shared_ptr<Task>, long long) {
            qCInfo(lcMonitor).noquote() << QStringLiteral("New root search path added: %1").arg(folder);
            // With the list gone, a preferences add restarts the monitor at once, while a wizard
            // add ends here.
            if (!self) {
                if (kind == Kind::Preferences)
                    restartProjectMonitor();
                return;
            }
            self->load();
            if (kind == Kind::Preferences) {
                // The preferences leave both the restart and a search to the dialog's close. An
                // added folder needs a search, whereas a removal (finishChange) sets only the
                // restart flag.
                self->m_restartMonitorOnClose = true;
                self->m_searchOnClose = true;
            }
            emit self->changed();
        };
        // A failed insert shows an error, and the list is not reloaded.
        insert.sqlErrorCallback = [folder](std::shared_ptr<Task>, const DbException& exception) {
            qCCritical(lcMonitor).noquote()
                << QStringLiteral("Could not insert new root search path: %1").arg(folder);
            qCCritical(lcMonitor) << exception;
            showCriticalError(tr("Could not add new folder to watch"), exception);
        };
        task->addNextTask(insert);
    };
    // A failed check is only logged: no insert follows and no dialog is shown.
    check.sqlErrorCallback = [folder](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor).noquote() << QStringLiteral("Could not add root search path: %1").arg(folder);
        qCCritical(lcMonitor) << exception;
    };
    TaskManager::addTask(check);
}

// ---- Removing ---------------------------------------------------------------------------------

void MonitoredFolders::remove(const QString& folder)
{
    try {
        if (folder.isEmpty())
            return;
        // Remove stays disabled for the whole removal. It is enabled again on a declined
        // confirmation, a failed count or delete, or by finishChange.
        if (m_kind == Kind::Preferences)
            emit removeEnabled(false);
        if (!confirmRemoval(folder)) {
            if (m_kind == Kind::Preferences)
                emit removeEnabled(true);
            return;
        }
        // The preferences count the records first. The wizard never deletes records and removes
        // only the path, queued at the back.
        if (m_kind == Kind::Preferences) {
            queueCount(folder);
            return;
        }
        emit listDisabled();
        queueFolderDelete(this, m_kind, folder, false, nullptr);
    } catch (...) {
        reportCaughtException(lcMonitor(), tr("Could not remove folder"));
    }
}

bool MonitoredFolders::confirmRemoval(const QString& folder)
{
    Question question;
    if (m_kind == Kind::Preferences) {
        question.text = tr("Do you want Orvelle to stop monitoring projects in %1?").arg(folder);
        question.informativeText =
            tr("New projects in this folder won't be added automatically! It's recommended to "
               "export a backup first.");
    } else {
        question.text = tr("Do you want Orvelle to stop looking for projects in %1?").arg(folder);
        question.informativeText =
            tr("Orvelle will keep any projects that have been found so far. New projects in "
               "this folder won't be added automatically!");
    }
    // With no asker the answer is No, so nothing is removed.
    const Question::Answer answer = m_asker ? m_asker(question) : Question::Answer::No;
    // The wizard needs an explicit Yes; the preferences go on with any answer other than No.
    if (m_kind == Kind::Wizard)
        return answer == Question::Answer::Yes;
    return answer != Question::Answer::No;
}

void MonitoredFolders::queueCount(const QString& folder)
{
    RowsTask count(countRecordsStatement(folder), TaskManager::instance().mainDb);
    QPointer<MonitoredFolders> self(this);
    // Copied so that the records question can still be asked after the object is gone.
    Asker asker = m_asker;
    count.rowsCallback = [self, asker, folder](std::shared_ptr<Task> task, const RowsTask::Rows& rows) {
        // No row counts as zero records.
        const long long records = rows.isEmpty() ? 0 : rows.first().value(0).toLongLong();
        bool deleteRecords = false;
        // With zero records nothing is asked, and only the path is removed.
        if (records > 0) {
            Question question;
            question.text =
                tr("Do you want to delete %1 project record(s) in %2?").arg(QString::number(records), folder);
            question.informativeText =
                tr("The actual project files are not changed. Only the project records in Orvelle are "
                   "removed. All "
                   "of Orvelle's progress and details for the projects in this folder will be lost!");
            // Only an explicit Yes deletes the records; a missing asker keeps them.
            deleteRecords = asker && asker(question) == Question::Answer::Yes;
        }
        if (self)
            emit self->listDisabled();
        // The removal goes on also when the dialog went while the count ran.
        queueFolderDelete(self, Kind::Preferences, folder, deleteRecords, task);
    };
    // A failed count ends the removal with nothing deleted and no dialog; only Remove is enabled
    // again.
    count.errorCallback = [self](std::shared_ptr<Task>, const Exception& exception) {
        qCCritical(lcMonitor) << "Could not get count of projects in monitored path to remove!";
        qCCritical(lcMonitor) << exception;
        if (self)
            emit self->removeEnabled(true);
    };
    TaskManager::addTask(count);
}

// `after` is the task whose callback is running, or null to queue at the back.
void MonitoredFolders::queueFolderDelete(const QPointer<MonitoredFolders>& self, Kind kind,
                                         const QString& folder, bool deleteRecords,
                                         const std::shared_ptr<Task>& after)
{
    QueryTask remove(QStringLiteral("DELETE FROM root_project_search_paths WHERE root_search_path='%1'")
                         .arg(escape(folder)),
                     TaskManager::instance().rootPathsDb, true);
    // With records to delete, the chain goes on to queueRecordsDelete, which finishes the change
    // itself. The wizard reloads without setting the restart flag, and the preferences finish or,
    // with the list gone, restart.
    remove.callback = [self, kind, folder, deleteRecords](std::shared_ptr<Task> task) {
        qCDebug(lcMonitor).noquote() << QStringLiteral("Root search path removed: %1").arg(folder);
        if (deleteRecords) {
            queueRecordsDelete(self, folder, task);
            return;
        }
        if (kind == Kind::Wizard) {
            if (self) {
                self->load();
                emit self->changed();
            }
            return;
        }
        if (!self) {
            restartProjectMonitor();
            return;
        }
        self->finishChange(true);
    };
    // The path row is kept, so Remove is enabled again in the preferences.
    remove.sqlErrorCallback = [self, kind, folder](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor).noquote()
            << QStringLiteral("Could not delete root search path '%1'").arg(folder);
        qCCritical(lcMonitor) << exception;
        showCriticalError(tr("Could not remove folder to watch"), exception);
        if (self && kind == Kind::Preferences)
            emit self->removeEnabled(true);
    };
    // Chained after the count when one ran, so it follows the count's answer directly.
    if (after)
        after->addNextTask(remove);
    else
        TaskManager::addTask(remove);
}

void MonitoredFolders::queueRecordsDelete(const QPointer<MonitoredFolders>& self, const QString& folder,
                                          const std::shared_ptr<Task>& after)
{
    // Runs on mainDb only after the path row in rootPathsDb was deleted, so a failure here leaves
    // the folder unlisted but its records kept.
    MultistatementTask remove(deleteRecordsStatements(folder), TaskManager::instance().mainDb);
    remove.callback =
        [self, folder](std::shared_ptr<Task>) {
            qCInfo(lcMonitor).noquote()
                << QStringLiteral("All project records removed for filepath: %1").arg(folder);
            if (!self) {
                restartProjectMonitor();
                return;
            }
            self->finishChange(true);
        };
    remove.sqlErrorCallback = [self, folder](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcMonitor).noquote()
            << QStringLiteral("Could not delete project records with filepath starting with '%1'")
                   .arg(folder);
        qCCritical(lcMonitor) << exception;
        showCriticalError(tr("Could not delete project records for removed folder!"), exception);
        // No load follows a failure here; only Remove is enabled again.
        if (self)
            emit self->removeEnabled(true);
    };
    // `after` is never null here: this is called only from the path delete's callback.
    after->addNextTask(remove);
}

// Reached only on preferences paths, since the wizard branch returns earlier. It sets the restart
// flag but never the search flag.
void MonitoredFolders::finishChange(bool reenableRemove)
{
    load();
    if (reenableRemove)
        emit removeEnabled(true);
    m_restartMonitorOnClose = true;
    emit changed();
}

} // namespace Vorn
