/*
 * Loads the selected project's details for the details pane, saves the user's edits to the main
 * database and hands the project package to the desktop helpers. selectProject() forgets the
 * previous project, bumps m_request and starts a load. Each answer carries the request number it
 * was started with, so only answers to the latest selection are taken. Edits go to TaskManager as
 * queued tasks and are counted per kind in m_pending, so that a run of failures of one kind alerts
 * once. Open and reveal requests made while a first load runs wait in m_pendingLaunch until the
 * details arrive, and every callback holds a QPointer so it does nothing once the controller has
 * gone.
 */
#include "projectdetailscontroller.h"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/logcaught.h"
#include "database/multistatementtask.h"
#include "database/querytask.h"
#include "database/taskmanager.h"
#include "monitor/preferencestore.h"
#include "platform/launcher.h"
#include "ui/dialogs/messageboxasker.h"
#include "ui/mainwindow/projectdetailsloader.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

namespace {

// Translates in the MainWindow context, the same context the QT_TRANSLATE_NOOP marks below use, so
// the marked titles are found when shown.
QString trWindow(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// What a failed edit logs and shows: the log headline stays untranslated, and the alert title is
// only marked here and translated when the alert is shown.
struct EditTexts
{
    const char* logHeadline;
    // Empty: the exception follows on the headline's line.
    bool exceptionOnOwnLine;
    const char* alertTitle;
};

// Every listed kind returns from its case, and only NOTES appends the exception to the headline. A
// value matching no case falls through to the generic texts at the end.
EditTexts editTexts(ProjectEdit kind)
{
    switch (kind) {
    case ProjectEdit::DELETE_RECORD:
        return {"Could not delete project record for project_id: ", true,
                QT_TRANSLATE_NOOP("MainWindow", "Could not delete project record")};
    case ProjectEdit::IGNORE:
        return {"Could not update project's ignored field. ", true,
                QT_TRANSLATE_NOOP("MainWindow", "Could not save ignored state")};
    case ProjectEdit::STAR_RATING:
        return {"Error updating project star rating!", true,
                QT_TRANSLATE_NOOP("MainWindow", "Could not save star rating")};
    case ProjectEdit::NOTES:
        return {"Could not update notes: ", false, QT_TRANSLATE_NOOP("MainWindow", "Could not save notes")};
    case ProjectEdit::PROGRESS:
        return {"Error updating project progress!", true,
                QT_TRANSLATE_NOOP("MainWindow", "Could not update progress bar")};
    case ProjectEdit::ARRANGEMENT_STATUS:
        return {"Error updating project arrangement status!", true,
                QT_TRANSLATE_NOOP("MainWindow", "Could not save arrangement status")};
    case ProjectEdit::LYRICS_STATUS:
        return {"Error updating project lyrics status!", true,
                QT_TRANSLATE_NOOP("MainWindow", "Could not save lyrics status")};
    case ProjectEdit::RECORDING_STATUS:
        return {"Error updating project recording status!", true,
                QT_TRANSLATE_NOOP("MainWindow", "Could not save recording status")};
    case ProjectEdit::MIX_MASTER_STATUS:
        return {"Error updating project mix/master status!", true,
                QT_TRANSLATE_NOOP("MainWindow", "Could not save mix/master status")};
    }
    return {"Could not save an edit", true, QT_TRANSLATE_NOOP("MainWindow", "Could not save")};
}

// Field-by-field equality: detailsArrived drops a refresh that equals what is shown, so no
// detailsRefreshed is emitted for it.
bool sameDetails(const ProjectDetailsSnapshot& a, const ProjectDetailsSnapshot& b)
{
    return a.projectId == b.projectId && a.found == b.found && a.path == b.path && a.name == b.name &&
           a.detailsLine == b.detailsLine && a.hasAra == b.hasAra && a.ignored == b.ignored &&
           a.starRating == b.starRating && a.progressPercent == b.progressPercent &&
           a.statusIds == b.statusIds && a.notes == b.notes && a.genreId == b.genreId &&
           a.collectionIds == b.collectionIds && a.tagIds == b.tagIds && a.preview == b.preview;
}

// statusNotFound indexes its four log lines by a kind's offset from ARRANGEMENT_STATUS, so it
// checks the kind with this first.
bool isStatusEdit(ProjectEdit kind)
{
    return kind == ProjectEdit::ARRANGEMENT_STATUS || kind == ProjectEdit::LYRICS_STATUS ||
           kind == ProjectEdit::RECORDING_STATUS || kind == ProjectEdit::MIX_MASTER_STATUS;
}

} // namespace

// Without a loader the controller makes a default ProjectDetailsLoader. A null launcher makes
// launchPackage return at once. Questions go to a message box until setAsker replaces it.
ProjectDetailsController::ProjectDetailsController(std::shared_ptr<Launcher> launcher,
                                                   std::shared_ptr<ProjectDetailsLoader> loader,
                                                   QObject* parent)
    : QObject(parent), m_launcher(std::move(launcher)),
      m_loader(loader ? std::move(loader) : std::make_shared<ProjectDetailsLoader>()),
      m_asker(&askWithMessageBox)
{
    // Lets ProjectDetailsSnapshot travel through queued signal connections.
    qRegisterMetaType<ProjectDetailsSnapshot>();
}

ProjectDetailsController::~ProjectDetailsController() = default;

bool ProjectDetailsController::isOpenablePackage(const QString& path)
{
    const QFileInfo package(path);
    // The path must be absolute, end in ".logicx" and be an existing directory: "/a/Song.logicx"
    // passes only if that folder exists, while a relative "Song.logicx" or a plain file never
    // does.
    return package.isAbsolute() && path.endsWith(QLatin1String(".logicx")) && package.isDir();
}

void ProjectDetailsController::selectProject(qint64 projectId)
{
    // Nothing of the previous project may be acted on while this one loads.
    m_selectedProjectId = projectId;
    m_selectedProjectPath.clear();
    m_selectedProjectIgnored = false;
    m_selectedProjectHasAra = false;
    m_shown = ProjectDetailsSnapshot();
    m_pendingLaunch.reset();
    // Any answer still on its way for an earlier selection now carries an older number, so
    // detailsArrived and detailsFailed ignore it.
    ++m_request;
    // Ids below 1 mean no project: the pane is cleared and nothing is loaded.
    if (projectId < 1) {
        m_loading = false;
        emit paneCleared();
        return;
    }
    // m_loading marks a first load rather than a refresh; detailsArrived then emits detailsLoaded
    // and runs a waiting launch.
    m_loading = true;
    emit loadingStarted(projectId);
    load(projectId);
}

void ProjectDetailsController::refresh()
{
    // A refresh keeps the current request number and m_loading, so it does not cancel a first load
    // still running. With nothing selected it does nothing.
    if (m_selectedProjectId > 0)
        load(m_selectedProjectId);
}

void ProjectDetailsController::load(qint64 projectId)
{
    // The request number is captured at call time and handed back by both callbacks, so stale
    // answers can be told apart.
    const quint64 request = m_request;
    QPointer<ProjectDetailsController> self(this);
    m_loader->load(
        projectId,
        [self, request](const ProjectDetailsSnapshot& details) {
            if (self)
                self->detailsArrived(request, details);
        },
        [self, request, projectId](const QString& error) {
            // The failure is logged even when the controller has already gone.
            qCCritical(lcUi).noquote() << QStringLiteral("Could not load project details for project_id:%1")
                                              .arg(QString::number(projectId));
            qCCritical(lcUi).noquote() << error;
            if (self)
                self->detailsFailed(request, projectId, error);
        });
}

bool ProjectDetailsController::hasPendingEdit(ProjectEdit kind) const
{
    const auto found = m_pending.find(kind);
    // True while at least one edit of this kind has been queued and not yet answered.
    return found != m_pending.end() && found->second.inFlight > 0;
}

void ProjectDetailsController::detailsArrived(quint64 request, const ProjectDetailsSnapshot& details)
{
    // Drops answers to an older request, and any answer for a project other than the one selected
    // now.
    if (request != m_request || details.projectId != m_selectedProjectId)
        return;
    if (!details.found) {
        qCDebug(lcUi) << "No project record with ID:" << details.projectId;
        // A missing record leaves the pane as it is, and a launch asked for during the load is
        // dropped because there is no package path to hand over.
        if (m_pendingLaunch)
            qCWarning(lcUi) << "Not opening project" << details.projectId << ": its record is gone";
        m_pendingLaunch.reset();
        return;
    }
    // Not loading means this answer refreshes the shown project; one identical to m_shown changes
    // nothing and is dropped.
    const bool refreshed = !m_loading;
    if (refreshed && sameDetails(details, m_shown))
        return;
    if (!refreshed)
        qCDebug(lcUi) << "Selected project with ID: " << details.projectId;
    m_selectedProjectPath = details.path;
    m_selectedProjectIgnored = details.ignored;
    m_selectedProjectHasAra = details.hasAra;
    m_loading = false;
    m_shown = details;
    if (refreshed) {
        emit detailsRefreshed(details);
        return;
    }
    emit detailsLoaded(details);
    // The waiting launch is taken out before it runs, and m_loading is already false, so launch()
    // runs it now instead of queueing it again.
    if (const std::optional<Launch> launchNow = std::exchange(m_pendingLaunch, std::nullopt))
        launch(*launchNow);
}

void ProjectDetailsController::detailsFailed(quint64 request, qint64 projectId, const QString&)
{
    // An answer to an older selection leaves the current one alone; a failed refresh keeps what
    // the pane shows.
    if (request != m_request || projectId != m_selectedProjectId || !m_loading)
        return;
    // Forgets the selection, so refresh() and the launches do nothing until another project is
    // selected.
    m_selectedProjectId = -1;
    m_loading = false;
    m_pendingLaunch.reset();
    emit paneCleared();
}

void ProjectDetailsController::saveStarRating(qint64 projectId, int stars)
{
    // Each save ignores ids below 1 and gets its SQL from ProjectEditStatements.
    if (projectId > 0)
        queueEdit(ProjectEdit::STAR_RATING, projectId, ProjectEditStatements::starRating(projectId, stars));
}

void ProjectDetailsController::saveProgress(qint64 projectId, int percent, bool completed)
{
    if (projectId > 0)
        queueEdit(ProjectEdit::PROGRESS, projectId,
                  ProjectEditStatements::progress(projectId, percent, completed));
}

void ProjectDetailsController::saveStatus(qint64 projectId, ProjectEdit kind, qint64 statusId)
{
    // Kinds other than the four status kinds are ignored, so the statement builder only ever gets
    // a status kind.
    if (projectId > 0 && isStatusEdit(kind))
        queueEdit(kind, projectId, ProjectEditStatements::status(kind, statusId, projectId));
}

void ProjectDetailsController::statusNotFound(qint64 projectId, ProjectEdit kind)
{
    if (!isStatusEdit(kind))
        return;
    const char* const missingIdLines[] = {
        "Could not retreive primary key for selected arrangement status!",
        "Could not retreive primary key for selected lyrics status! Type conversion failed...",
        "Could not retreive primary key for selected recording status! Type conversion failed...",
        "Could not retreive primary key for selected mix/master status! Type conversion failed..."};
    // The log line is picked by the kind's offset from ARRANGEMENT_STATUS; isStatusEdit above
    // keeps that offset between 0 and 3.
    qCCritical(lcUi) << missingIdLines[int(kind) - int(ProjectEdit::ARRANGEMENT_STATUS)];
    showCriticalError(trWindow(editTexts(kind).alertTitle),
                      Exception(trWindow("The chosen label is no longer stored. Pick another one.")));
    // Reported like a failed save, even though nothing reached the database.
    emit editFailed(kind, projectId);
}

void ProjectDetailsController::saveNotes(qint64 projectId, const QString& notes)
{
    if (projectId > 0)
        queueEdit(ProjectEdit::NOTES, projectId, ProjectEditStatements::notes(projectId, notes));
}

void ProjectDetailsController::saveIgnored(qint64 projectId, bool ignored)
{
    if (projectId > 0)
        queueEdit(ProjectEdit::IGNORE, projectId, ProjectEditStatements::ignored(projectId, ignored));
}

void ProjectDetailsController::deleteRecord(qint64 projectId)
{
    if (projectId > 0)
        queueDelete(projectId);
}

// Edits run behind queued work, in the order the user made them.
void ProjectDetailsController::queueEdit(ProjectEdit kind, qint64 projectId, const QString& sql)
{
    QPointer<ProjectDetailsController> self(this);
    QueryTask task(sql, TaskManager::instance().mainDb, true);
    task.callback = [self, kind, projectId](std::shared_ptr<Task>) {
        if (self)
            self->editSucceeded(kind, projectId);
    };
    task.sqlErrorCallback = [self, kind, projectId](std::shared_ptr<Task>, const DbException& exception) {
        if (self)
            self->editFailedWith(kind, projectId, exception);
    };
    // Counted before the task is added, so hasPendingEdit is already true when this returns; each
    // answer counts it down again.
    ++m_pending[kind].inFlight;
    TaskManager::addTask(task);
}

void ProjectDetailsController::queueDelete(qint64 projectId)
{
    QPointer<ProjectDetailsController> self(this);
    // Deleting a record takes several statements, so they run as one MultistatementTask.
    MultistatementTask task(ProjectEditStatements::deleteRecord(projectId), TaskManager::instance().mainDb);
    // A record never loses its filings without going itself.
    task.allOrNothing = true;
    task.callback = [self, projectId](std::shared_ptr<Task>) {
        if (self)
            self->editSucceeded(ProjectEdit::DELETE_RECORD, projectId);
    };
    task.sqlErrorCallback = [self, projectId](std::shared_ptr<Task>, const DbException& exception) {
        if (self)
            self->editFailedWith(ProjectEdit::DELETE_RECORD, projectId, exception);
    };
    ++m_pending[ProjectEdit::DELETE_RECORD].inFlight;
    TaskManager::addTask(task);
}

void ProjectDetailsController::editSucceeded(ProjectEdit kind, qint64 projectId)
{
    Pending& pending = m_pending[kind];
    // Once the last outstanding edit of a kind is answered, its entry goes back to a default
    // Pending.
    if (--pending.inFlight <= 0)
        pending = Pending();
    if (kind == ProjectEdit::DELETE_RECORD)
        qCDebug(lcUi).noquote() << QStringLiteral("Deleted record for project_id: %1").arg(projectId);
    emit editSaved(kind, projectId);
}

void ProjectDetailsController::editFailedWith(ProjectEdit kind, qint64 projectId,
                                              const DbException& exception)
{
    const EditTexts texts = editTexts(kind);
    QString headline = QString::fromUtf8(texts.logHeadline);
    // Only the delete headline names the project, as in "Could not delete project record for
    // project_id: 42".
    if (kind == ProjectEdit::DELETE_RECORD)
        headline += QString::number(projectId);
    if (texts.exceptionOnOwnLine) {
        qCCritical(lcUi).noquote() << headline;
        qCCritical(lcUi) << exception;
    } else {
        qCCritical(lcUi).noquote() << headline + describe(exception);
    }

    Pending& pending = m_pending[kind];
    // After one failure sets alerted, later failures of the same kind only log and emit until
    // inFlight reaches zero and the entry is reset. Three failing star-rating saves queued
    // together therefore give at most one alert, three log entries and three editFailed signals.
    const bool tell = !pending.alerted;
    pending.alerted = true;
    if (--pending.inFlight <= 0)
        pending = Pending();
    if (tell)
        showCriticalError(trWindow(texts.alertTitle), exception);
    emit editFailed(kind, projectId);
}

void ProjectDetailsController::openSelectedProject()
{
    launch(Launch::OPEN);
}

void ProjectDetailsController::showSelectedInFileManager()
{
    launch(Launch::SHOW_IN_FOLDER);
}

void ProjectDetailsController::showSelectedPackageContents()
{
    launch(Launch::SHOW_CONTENTS);
}

void ProjectDetailsController::setAsker(Asker asker)
{
    m_asker = std::move(asker);
}

void ProjectDetailsController::launch(Launch action)
{
    // Asked for right after a click: the package is known once its details are in.
    if (m_loading && m_selectedProjectId > 0) {
        m_pendingLaunch = action;
        return;
    }
    // These headlines go to the log only; failures that a helper reports later go through
    // launchEnded instead.
    const char* headline = action == Launch::OPEN             ? "Open project failed."
                           : action == Launch::SHOW_IN_FOLDER ? "Show in file manager failed."
                                                              : "Show package contents failed.";
    // Anything thrown while handing the package over is logged and not passed on to the caller.
    try {
        launchPackage(action);
    } catch (...) {
        logCaughtException(lcUi(), headline);
    }
}

const char* ProjectDetailsController::failedTitle(Launch action)
{
    // Returns an untranslated title that is only marked for translation; callers pass it through
    // trWindow.
    return action == Launch::OPEN ? QT_TRANSLATE_NOOP("MainWindow", "Could not open selected project")
           : action == Launch::SHOW_IN_FOLDER
               ? QT_TRANSLATE_NOOP("MainWindow", "Could not show in the file manager")
               : QT_TRANSLATE_NOOP("MainWindow", "Could not show package contents");
}

void ProjectDetailsController::launchPackage(Launch action)
{
    // Nothing happens while no project details are loaded, or when there is no launcher.
    if (m_selectedProjectPath.isEmpty() || !m_launcher)
        return;
    const QString path = m_selectedProjectPath;
    // OPEN has its own title for a missing package, while the other actions use failedTitle.
    const char* missingTitle =
        action == Launch::OPEN ? "Could not open selected project!" : failedTitle(action);
    // Checked first, so the desktop never gets a path that is not an existing .logicx directory.
    if (!isOpenablePackage(path)) {
        qCWarning(lcUi) << "Not handing to the desktop what is no project package:" << path;
        showWarningError(trWindow(missingTitle), Exception(trWindow("Project wasn't found")));
        return;
    }
    if (action == Launch::OPEN) {
        // The preference is only logged; the project opens the same way either way.
        if (PreferenceStore::openAraProjectsAsIntel() && m_selectedProjectHasAra)
            qCInfo(lcUi)
                << "launchARAInRosetta is set; the project opens natively, as there is no x86_64 choice here";
        m_launcher->open(path, launchDone(action, path));
    } else if (action == Launch::SHOW_IN_FOLDER) {
        m_launcher->reveal(path, launchDone(action, path));
    } else {
        // The package contents are shown by revealing the package's Alternatives subfolder.
        m_launcher->reveal(path + QStringLiteral("/Alternatives/"), launchDone(action, path));
    }
}

// The helpers run on their own; their answer may come after the controller has gone.
Launcher::Done ProjectDetailsController::launchDone(Launch action, const QString& package)
{
    QPointer<ProjectDetailsController> self(this);
    return [self, action, package](const Launcher::Result& result) {
        if (self)
            self->launchEnded(action, package, result);
    };
}

void ProjectDetailsController::launchEnded(Launch action, const QString& package,
                                           const Launcher::Result& result)
{
    using Outcome = Launcher::Outcome;
    // A TAKEN outcome is not reported.
    if (result.outcome == Outcome::TAKEN)
        return;
    // When opening finds no handler, the user is offered the file manager. For the reveal actions,
    // NO_HANDLER shows the file-manager message instead.
    if (result.outcome == Outcome::NO_HANDLER && action == Launch::OPEN) {
        offerFileManager(package);
        return;
    }
    const QString message = result.outcome == Outcome::NO_HANDLER
                                ? trWindow("No file manager on this system can show it.")
                                : trWindow("Error code: %1").arg(QString::number(result.status));
    showWarningError(trWindow(failedTitle(action)), Exception(message));
}

// No application here opens a Logic Pro project (it is a Mac program): the package can still be
// shown in the file manager.
void ProjectDetailsController::offerFileManager(const QString& package)
{
    qCInfo(lcUi).noquote() << QStringLiteral("No application on this system opens %1").arg(package);
    Question question;
    question.text = trWindow("No application on this system opens this project.");
    question.informativeText = trWindow("Do you want to show it in the file manager instead?");
    question.yesText = trWindow("Show in File Manager");
    question.noText = trWindow("Cancel");
    // With no asker, or any answer but Yes, nothing more happens. After a Yes, the reveal's result
    // comes back through launchEnded as SHOW_IN_FOLDER.
    if (!m_asker || m_asker(question) != Question::Answer::Yes)
        return;
    m_launcher->reveal(package, launchDone(Launch::SHOW_IN_FOLDER, package));
}

} // namespace Vorn
