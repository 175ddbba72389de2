#include "projectdetailscontroller.h"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/exception.h"
#include "database/logcaught.h"
#include "database/multistatementtask.h"
#include "database/querytask.h"
#include "database/taskmanager.h"
#include "platform/launcher.h"
#include "ui/mainwindow/projectdetailsloader.h"

namespace {

QString trWindow(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

struct EditTexts
{
    const char* logHeadline;
    // Empty: the exception follows on the headline's line.
    bool exceptionOnOwnLine;
    const char* alertTitle;
};

EditTexts editTexts(Vorn::ProjectEdit kind)
{
    using Vorn::ProjectEdit;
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

bool sameDetails(const ProjectDetailsSnapshot& a, const ProjectDetailsSnapshot& b)
{
    return a.projectId == b.projectId && a.found == b.found && a.path == b.path && a.name == b.name &&
           a.detailsLine == b.detailsLine && a.hasAra == b.hasAra && a.ignored == b.ignored &&
           a.starRating == b.starRating && a.progressPercent == b.progressPercent &&
           a.statusIds == b.statusIds && a.notes == b.notes && a.genreId == b.genreId &&
           a.collectionIds == b.collectionIds && a.tagIds == b.tagIds && a.preview == b.preview;
}

bool isStatusEdit(Vorn::ProjectEdit kind)
{
    return kind == Vorn::ProjectEdit::ARRANGEMENT_STATUS || kind == Vorn::ProjectEdit::LYRICS_STATUS ||
           kind == Vorn::ProjectEdit::RECORDING_STATUS || kind == Vorn::ProjectEdit::MIX_MASTER_STATUS;
}

} // namespace

ProjectDetailsController::ProjectDetailsController(std::shared_ptr<Vorn::Launcher> launcher,
                                                   std::shared_ptr<ProjectDetailsLoader> loader,
                                                   QObject* parent)
    : QObject(parent), m_launcher(std::move(launcher)),
      m_loader(loader ? std::move(loader) : std::make_shared<ProjectDetailsLoader>())
{
    qRegisterMetaType<ProjectDetailsSnapshot>();
}

ProjectDetailsController::~ProjectDetailsController() = default;

bool ProjectDetailsController::isOpenablePackage(const QString& path)
{
    const QFileInfo package(path);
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
    ++m_request;
    if (projectId < 1) {
        m_loading = false;
        emit paneCleared();
        return;
    }
    m_loading = true;
    emit loadingStarted(projectId);
    load(projectId);
}

void ProjectDetailsController::refresh()
{
    if (m_selectedProjectId > 0)
        load(m_selectedProjectId);
}

void ProjectDetailsController::load(qint64 projectId)
{
    const quint64 request = m_request;
    QPointer<ProjectDetailsController> self(this);
    m_loader->load(
        projectId,
        [self, request](const ProjectDetailsSnapshot& details) {
            if (self)
                self->detailsArrived(request, details);
        },
        [self, request, projectId](const QString& error) {
            qCritical().noquote() << QStringLiteral("Could not load project details for project_id:%1")
                                         .arg(QString::number(projectId));
            qCritical().noquote() << error;
            if (self)
                self->detailsFailed(request, projectId, error);
        });
}

bool ProjectDetailsController::hasPendingEdit(Vorn::ProjectEdit kind) const
{
    const auto found = m_pending.find(kind);
    return found != m_pending.end() && found->second.inFlight > 0;
}

void ProjectDetailsController::detailsArrived(quint64 request, const ProjectDetailsSnapshot& details)
{
    if (request != m_request || details.projectId != m_selectedProjectId)
        return;
    if (!details.found) {
        qDebug() << "No project record with ID:" << details.projectId;
        if (m_pendingLaunch)
            qWarning() << "Not opening project" << details.projectId << ": its record is gone";
        m_pendingLaunch.reset();
        return;
    }
    const bool refreshed = !m_loading;
    if (refreshed && sameDetails(details, m_shown))
        return;
    if (!refreshed)
        qDebug() << "Selected project with ID: " << details.projectId;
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
    if (const std::optional<Launch> launchNow = std::exchange(m_pendingLaunch, std::nullopt))
        launch(*launchNow);
}

void ProjectDetailsController::detailsFailed(quint64 request, qint64 projectId, const QString&)
{
    // An answer to an older selection leaves the current one alone; a failed refresh keeps what
    // the pane shows.
    if (request != m_request || projectId != m_selectedProjectId || !m_loading)
        return;
    m_selectedProjectId = -1;
    m_loading = false;
    m_pendingLaunch.reset();
    emit paneCleared();
}

void ProjectDetailsController::saveStarRating(qint64 projectId, int stars)
{
    if (projectId > 0)
        queueEdit(Vorn::ProjectEdit::STAR_RATING, projectId,
                  Vorn::ProjectEditStatements::starRating(projectId, stars));
}

void ProjectDetailsController::saveProgress(qint64 projectId, int percent, bool completed)
{
    if (projectId > 0)
        queueEdit(Vorn::ProjectEdit::PROGRESS, projectId,
                  Vorn::ProjectEditStatements::progress(projectId, percent, completed));
}

void ProjectDetailsController::saveStatus(qint64 projectId, Vorn::ProjectEdit kind, qint64 statusId)
{
    if (projectId > 0 && isStatusEdit(kind))
        queueEdit(kind, projectId, Vorn::ProjectEditStatements::status(kind, statusId, projectId));
}

void ProjectDetailsController::statusNotFound(qint64 projectId, Vorn::ProjectEdit kind)
{
    if (!isStatusEdit(kind))
        return;
    const char* const missingIdLines[] = {
        "Could not retreive primary key for selected arrangement status!",
        "Could not retreive primary key for selected lyrics status! Type conversion failed...",
        "Could not retreive primary key for selected recording status! Type conversion failed...",
        "Could not retreive primary key for selected mix/master status! Type conversion failed..."};
    qCritical() << missingIdLines[int(kind) - int(Vorn::ProjectEdit::ARRANGEMENT_STATUS)];
    showCriticalError(trWindow(editTexts(kind).alertTitle),
                      Vorn::Exception(trWindow("The chosen label is no longer stored. Pick another one.")));
    emit editFailed(kind, projectId);
}

void ProjectDetailsController::saveNotes(qint64 projectId, const QString& notes)
{
    if (projectId > 0)
        queueEdit(Vorn::ProjectEdit::NOTES, projectId, Vorn::ProjectEditStatements::notes(projectId, notes));
}

void ProjectDetailsController::saveIgnored(qint64 projectId, bool ignored)
{
    if (projectId > 0)
        queueEdit(Vorn::ProjectEdit::IGNORE, projectId,
                  Vorn::ProjectEditStatements::ignored(projectId, ignored));
}

void ProjectDetailsController::deleteRecord(qint64 projectId)
{
    if (projectId > 0)
        queueDelete(projectId);
}

// Edits run behind queued work, in the order the user made them.
void ProjectDetailsController::queueEdit(Vorn::ProjectEdit kind, qint64 projectId, const QString& sql)
{
    QPointer<ProjectDetailsController> self(this);
    Vorn::QueryTask task(sql, Vorn::TaskManager::instance().mainDb, true);
    task.callback = [self, kind, projectId](std::shared_ptr<Vorn::Task>) {
        if (self)
            self->editSucceeded(kind, projectId);
    };
    task.sqlErrorCallback = [self, kind, projectId](std::shared_ptr<Vorn::Task>,
                                                    const Vorn::DbException& exception) {
        if (self)
            self->editFailedWith(kind, projectId, exception);
    };
    ++m_pending[kind].inFlight;
    Vorn::TaskManager::addTask(task);
}

void ProjectDetailsController::queueDelete(qint64 projectId)
{
    QPointer<ProjectDetailsController> self(this);
    Vorn::MultistatementTask task(Vorn::ProjectEditStatements::deleteRecord(projectId),
                                  Vorn::TaskManager::instance().mainDb);
    // A record never loses its filings without going itself.
    task.allOrNothing = true;
    task.callback = [self, projectId](std::shared_ptr<Vorn::Task>) {
        if (self)
            self->editSucceeded(Vorn::ProjectEdit::DELETE_RECORD, projectId);
    };
    task.sqlErrorCallback = [self, projectId](std::shared_ptr<Vorn::Task>,
                                              const Vorn::DbException& exception) {
        if (self)
            self->editFailedWith(Vorn::ProjectEdit::DELETE_RECORD, projectId, exception);
    };
    ++m_pending[Vorn::ProjectEdit::DELETE_RECORD].inFlight;
    Vorn::TaskManager::addTask(task);
}

void ProjectDetailsController::editSucceeded(Vorn::ProjectEdit kind, qint64 projectId)
{
    Pending& pending = m_pending[kind];
    if (--pending.inFlight <= 0)
        pending = Pending();
    if (kind == Vorn::ProjectEdit::DELETE_RECORD)
        qDebug().noquote() << QStringLiteral("Deleted record for project_id: %1").arg(projectId);
    emit editSaved(kind, projectId);
}

void ProjectDetailsController::editFailedWith(Vorn::ProjectEdit kind, qint64 projectId,
                                              const Vorn::DbException& exception)
{
    const EditTexts texts = editTexts(kind);
    QString headline = QString::fromUtf8(texts.logHeadline);
    if (kind == Vorn::ProjectEdit::DELETE_RECORD)
        headline += QString::number(projectId);
    if (texts.exceptionOnOwnLine) {
        qCritical().noquote() << headline;
        qCritical() << exception;
    } else {
        qCritical().noquote() << headline + Vorn::describe(exception);
    }

    Pending& pending = m_pending[kind];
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

void ProjectDetailsController::showSelectedInFinder()
{
    launch(Launch::SHOW_IN_FOLDER);
}

void ProjectDetailsController::showSelectedPackageContents()
{
    launch(Launch::SHOW_CONTENTS);
}

void ProjectDetailsController::launch(Launch action)
{
    // Asked for right after a click: the package is known once its details are in.
    if (m_loading && m_selectedProjectId > 0) {
        m_pendingLaunch = action;
        return;
    }
    const char* headline = action == Launch::OPEN             ? "Open project failed."
                           : action == Launch::SHOW_IN_FOLDER ? "Show in finder failed."
                                                              : "Show package contents failed.";
    try {
        launchPackage(action);
    } catch (...) {
        Vorn::logCaughtException(headline);
    }
}

void ProjectDetailsController::launchPackage(Launch action)
{
    if (m_selectedProjectPath.isEmpty() || !m_launcher)
        return;
    const QString path = m_selectedProjectPath;
    const char* missingTitle = action == Launch::OPEN             ? "Could not open selected project!"
                               : action == Launch::SHOW_IN_FOLDER ? "Could not show in Finder"
                                                                  : "Could not show package contents";
    const char* failedTitle = action == Launch::OPEN             ? "Could not open selected project"
                              : action == Launch::SHOW_IN_FOLDER ? "Could not show in Finder"
                                                                 : "Could not show package contents";
    if (!isOpenablePackage(path)) {
        qWarning() << "Not handing to the desktop what is no project package:" << path;
        showWarningError(trWindow(missingTitle), Vorn::Exception(trWindow("Project wasn't found")));
        return;
    }
    int status = 0;
    if (action == Launch::OPEN) {
        const bool rosetta = QSettings(settingsFilePath(), QSettings::NativeFormat)
                                 .value(QStringLiteral("launchARAInRosetta"))
                                 .toBool();
        if (rosetta && m_selectedProjectHasAra)
            qInfo()
                << "launchARAInRosetta is set; the project opens natively, as there is no x86_64 choice here";
        status = m_launcher->open(path);
    } else if (action == Launch::SHOW_IN_FOLDER) {
        status = m_launcher->reveal(path);
    } else {
        status = m_launcher->reveal(path + QStringLiteral("/Alternatives/"));
    }
    if (status != 0)
        showWarningError(trWindow(failedTitle),
                         Vorn::Exception(trWindow("Error code: %1").arg(QString::number(status))));
}
