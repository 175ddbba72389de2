#pragma once

#include <memory>

#include <QEnableSharedFromThis>
#include <QModelIndex>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include "ui/mainwindow/cframelesswindow.h"
#include "ui/widgets/filtertype.h"

class QAction;
class QCloseEvent;
class QContextMenuEvent;
class QEvent;
class QMenu;

namespace Ui {
class MainWindow;
}

namespace Vorn {

class DialogLauncher;
class FilingController;
class FolderTreeItemModel;
class ProjectDetailsController;
class ProjectDetailsPane;
class ProjectsTableModel;
class QueryBuilder;
class SearchBox;
class SidebarController;
class StarEditor;
class Updater;
class WindowActions;
class WindowPanes;

// The application's only main window: filter sidebar, projects table and project-details pane. It
// wires the parts that do the work (the actions and menus, the search box, the sidebar, the panes,
// the dialog launcher, the filing and details controllers) to the form and to each other. Hidden
// until its table has been filled once. Made only through create(); task callbacks reach it through
// weak references.
class MainWindow : public CFramelessWindow, public QEnableSharedFromThis<MainWindow>
{
    Q_OBJECT

public:
    static QSharedPointer<MainWindow> create();

    explicit MainWindow(QWidget* parent = nullptr);
    // A window whose dialogs `dialogs` runs (a test's records them).
    explicit MainWindow(std::unique_ptr<DialogLauncher> dialogs, QWidget* parent = nullptr);
    ~MainWindow() override;

    void storeState();

    QueryBuilder* projectsQueryBuilder() const { return queryBuilder; }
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

    // The selected project.
    void projectsTableSelectionChanged(const QModelIndex& index);
    void selectProject(qint64 projectId);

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

private slots:
    void restoreProjectsTable();

private:
    void setupForm();
    void setupFolderTree();
    void setupFilters();
    void setupDetailsPane();
    void setupIcons();
    void setupAccessibleNames();
    void setupKeyboard();
    void setupActions();
    void setupEvents();
    void setupTableEvents();
    void setupMenus();
    void restoreState();
    void describeFilterButtons(const QModelIndex& current);
    void nameSearchFieldButtons(QAction* searchIcon);
    void fitProjectDetailsPane();
    void connectActions();
    void connectDialogs();
    void enableProjectsPane(bool enable);
    void enableProjectActions(bool enable);
    void setEditsConnected(bool connected);
    void clearSelectedProject();
    void reselectProject();
    void addStarEditor();
    StarEditor* projectStarEditor() const;

    // Sidebar, search and sorting.
    void filterTreeViewActivated(const QModelIndex& index);
    void filterTreeViewPressed(const QModelIndex& index);
    void addFilterToSelected();
    void removeFilter();
    void projectsHeaderSortChanged(int index, Qt::SortOrder sortOrder);
    void reloadForSearch();
    void focusOnSearch();
    void clearSearchAndFilter();
    void hideCompletedProjects(bool hide);
    void hideIgnoredProjects(bool hide);

    Ui::MainWindow* ui = nullptr;
    DialogLauncher* m_dialogs = nullptr;
    FolderTreeItemModel* folderTreeModel = nullptr;
    SidebarController* m_sidebar = nullptr;
    WindowPanes* m_panes = nullptr;
    FilingController* m_filing = nullptr;
    ProjectsTableModel* projectsModel = nullptr;
    QueryBuilder* queryBuilder = nullptr;
    QString currentFilterTitle;
    int currentFilterType = int(FilterType::ALL);
    qint64 currentFilterId = -1;
    qint64 selectedProjectId = -1;
    int selectedRow = -1;
    Updater* updater = nullptr;
    bool scrollToTopRequested = false;
    // Set while a reload's selection is put back: current-row changes are not the user's.
    bool m_restoringTable = false;

    QPointer<ProjectDetailsController> m_detailsController;
    QPointer<ProjectDetailsPane> m_detailsPane;
    std::unique_ptr<WindowActions> m_windowActions;
    // Goes before the widgets: the search field's editingFinished, sent as it loses the focus while
    // the widgets go, must no longer reach the window.
    std::unique_ptr<SearchBox> m_searchBox;
};

} // namespace Vorn
