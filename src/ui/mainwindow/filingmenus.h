#pragma once

#include <QHash>
#include <QObject>
#include <QSet>

#include "ui/widgets/filtertype.h"

class QAction;
class QActionGroup;
class QMenu;

namespace Vorn {

class FolderTreeItemModel;
class ProjectFiling;

// Keeps the "Add to Collection", "Set Genre" and "Add Tag" menus in step with the sidebar and
// turns their actions into filings. The window owns the groups and menus and the selected project;
// this object fills the groups, remembers what each menu showed before a trigger, and puts a check
// mark back when its filing was refused or failed. GUI thread.
class FilingMenus : public QObject
{
    Q_OBJECT

public:
    FilingMenus(FolderTreeItemModel* model, ProjectFiling* filing, QObject* parent = nullptr);

    // For COLLECTIONS, GENRES and TAGS; the genre group is made exclusive.
    void attach(FilterType type, QActionGroup* group, QMenu* menu);

    // Sets the check marks of one menu: the entries the selected project is filed into.
    void setFiled(FilterType type, const QSet<long long>& ids);
    QSet<long long> checkedIds(FilterType type) const;
    QAction* actionFor(FilterType type, long long id) const;

public slots:
    // Rebuilds every attached menu from the sidebar model's entries, keeping the check marks of the
    // entries that are still there. Old actions are deleted later, since a rebuild may run inside
    // one of their own triggered() signals.
    void rebuild();

    // A group's triggered(QAction*): files the project in when the action became checked, out when
    // it became unchecked. Actions without an id ("New...") are ignored.
    void actionTriggered(FilterType type, QAction* action, long long projectID);

signals:
    // The "New..." action of a menu: add an entry of that type and file the project into it.
    void newFilterRequested(FilterType type);

private:
    struct Menu
    {
        QActionGroup* group = nullptr;
        QMenu* menu = nullptr;
        QSet<long long> before; // the check marks before the latest trigger
    };

    void rebuildMenu(FilterType type, Menu& menu);
    void remember(FilterType type);
    void restore(FilterType type);
    void filingFailed(FilterType type);

    FolderTreeItemModel* m_model;
    ProjectFiling* m_filing;
    QHash<int, Menu> m_menus;
};

} // namespace Vorn
