#pragma once

#include <memory>

#include <QEnableSharedFromThis>
#include <QModelIndex>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include "ui/widgets/filtertype.h"
#include "ui/mainwindow/cframelesswindow.h"

class QAction;
class QCloseEvent;
class QContextMenuEvent;
class QEvent;
class QMenu;
class FilingMenus;
class ProjectDetailsController;
class ProjectDetailsPane;
class FolderTreeItemModel;
class ProjectFiling;
class SidebarController;
class ProjectsTableModel;
class SearchBox;
class StarEditor;
class Updater;
class WindowActions;
class WindowPanes;

namespace Ui {
class MainWindow;
}

namespace Vorn {
class QueryBuilder;
class RecoverDialog;
} // namespace Vorn

// The application's only main window: filter sidebar, projects table and project-details pane. It
// wires the parts that do the work (the actions and menus, the search box, the sidebar, filing and
// details controllers) to the form and to each other. Hidden until its table has been filled once.
// Made only through create(); task callbacks reach it through weak references.
class MainWindow : public CFramelessWindow, public QEnableSharedFromThis<MainWindow>
{
    Q_OBJECT

public:
    // Values of the backup dialog's type.
    enum class BackupType
    {
        IMPORT = 0,
        EXPORT = 1,
    };

    static QSharedPointer<MainWindow> create();

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void setupActions();
    void setupEvents();
    void setupMenus();

    void restoreState();
    void storeState();

    void enableProjectsPane(bool enable = true);
    void clearSearch();
    void clearSearchAndFilter();
    void clearFilter();
    void search(const QString& text);

    Vorn::QueryBuilder* projectsQueryBuilder() const { return queryBuilder; }
    QString statusText() const;
    int filterSidebarWidth() const;
    int defaultFilterSidebarWidth() const;
    int projectDetailsHeight() const;
    qint64 selectedProject() const { return selectedProjectId; }
    QString rememberedSearchTerm() const;

    // The active sidebar entry: its folder, its id and the title the status line starts with.
    void setCurrentFilter(FilterType type, qint64 id, const QString& title);
    // The context menus; the caller runs and deletes them.
    QMenu* buildTableMenu();
    QMenu* buildTreeMenu();

public slots:
    void reloadProjects();
    void reloadAll();
    void projectsTableChanged();
    void showReleaseDialog();
    void showPreferencesDialog();
    void showRecoverProjectsDialog();
    void collapseFilterFolders();
    void setStatusMessage(const QString& status);

    // A width below 1 opens the sidebar at its default width.
    void showFilterSidebar(bool show = true, int sliderPos = -1);
    void hideFilterSidebar();
    void showProjectDetails(bool show = true);
    void hideProjectDetails();
    void focusOnSearch();
    void hideCompletedProjects(bool hide = true);
    void hideIgnoredProjects(bool hide = true);

    // The selected project and its edits.
    void projectsTableSelectionChanged(const QModelIndex& index);
    void selectProject(qint64 projectId);
    void openSelectedProject();
    void showSelectedInFinder();
    void showSelectedPackageContents();
    void ignoreSelectedProject();
    void deleteSelectedProjectRecord();
    void connectProjectEvents();
    void disconnectProjectEvents();

    // The filter sidebar, filing and sorting.
    void projectsHeaderSortChanged(int index, Qt::SortOrder sortOrder);
    void addFilterToSelected();
    void removeFilter();
    void folderTreeItemModelChanged();
    void filterTreeViewActivated(const QModelIndex& index);
    void addFilter(FilterType filterType, bool associateSelectedProject = false);
    void associateProjectWithFilter(FilterType filterType, qlonglong filterPrimaryKey, qlonglong projectID);
    void disassociateProjectWithFilter(FilterType filterType, qlonglong filterPrimaryKey,
                                       qlonglong projectID);

signals:
    // The user closed the window: the application ends, whatever other windows are open.
    void windowClosed();

protected:
    // On a narrow window the preview and the notes shrink to these.
    static constexpr int minimumPreviewWidth = 120;
    static constexpr int minimumNotesWidth = 100;

    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // The dialogs the window runs; each returns the dialog's result (1 accepted).
    virtual int runBackupDialog(BackupType type);
    virtual int runReleaseDialog(qint64 projectId);
    virtual int runPreferencesDialog();
    virtual void presentRecoverDialog();
    // The project monitor around a backup import.
    virtual void stopProjectMonitor();
    virtual void requestUpdateWatchedDirs();
    virtual void restartProjectMonitor();

private slots:
    void filterTreeViewPressed(const QModelIndex& index);
    void reloadForSearch();

    void restoreProjectsTable();
    void openOnDoubleClick();
    void monitoredFolderChangedNotice();
    void showFilterSidebarTriggered();
    void showProjectDetailsTriggered();
    void backupActionTriggered();
    void importBackupActionTriggered();
    void resetSorting();
    void collectionActionTriggered(QAction* action);
    void genreActionTriggered(QAction* action);
    void tagActionTriggered(QAction* action);
    void removeFromCurrentFilter();
    void newFilterAndAssociate(FilterType filterType);
    void associateNewFilter(FilterType filterType, const QString& name, qlonglong primaryKey);

private:
    void setupForm();
    void setupFolderTree();
    void setupFilters();
    void setupDetailsPane();
    void setupIcons();
    void setupAccessibleNames();
    void setupKeyboard();
    void describeFilterButtons(const QModelIndex& current);
    void nameSearchFieldButtons(QAction* searchIcon);
    void fitProjectDetailsPane();
    void showTableMenu(const QPoint& globalPos);
    void showTreeMenu(const QPoint& globalPos);
    void connectActions();
    void clearSelectedProject();
    void connectProjectsModel();
    void reloadProjectsModel();
    void reselectProject();
    qint64 projectIdForRow(int row) const;
    void addStarEditor();
    StarEditor* projectStarEditor() const;

    Ui::MainWindow* ui = nullptr;
    FolderTreeItemModel* folderTreeModel = nullptr;
    SidebarController* sidebar = nullptr;
    WindowPanes* panes = nullptr;
    ProjectFiling* projectFiling = nullptr;
    FilingMenus* filingMenus = nullptr;
    ProjectsTableModel* projectsModel = nullptr;
    Vorn::QueryBuilder* queryBuilder = nullptr;
    QString currentFilterTitle;
    int currentFilterType = int(FilterType::ALL);
    qint64 currentFilterId = -1;
    qint64 selectedProjectId = -1;
    int selectedRow = -1;
    Updater* updater = nullptr;
    // One recovery window for the window's lifetime; closing it only hides it.
    QSharedPointer<Vorn::RecoverDialog> recoverDialog;
    bool scrollToTopRequested = false;
    // Set while a reload's selection is put back: current-row changes are not the user's.
    bool restoringTable = false;

    QPointer<ProjectDetailsController> detailsController;
    QPointer<ProjectDetailsPane> detailsPane;
    std::unique_ptr<WindowActions> windowActions;
    // Goes before the widgets: the search field's editingFinished, sent as it loses the focus while
    // the widgets go, must no longer reach the window.
    std::unique_ptr<SearchBox> searchBox;
};
