#pragma once

#include <QModelIndex>
#include <QObject>
#include <QString>

#include "ui/widgets/filtertype.h"

namespace Vorn {

class FolderTreeItemModel;
class QueryBuilder;

// Turns the sidebar's entries into the projects table's filter: activating an entry sets the
// query builder, the filter title the status line shows, and which sidebar buttons apply. Also
// finds what the add and remove buttons act on. Free of widgets: the window sets the search field
// when searchTextRequested() comes and reloads the table on activated(). GUI thread.
class SidebarController : public QObject
{
    Q_OBJECT

public:
    struct RemovalTarget
    {
        bool valid = false;
        FilterType type = FilterType::ALL;
        long long id = -1;
        QString name;
    };

    SidebarController(FolderTreeItemModel* model, QueryBuilder* builder, QObject* parent = nullptr);

    FilterType currentFilterType() const { return m_type; }
    long long currentFilterId() const { return m_id; }
    QString currentFilterTitle() const { return m_title; }

    // The last non-empty search text, which the Last Search folder brings back.
    void setLastSearchTerm(const QString& term) { m_lastSearchTerm = term; }
    QString lastSearchTerm() const { return m_lastSearchTerm; }

    // Activates a folder or an entry: emits searchTextRequested() first where the search field
    // changes, then sets the builder, then emits activated(). Returns whether the add and remove
    // buttons apply; an invalid index changes nothing and gives false.
    bool activate(const QModelIndex& index);

    // The folder the add button adds to: the current folder, or the folder of the current entry;
    // -1 without a current index.
    static FilterType addTypeFor(const QModelIndex& current);

    // The entry the remove button removes; not valid (with a warning) for a folder, no index, or an
    // entry without id.
    RemovalTarget removalTargetFor(const QModelIndex& current) const;

signals:
    void searchTextRequested(const QString& text);
    // After each activation: whether the sidebar's add and remove buttons apply.
    void activated(bool modifiable);

private:
    void activateFolder(int row);
    void activateEntry(const QModelIndex& index);
    void filterByEntry(FilterType type, const QModelIndex& index, const QString& name);

    FolderTreeItemModel* m_model;
    QueryBuilder* m_builder;
    FilterType m_type = FilterType::ALL;
    long long m_id = -1;
    QString m_title;
    QString m_lastSearchTerm;
};

} // namespace Vorn
