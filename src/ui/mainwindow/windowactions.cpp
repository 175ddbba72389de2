/*
 * Creates the main window's actions in the constructor, each parented to the window and named,
 * then adds every direct child action to the window so its key works from any pane. The same
 * action objects go into the menu bar, which buildMenus makes once, and into the table and tree
 * popups, which are built anew on each call. A state set on an action therefore shows in every
 * menu that holds it. setProjectActionsEnabled and the two Show/Hide setters change those shared
 * states, while what each action runs is connected by the window.
 */
#include "windowactions.h"

#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace Vorn {

namespace {

// Kept as text rather than on one action, because swapPair moves each key to whichever action of
// its Show/Hide pair is enabled.
const QString hideFilterSidebarShortcut = QStringLiteral("Ctrl+[");
const QString hideProjectDetailsShortcut = QStringLiteral("Ctrl+D");

// A menu of our own: translucent, frameless; deleted by whoever runs it.
QMenu* newPopupMenu(const QString& title = QString(), QWidget* parent = nullptr)
{
    // With the default null parent nothing else owns the menu; a submenu given the table menu as
    // parent is deleted with it.
    auto* menu = new QMenu(title, parent);
    // Entries that show a cut name carry the whole one as their tooltip.
    menu->setToolTipsVisible(true);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    // The flag is ORed onto the current ones so that the popup window type a QMenu carries is
    // kept.
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint);
    return menu;
}

QActionGroup* newActionGroup(const char* name, QObject* parent)
{
    // The group starts empty with QActionGroup's default exclusive policy; the object name lets it
    // be found with findChild.
    auto* group = new QActionGroup(parent);
    group->setObjectName(QString::fromLatin1(name));
    return group;
}

// The enabled one of a Show/Hide pair holds the pair's key.
void swapPair(QAction* show, QAction* hide, bool shown, const QString& key)
{
    // Example: shown true disables Show and gives it no key, and enables Hide with the key (Ctrl+[
    // for the sidebar); shown false does the reverse, so the key only ever sits on the action that
    // applies.
    show->setEnabled(!shown);
    show->setShortcut(shown ? QKeySequence() : QKeySequence(key));
    hide->setEnabled(shown);
    hide->setShortcut(shown ? QKeySequence(key) : QKeySequence());
}

} // namespace

WindowActions::WindowActions(QMainWindow* window) : m_window(window)
{
    // The three builders must run before the loop below, which only picks up actions that already
    // exist; settingsAction has no parent and quitAction is made later, so each of those is added
    // to the window where it is made.
    makeProjectActions();
    makeViewActions();
    makeFilingAndManageActions();

    // Application-wide: the shortcuts work whichever pane has the focus.
    for (QAction* action : m_window->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
        m_window->addAction(action);
}

WindowActions::~WindowActions()
{
    // Only the menu bar and the Settings action are deleted here; the other actions and the groups
    // are the window's children and go with it, and the menus added to the bar are the bar's
    // children and go with it.
    delete appMenuBar;
    delete settingsAction;
}

QAction* WindowActions::makeAction(const char* name, const QString& text)
{
    // Parenting to the window lets the constructor's findChildren loop find the action and lets
    // the window delete it.
    auto* action = new QAction(text, m_window);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

void WindowActions::makeProjectActions()
{
    openAction = makeAction("openAction", tr("&Open"));
    // Return opens through the table's own key handling only, so it never opens twice nor from
    // the search field.
    openAction->setShortcut(QKeySequence::Open);
    openAction->setStatusTip(tr("Open the project"));

    // Ctrl+S, Ctrl+P and Ctrl+C save, print and copy on this desktop: these actions take keys that
    // stand for nothing else.
    showInFinderAction = makeAction("showInFinderAction", tr("&Show in File Manager"));
    showInFinderAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+O")));
    showInFinderAction->setStatusTip(tr("Show the project in the file manager"));

    showPackageContentsAction = makeAction("showPackageContentsAction", tr("Show &Package Contents"));
    showPackageContentsAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    showPackageContentsAction->setStatusTip(tr("Open Project Package Contents"));
}

void WindowActions::makeViewActions()
{
    // Both Show actions start disabled with no key and both Hide actions hold the keys, the same
    // state swapPair gives with shown true, so both panes count as open until the window reports
    // otherwise.
    showFilterSidebarAction = makeAction("showFilterSidebarAction", tr("Show Filter &Sidebar"));
    showFilterSidebarAction->setEnabled(false);

    hideFilterSidebarAction = makeAction("hideFilterSidebarAction", tr("&Hide Filter Sidebar"));
    hideFilterSidebarAction->setShortcut(QKeySequence(hideFilterSidebarShortcut));

    // It uses m_window, which the constructor's initialiser has already set.
    makeSettingsAction();

    collapseAllFiltersAction = makeAction("collapseAllFiltersAction", tr("Co&llapse All Filters"));
    collapseAllFiltersAction->setStatusTip(tr("Collapse All Filters"));

    showProjectDetailsAction = makeAction("showProjectDetailsAction", tr("Show &Project Details"));
    showProjectDetailsAction->setEnabled(false);

    hideProjectDetailsAction = makeAction("hideProjectDetailsAction", tr("Hide Project &Details"));
    hideProjectDetailsAction->setShortcut(QKeySequence(hideProjectDetailsShortcut));

    // No key of its own: Ctrl+T opens a tab here, and the table's Ctrl+Home already goes to the top.
    scrollToTopAction = makeAction("scrollToTopAction", tr("Scroll to &Top"));

    hideCompletedAction = makeAction("hideCompletedAction", tr("Hide &Completed Projects"));
    hideCompletedAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+H")));
    // Both filter actions start checked; hideIgnoredAction below has no key and is reached only
    // through the View menu.
    hideCompletedAction->setCheckable(true);
    hideCompletedAction->setChecked(true);

    hideIgnoredAction = makeAction("hideIgnoredAction", tr("Hide I&gnored Projects"));
    hideIgnoredAction->setCheckable(true);
    hideIgnoredAction->setChecked(true);
}

// The Settings action has no parent; it is added to the window on its own.
void WindowActions::makeSettingsAction()
{
    // Named as the dialog it opens is titled.
    settingsAction = new QAction(tr("Pr&eferences..."), nullptr);
    // Named here directly, because makeAction would parent it to the window.
    settingsAction->setObjectName(QStringLiteral("settingsAction"));
    // PreferencesRole lets Qt move the entry into the application menu on a Mac.
    settingsAction->setMenuRole(QAction::PreferencesRole);
    // Ctrl+, as on the Linux desktops, beside the platform's own key where it has one.
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Preferences);
    const QKeySequence comma(QStringLiteral("Ctrl+,"));
    // Example: where the platform's Preferences binding is empty, keys ends as just Ctrl+,; where
    // it already holds Ctrl+, the check keeps a single copy.
    if (!keys.contains(comma))
        keys.append(comma);
    settingsAction->setShortcuts(keys);
    // Having no parent, it is missed by the constructor's findChildren loop, so it is added to the
    // window here.
    m_window->addAction(settingsAction);
}

void WindowActions::makeFilingAndManageActions()
{
    // Add and Remove have no keys; buildTreeMenu sets their enabled state each time the tree menu
    // is built.
    addFilterAction = makeAction("addFilterAction", tr("Add"));
    removeFilterAction = makeAction("removeFilterAction", tr("Remove"));

    releaseAction = makeAction("releaseAction", tr("&Release"));
    releaseAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));

    searchAction = makeAction("searchAction", tr("S&earch"));
    searchAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));

    // The groups are children of the window but not actions, so the constructor's loop does not
    // add them.
    collectionActionGroup = newActionGroup("collectionActionGroup", m_window);
    genreActionGroup = newActionGroup("genreActionGroup", m_window);
    tagActionGroup = newActionGroup("tagActionGroup", m_window);

    recoverProjectsAction = makeAction("recoverProjectsAction", tr("&Recover Projects..."));
    backupAction = makeAction("backupAction", tr("&Export Backup..."));
    importBackupAction = makeAction("importBackupAction", tr("&Import Backup..."));

    ignoreAction = makeAction("ignoreAction", tr("&Ignore"));
    ignoreAction->setCheckable(true);
    ignoreAction->setChecked(false);

    deleteRecordAction = makeAction("deleteRecordAction", tr("&Delete record"));

    checkForUpdatesAction = makeAction("checkForUpdatesAction", tr("Check for &Updates..."));
    // ApplicationSpecificRole lets Qt place the entry in the application menu on a Mac instead of
    // in View.
    checkForUpdatesAction->setMenuRole(QAction::ApplicationSpecificRole);
}

void WindowActions::buildMenus()
{
    // A second call returns here, so the bar and its menus are made once; fileMenu serves as the
    // marker because it is set right after the bar.
    if (fileMenu)
        return;
    // With no parent, on a Mac Qt uses it as the global menu bar shared by all windows.
    appMenuBar = new QMenuBar(nullptr);
#ifndef Q_OS_MACOS
    // A parentless menu bar is the application's global one only on a Mac: here the window installs
    // it, so menus and shortcuts work.
    m_window->setMenuBar(appMenuBar);
#endif

    fileMenu = appMenuBar->addMenu(tr("&File"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    fileMenu->addAction(settingsAction);
    fileMenu->addAction(openAction);
    fileMenu->addAction(showInFinderAction);
    fileMenu->addAction(showPackageContentsAction);
    // These three submenu pointers stay null until this point, which is why
    // setProjectActionsEnabled checks them.
    collectionMenu = fileMenu->addMenu(tr("Add to &Collection"));
    collectionMenu->setObjectName(QStringLiteral("collectionMenu"));
    genreMenu = fileMenu->addMenu(tr("Set &Genre"));
    genreMenu->setObjectName(QStringLiteral("genreMenu"));
    tagMenu = fileMenu->addMenu(tr("Add &Tag"));
    tagMenu->setObjectName(QStringLiteral("tagMenu"));
    fileMenu->addAction(releaseAction);
    fileMenu->addAction(ignoreAction);
    fileMenu->addAction(deleteRecordAction);
#ifndef Q_OS_MACOS
    // The platform's application menu is missing here, so the window says how to quit.
    quitAction = makeAction("quitAction", tr("&Quit"));
    quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // QuitRole lets Qt move the entry into a platform's application menu where one exists.
    quitAction->setMenuRole(QAction::QuitRole);
    fileMenu->addSeparator();
    fileMenu->addAction(quitAction);
    // Made after the constructor's loop ran, so it is added to the window here for its key to work
    // from any pane.
    m_window->addAction(quitAction);
#endif

    viewMenu = appMenuBar->addMenu(tr("&View"));
    viewMenu->setObjectName(QStringLiteral("viewMenu"));
    for (QAction* action : {scrollToTopAction, collapseAllFiltersAction, showFilterSidebarAction,
                            hideFilterSidebarAction, showProjectDetailsAction, hideProjectDetailsAction,
                            hideCompletedAction, hideIgnoredAction, searchAction, checkForUpdatesAction})
        viewMenu->addAction(action);

    manageMenu = appMenuBar->addMenu(tr("&Manage"));
    manageMenu->setObjectName(QStringLiteral("manageMenu"));
    manageMenu->addAction(recoverProjectsAction);
    manageMenu->addAction(backupAction);
    manageMenu->addAction(importBackupAction);
}

QMenu* WindowActions::buildTableMenu(FilterType currentFilter,
                                     const std::function<void()>& removeFromCurrentFilter)
{
    // A fresh menu on each call holding the shared actions, so their enabled states are those of
    // the moment.
    QMenu* menu = newPopupMenu();
    menu->addAction(openAction);
    menu->addAction(showInFinderAction);
    menu->addAction(showPackageContentsAction);
    menu->addSeparator();

    QString removeText;
    // Example: TAGS gives Remove from Tag; any type without a case leaves removeText empty, and
    // the menu gets no remove entry.
    switch (currentFilter) {
    case FilterType::COLLECTIONS:
        removeText = tr("Remove from Collection");
        break;
    case FilterType::GENRES:
        removeText = tr("Remove from Genre");
        break;
    case FilterType::TAGS:
        removeText = tr("Remove from Tag");
        break;
    default:
        break;
    }
    if (!removeText.isEmpty()) {
        // Made by and owned by the menu, so this action is deleted with it.
        QAction* remove = menu->addAction(removeText);
        remove->setObjectName(QStringLiteral("removeFromCurrentFilterAction"));
        // openAction's state follows the project selection through setProjectActionsEnabled, so
        // removal is offered only where opening is.
        remove->setEnabled(openAction->isEnabled());
        // The std::function is copied into the connection, and with m_window as context the
        // connection is dropped if the window is destroyed first.
        QObject::connect(remove, &QAction::triggered, m_window, removeFromCurrentFilter);
    }

    const std::pair<QString, QActionGroup*> submenus[] = {{tr("Set &Genre"), genreActionGroup},
                                                          {tr("Add to &Collection"), collectionActionGroup},
                                                          {tr("Add &Tag"), tagActionGroup}};
    for (const auto& [title, group] : submenus) {
        // Parented to the table menu so that deleting the table menu deletes it; an action can sit
        // in several menus at once.
        QMenu* submenu = newPopupMenu(title, menu);
        submenu->addActions(group->actions());
        // Without a project they would file nothing.
        menu->addMenu(submenu)->setEnabled(group->isEnabled());
    }
    menu->addAction(releaseAction);
    menu->addAction(scrollToTopAction);
    return menu;
}

QMenu* WindowActions::buildTreeMenu(bool addEnabled, bool removeEnabled)
{
    // Each follows its filter button.
    addFilterAction->setEnabled(addEnabled);
    removeFilterAction->setEnabled(removeEnabled);
    // The enabled states set above outlast the menu, since the actions are shared.
    QMenu* menu = newPopupMenu();
    menu->addAction(collapseAllFiltersAction);
    menu->addAction(addFilterAction);
    menu->addAction(removeFilterAction);
    menu->addAction(hideFilterSidebarAction);
    return menu;
}

void WindowActions::setProjectActionsEnabled(bool enabled)
{
    // Each of these is a shared action, so the File menu, the table menu and the window's keys all
    // follow this one change.
    for (QAction* action : {openAction, showInFinderAction, showPackageContentsAction, releaseAction,
                            ignoreAction, deleteRecordAction})
        action->setEnabled(enabled);
    for (QActionGroup* group : {collectionActionGroup, genreActionGroup, tagActionGroup})
        group->setEnabled(enabled);
    for (QMenu* menu : {collectionMenu, genreMenu, tagMenu}) {
        // Null until buildMenus has run.
        if (menu)
            menu->menuAction()->setEnabled(enabled);
    }
}

void WindowActions::setFilterSidebarShown(bool shown)
{
    // Example: shown false enables Show with no key and disables Hide, which loses Ctrl+[.
    swapPair(showFilterSidebarAction, hideFilterSidebarAction, shown, hideFilterSidebarShortcut);
}

void WindowActions::setProjectDetailsShown(bool shown)
{
    swapPair(showProjectDetailsAction, hideProjectDetailsAction, shown, hideProjectDetailsShortcut);
}

} // namespace Vorn
