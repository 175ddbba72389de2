#pragma once

#include <functional>

#include <QCoreApplication>

#include "ui/widgets/filtertype.h"

class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace Vorn {

// The main window's actions with their texts, keys and states, the menu bar that lists them and the
// two context menus. What an action does is wired by the window. The actions are the window's
// children (the Settings action has none) and are added to it, so that their keys work whichever
// pane has the focus. Deleting this object deletes the menu bar and the Settings action. GUI thread.
class WindowActions
{
    // The texts are the window's own.
    Q_DECLARE_TR_FUNCTIONS(MainWindow)

public:
    explicit WindowActions(QMainWindow* window);
    ~WindowActions();
    WindowActions(const WindowActions&) = delete;
    WindowActions& operator=(const WindowActions&) = delete;

    // Installs the menu bar on the window; once.
    void buildMenus();

    // The projects table's menu: when the active entry is a collection, genre or tag it offers to
    // take the project out of it, which runs `removeFromCurrentFilter`. The caller runs and deletes
    // it.
    QMenu* buildTableMenu(FilterType currentFilter, const std::function<void()>& removeFromCurrentFilter);
    // The filter tree's menu; its Add and Remove take the enabled state of the sidebar's buttons.
    QMenu* buildTreeMenu(bool addEnabled, bool removeEnabled);

    // What acts on the selected project (open, show, file, release, ignore, delete) is enabled only
    // while there is one.
    void setProjectActionsEnabled(bool enabled);
    // Of each Show/Hide pair only the one that applies is enabled, and it holds the pair's key.
    void setFilterSidebarShown(bool shown);
    void setProjectDetailsShown(bool shown);

    QAction* openAction = nullptr;
    QAction* showInFinderAction = nullptr;
    QAction* showPackageContentsAction = nullptr;
    QAction* releaseAction = nullptr;
    QAction* searchAction = nullptr;
    QAction* ignoreAction = nullptr;
    QAction* deleteRecordAction = nullptr;
    QAction* settingsAction = nullptr;
    QAction* checkForUpdatesAction = nullptr;
    QAction* showFilterSidebarAction = nullptr;
    QAction* hideFilterSidebarAction = nullptr;
    QAction* collapseAllFiltersAction = nullptr;
    QAction* showProjectDetailsAction = nullptr;
    QAction* hideProjectDetailsAction = nullptr;
    QAction* hideCompletedAction = nullptr;
    QAction* hideIgnoredAction = nullptr;
    QAction* scrollToTopAction = nullptr;
    QAction* addFilterAction = nullptr;
    QAction* removeFilterAction = nullptr;
    QActionGroup* collectionActionGroup = nullptr;
    QActionGroup* genreActionGroup = nullptr;
    QActionGroup* tagActionGroup = nullptr;
    QAction* recoverProjectsAction = nullptr;
    QAction* backupAction = nullptr;
    QAction* importBackupAction = nullptr;
    // Made with the menus; none where the platform's application menu has its own.
    QAction* quitAction = nullptr;

    QMenuBar* appMenuBar = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* collectionMenu = nullptr;
    QMenu* tagMenu = nullptr;
    QMenu* genreMenu = nullptr;
    QMenu* manageMenu = nullptr;
    QMenu* viewMenu = nullptr;

private:
    QAction* makeAction(const char* name, const QString& text);
    void makeProjectActions();
    void makeViewActions();
    void makeFilingAndManageActions();
    void makeSettingsAction();

    QMainWindow* m_window;
};

} // namespace Vorn
