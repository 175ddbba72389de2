/*
 * Turns a click in the sidebar tree into the query builder's state. activate() tells a top-level
 * folder row from an entry under it, clears or sets the builder's search and filter, and records
 * the type, id and status-line title that the getters return. Top-level row numbers are read
 * directly as FilterType values, so the folder order must follow that enum. addTypeFor() and
 * removalTargetFor() read the same tree shape without changing any state.
 */
#include "sidebarcontroller.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFont>
#include <QGuiApplication>

#include "database/filtertable.h"
#include "database/querybuilder.h"
#include "database/sqltext.h"
#include "ui/mainwindow/foldertreeitemmodel.h"
#include "ui/widgets/nameelision.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

namespace {

// The context matches the one the titles below are marked with, so both find the same
// translations.
QString translate(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString allProjects()
{
    return translate("All Projects");
}

} // namespace

SidebarController::SidebarController(FolderTreeItemModel* model, QueryBuilder* builder, QObject* parent)
    : QObject(parent), m_model(model), m_builder(builder), m_title(allProjects())
{}

bool SidebarController::activate(const QModelIndex& index)
{
    if (!index.isValid())
        return false;
    bool modifiable = false;
    // A top-level row is a folder, and its row number is its FilterType. For an entry the type
    // comes from activateEntry(), which sets m_type before it is read below.
    if (!index.parent().isValid()) {
        activateFolder(index.row());
        modifiable = filterTypeIsModifyable(static_cast<FilterType>(index.row()));
    } else {
        activateEntry(index);
        modifiable = filterTypeIsModifyable(m_type);
    }
    emit activated(modifiable);
    return modifiable;
}

void SidebarController::activateFolder(int row)
{
    // Only the All Projects and Last Search folders change the builder. A click on any other
    // folder leaves search, filter and title as they were, though activated() still follows.
    // Neither branch touches m_id.
    if (row == static_cast<int>(FilterType::ALL)) {
        emit searchTextRequested(QString());
        m_builder->clearSearch();
        m_builder->clearFilter();
        m_title = allProjects();
        m_type = FilterType::ALL;
    } else if (row == static_cast<int>(FilterType::LAST_SEARCH)) {
        emit searchTextRequested(m_lastSearchTerm);
        m_builder->clearFilter();
        m_builder->search(escape(m_lastSearchTerm));
        m_title = allProjects();
        m_type = FilterType::LAST_SEARCH;
    }
}

void SidebarController::activateEntry(const QModelIndex& index)
{
    // An index from another model gets type -1 and changes neither the builder nor the title.
    if (index.model() != m_model) {
        m_type = static_cast<FilterType>(-1);
        return;
    }
    const QString name = m_model->data(index, Qt::DisplayRole).toString();
    const auto type = static_cast<FilterType>(index.parent().row());
    m_type = type;
    // A saved search is applied as search text: its display name fills the field and the builder,
    // the filter is dropped, and its id becomes the current id.
    if (type == FilterType::SAVED_SEARCH) {
        emit searchTextRequested(name);
        m_builder->clearFilter();
        m_builder->search(escape(name));
        m_title = allProjects();
        m_id = m_model->getSavedSearchID(index);
        return;
    }
    filterByEntry(type, index, name);
}

void SidebarController::filterByEntry(FilterType type, const QModelIndex& index, const QString& name)
{
    // The title of each table's filter, in the order of the tables; a saved search searches instead.
    static const char* const titles[] = {
        nullptr,
        QT_TRANSLATE_NOOP("MainWindow", "Collection '%1'"),
        QT_TRANSLATE_NOOP("MainWindow", "Genre '%1'"),
        QT_TRANSLATE_NOOP("MainWindow", "Tag '%1'"),
        QT_TRANSLATE_NOOP("MainWindow", "Arrangement Status '%1'"),
        QT_TRANSLATE_NOOP("MainWindow", "Lyrics Status '%1'"),
        QT_TRANSLATE_NOOP("MainWindow", "Recording Status '%1'"),
        QT_TRANSLATE_NOOP("MainWindow", "Mix/Master Status '%1'"),
    };
    const FilterTable* table = filterTableOf(type);
    // The titles are indexed by the table's id, and the first has none. A table with id 0, or a
    // type without a table, returns here with the builder untouched, though m_type is already set.
    // E.g. a genre entry named Jazz gives the title Genre 'Jazz'.
    if (!table || !titles[static_cast<int>(table->id)])
        return;
    emit searchTextRequested(QString());
    m_builder->clearSearch();
    const long long id = m_model->entryIdIn(index, type);
    m_builder->setFilter(table->id, id);
    // The window acts on the current entry only in collections, genres and tags.
    if (!table->isStatus())
        m_id = id;
    // The status line cuts a long name as the menus do.
    m_title = translate(titles[static_cast<int>(table->id)])
                  .arg(NameElision::elided(name, QGuiApplication::font()));
}

FilterType SidebarController::addTypeFor(const QModelIndex& current)
{
    // E.g. a folder in row 3 and any entry under it both give FilterType 3.
    if (!current.isValid())
        return static_cast<FilterType>(-1);
    return static_cast<FilterType>(current.parent().isValid() ? current.parent().row() : current.row());
}

SidebarController::RemovalTarget SidebarController::removalTargetFor(const QModelIndex& current) const
{
    RemovalTarget target;
    // A folder or no index gives the default, not valid, target without a warning.
    if (!current.isValid() || !current.parent().isValid())
        return target;
    target.type = current.model() == m_model ? static_cast<FilterType>(current.parent().row())
                                             : static_cast<FilterType>(-1);
    target.name = current.data(Qt::DisplayRole).toString();
    // An entry of another model gets id -1 and so reaches the warning below. Its name is read
    // before the check, so it is filled in even then.
    target.id = current.model() == m_model ? m_model->entryID(current) : -1;
    if (target.id < 0) {
        qCWarning(lcUi) << "Cannot remove filter. Could not find primary key...";
        return target;
    }
    target.valid = true;
    return target;
}

} // namespace Vorn
