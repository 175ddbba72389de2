#pragma once

#include <map>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QtGlobal>

#include "core/question.h"
#include "database/projecteditstatements.h"
#include "platform/launcher.h"
#include "ui/mainwindow/projectdetailssnapshot.h"

namespace Vorn {

class DbException;
class ProjectDetailsLoader;

// The work behind the details pane, free of widgets: which project is shown, its loading, the
// nine edits as statements on the task queue, and opening or revealing its package. The pane's
// widgets only show what it signals and call its slots. GUI thread.
//
// States: empty (no project), loading (a project was selected, its details not yet here: editors
// must stay disabled), shown.
class ProjectDetailsController : public QObject
{
    Q_OBJECT

public:
    explicit ProjectDetailsController(std::shared_ptr<Launcher> launcher,
                                      std::shared_ptr<ProjectDetailsLoader> loader = nullptr,
                                      QObject* parent = nullptr);
    ~ProjectDetailsController() override;

    qint64 selectedProjectId() const { return m_selectedProjectId; }
    QString selectedProjectPath() const { return m_selectedProjectPath; }
    bool selectedProjectIgnored() const { return m_selectedProjectIgnored; }
    bool selectedProjectHasAra() const { return m_selectedProjectHasAra; }
    bool isLoading() const { return m_loading; }
    // The pane shows a project whose edits may be saved.
    bool isShown() const { return m_selectedProjectId > 0 && !m_loading; }
    // Edits of that kind are queued and not yet answered: the record may not hold them yet.
    bool hasPendingEdit(ProjectEdit kind) const;

    // Only an absolute path of an existing folder whose name ends in ".logicx" is handed to the
    // desktop: the path comes from the catalogue, which an imported backup may have written.
    static bool isOpenablePackage(const QString& path);

    // Asks whether to show a project that nothing opens in the file manager (a message box unless
    // replaced; tests script it).
    void setAsker(Asker asker);

public slots:
    void selectProject(qint64 projectId);
    // Reads the shown project's details again; detailsRefreshed() follows only when they changed.
    void refresh();

    // Each edit names the project the user changed, captured before any question was asked; a
    // project id below 1 saves nothing.
    void saveStarRating(qint64 projectId, int stars);
    void saveProgress(qint64 projectId, int percent, bool completed);
    // kind is one of the four status edits.
    void saveStatus(qint64 projectId, ProjectEdit kind, qint64 statusId);
    // The label picked for that status kind has no stored id (it was removed): nothing is saved,
    // the user is told.
    void statusNotFound(qint64 projectId, ProjectEdit kind);
    void saveNotes(qint64 projectId, const QString& notes);
    void saveIgnored(qint64 projectId, bool ignored);
    void deleteRecord(qint64 projectId);

    void openSelectedProject();
    void showSelectedInFileManager();
    void showSelectedPackageContents();

signals:
    void paneCleared();
    void loadingStarted(qint64 projectId);
    void detailsLoaded(const ProjectDetailsSnapshot& details);
    // The shown project's record or package changed since its details were loaded.
    void detailsRefreshed(const ProjectDetailsSnapshot& details);
    // The statement ran; the projects table should be reloaded.
    void editSaved(ProjectEdit kind, qint64 projectId);
    // The statement failed; the pane keeps the value so it can be saved again.
    void editFailed(ProjectEdit kind, qint64 projectId);

private:
    enum class Launch
    {
        OPEN,
        SHOW_IN_FOLDER,
        SHOW_CONTENTS
    };

    void load(qint64 projectId);
    void detailsArrived(quint64 request, const ProjectDetailsSnapshot& details);
    void detailsFailed(quint64 request, qint64 projectId, const QString& error);
    void queueEdit(ProjectEdit kind, qint64 projectId, const QString& sql);
    void queueDelete(qint64 projectId);
    void editSucceeded(ProjectEdit kind, qint64 projectId);
    void editFailedWith(ProjectEdit kind, qint64 projectId, const DbException& exception);
    void launch(Launch action);
    void launchPackage(Launch action);
    Launcher::Done launchDone(Launch action, const QString& package);
    void launchEnded(Launch action, const QString& package, const Launcher::Result& result);
    void offerFileManager(const QString& package);
    static const char* failedTitle(Launch action);

    std::shared_ptr<Launcher> m_launcher;
    std::shared_ptr<ProjectDetailsLoader> m_loader;
    Asker m_asker;
    qint64 m_selectedProjectId = -1;
    QString m_selectedProjectPath;
    bool m_selectedProjectIgnored = false;
    bool m_selectedProjectHasAra = false;
    bool m_loading = false;
    // What the pane was last given; a refresh that reads the same changes nothing.
    ProjectDetailsSnapshot m_shown;
    // Open or reveal asked for while the project loads: done when its details arrive.
    std::optional<Launch> m_pendingLaunch;
    // Bumped by every selection: only the answer to the latest request fills the pane.
    quint64 m_request = 0;

    // Edits of one kind queued and not yet answered, and whether their failure was already told:
    // a burst of keystrokes that all fail gives one alert.
    struct Pending
    {
        int inFlight = 0;
        bool alerted = false;
    };
    std::map<ProjectEdit, Pending> m_pending;
};

} // namespace Vorn
