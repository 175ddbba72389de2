/*
 * Stores each attached menu by type with its group and the ids that were checked before the latest
 * trigger. That set is taken when the menu opens, after each associated or disassociated signal,
 * after setFiled() and after a rebuild. restore() returns the check marks to it when ProjectFiling
 * refuses a request or later emits failed(). A rebuild recreates every action from the sidebar
 * model, carries check marks over by id, and appends a "New..." action that emits
 * newFilterRequested().
 */
#include "filingmenus.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>

#include "ui/mainwindow/foldertreeitemmodel.h"
#include "ui/widgets/nameelision.h"
#include "ui/mainwindow/projectfiling.h"

namespace Vorn {

namespace {

// An action's data is its entry's database id; an action without convertible data, such as
// "New...", gives -1.
long long idOf(const QAction* action)
{
    bool converted = false;
    const long long id = action->data().toLongLong(&converted);
    return converted ? id : -1;
}

} // namespace

FilingMenus::FilingMenus(FolderTreeItemModel* model, ProjectFiling* filing, QObject* parent)
    : QObject(parent), m_model(model), m_filing(filing)
{
    // Once a filing is stored, the marks now shown become the state that a later failure returns
    // to; the id arguments are not needed.
    const auto done = [this](FilterType type, long long, long long) { remember(type); };
    connect(m_filing, &ProjectFiling::associated, this, done);
    connect(m_filing, &ProjectFiling::disassociated, this, done);
    connect(m_filing, &ProjectFiling::failed, this,
            [this](FilterType type, long long, long long) { filingFailed(type); });
}

void FilingMenus::attach(FilterType type, QActionGroup* group, QMenu* menu)
{
    // Exclusive for genres, so checking one genre unchecks the previous one and the menu shows at
    // most one checked genre.
    group->setExclusive(type == FilterType::GENRES);
    // A cut name is read whole in its entry's tooltip.
    menu->setToolTipsVisible(true);
    // Attaching the same type again replaces the earlier group and menu.
    m_menus.insert(static_cast<int>(type), Menu{group, menu, {}});
    // What the menu showed when it opened is what a failed filing goes back to.
    connect(menu, &QMenu::aboutToShow, this, [this, type] { remember(type); });
}

QSet<long long> FilingMenus::checkedIds(FilterType type) const
{
    QSet<long long> ids;
    const auto found = m_menus.constFind(static_cast<int>(type));
    if (found == m_menus.constEnd())
        return ids;
    // Actions with id -1 are skipped, so "New..." never counts as checked.
    for (const QAction* action : found->group->actions()) {
        if (action->isChecked() && idOf(action) >= 0)
            ids.insert(idOf(action));
    }
    return ids;
}

QAction* FilingMenus::actionFor(FilterType type, long long id) const
{
    const auto found = m_menus.constFind(static_cast<int>(type));
    if (found == m_menus.constEnd())
        return nullptr;
    for (QAction* action : found->group->actions()) {
        if (idOf(action) == id)
            return action;
    }
    return nullptr;
}

void FilingMenus::setFiled(FilterType type, const QSet<long long>& ids)
{
    const auto found = m_menus.find(static_cast<int>(type));
    if (found == m_menus.end())
        return;
    for (QAction* action : found->group->actions()) {
        // "New..." is not checkable and is left alone; every entry whose id is absent from `ids`
        // is unchecked.
        if (action->isCheckable())
            action->setChecked(ids.contains(idOf(action)));
    }
    // The given set becomes the fallback even if some of its ids have no action in this menu.
    found->before = ids;
}

void FilingMenus::remember(FilterType type)
{
    const auto found = m_menus.find(static_cast<int>(type));
    if (found != m_menus.end())
        found->before = checkedIds(type);
}

void FilingMenus::restore(FilterType type)
{
    const auto found = m_menus.constFind(static_cast<int>(type));
    if (found == m_menus.constEnd())
        return;
    const QSet<long long> before = found->before;
    for (QAction* action : found->group->actions()) {
        if (action->isCheckable())
            action->setChecked(before.contains(idOf(action)));
    }
}

void FilingMenus::filingFailed(FilterType type)
{
    restore(type);
}

void FilingMenus::rebuild()
{
    for (const FilterType type : {FilterType::COLLECTIONS, FilterType::GENRES, FilterType::TAGS}) {
        const auto found = m_menus.find(static_cast<int>(type));
        if (found != m_menus.end())
            rebuildMenu(type, *found);
    }
}

void FilingMenus::rebuildMenu(FilterType type, Menu& menu)
{
    const QList<FolderTreeItemModel::Entry> entries = m_model->getEntries(type);
    // Read before the old actions go, so marks survive by id: with tags 5 and 9 checked and tag 9
    // deleted, only tag 5 is checked after the rebuild.
    const QSet<long long> checked = checkedIds(type);
    for (QAction* old : menu.group->actions()) {
        menu.group->removeAction(old);
        // Removed from the menu as well, since addActions() below adds the group's actions to it
        // separately.
        menu.menu->removeAction(old);
        old->deleteLater();
    }
    // Names are elided against the font that menus are drawn with.
    const QFont font = QApplication::font("QMenu");
    for (const FolderTreeItemModel::Entry& entry : entries) {
        // A name is shown as it is: "&" would otherwise mark a mnemonic and vanish.
        const QString shown = NameElision::elided(entry.first, font);
        // Example: "Rock & Roll" becomes "Rock && Roll", which the menu shows with a single "&".
        auto* action = new QAction(QString(shown).replace(QLatin1Char('&'), QLatin1String("&&")), menu.group);
        // A tooltip is set only when elision shortened the name.
        if (shown != entry.first)
            action->setToolTip(NameElision::toolTip(entry.first));
        action->setData(QVariant::fromValue<qlonglong>(entry.second));
        action->setCheckable(true);
        action->setChecked(checked.contains(entry.second));
        menu.group->addAction(action);
    }
    // Set without data, so idOf() gives -1 and actionTriggered() ignores it; only its own
    // triggered() signal acts.
    auto* newAction = new QAction(QCoreApplication::translate("MainWindow", "New..."), menu.group);
    newAction->setCheckable(false);
    menu.group->addAction(newAction);
    connect(newAction, &QAction::triggered, this, [this, type] { emit newFilterRequested(type); });
    // Set again on every rebuild, with the same rule as in attach().
    menu.group->setExclusive(type == FilterType::GENRES);
    // The menu receives the entries in model order, then "New..." last.
    menu.menu->addActions(menu.group->actions());
    // After a rebuild, the marks now shown are what a failed filing returns to.
    menu.before = checkedIds(type);
}

void FilingMenus::actionTriggered(FilterType type, QAction* action, long long projectID)
{
    // A null action is treated as one without an id.
    const long long id = action ? idOf(action) : -1;
    if (id < 0)
        return;
    // Qt toggles a checkable action before it emits triggered(), so the checked state is already
    // the requested one. A request that is not queued is undone at once, while a later failure
    // arrives through failed().
    const bool queued = action->isChecked() ? m_filing->associate(type, id, projectID)
                                            : m_filing->disassociate(type, id, projectID);
    if (!queued)
        restore(type);
}

} // namespace Vorn
