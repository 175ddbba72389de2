#pragma once

#include <functional>

#include <QObject>

#include "ui/widgets/filtertype.h"

class QAction;
class QActionGroup;
class QMenu;

namespace Vorn {

class DialogLauncher;
class FilingMenus;
class FolderTreeItemModel;
class ProjectFiling;

// Files the selected project from the window's "Add to Collection", "Set Genre" and "Add Tag" menus,
// makes a new entry and files the project into it ("New..."), and takes the project out of the
// active sidebar entry (the table menu's "Remove from ..."). The menus follow the sidebar's model.
// The window owns the actions and menus and says which project is selected. GUI thread.
class FilingController : public QObject
{
    Q_OBJECT

public:
    using SelectedProject = std::function<qint64()>;

    FilingController(FolderTreeItemModel* model, DialogLauncher* dialogs, SelectedProject selectedProject,
                     QObject* parent = nullptr);

    // For COLLECTIONS, GENRES and TAGS: the group's actions file the selected project in and out.
    void attach(FilterType type, QActionGroup* group, QMenu* menu);

    // Takes the selected project out of the entry `filterId` of `type`; failures are logged.
    void removeFromFilter(FilterType type, qint64 filterId);

signals:
    // A filing was stored or taken back: the table shows it after a reload.
    void filingChanged();

private:
    void actionTriggered(FilterType type, QAction* action);
    void newFilterAndAssociate(FilterType type);

    FolderTreeItemModel* m_model;
    DialogLauncher* m_dialogs;
    SelectedProject m_selectedProject;
    ProjectFiling* m_filing;
    FilingMenus* m_menus;
};

} // namespace Vorn
