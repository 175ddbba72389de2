#pragma once

#include <QObject>
#include <QString>

#include "ui/widgets/filtertype.h"

class QSqlQueryModel;

namespace Vorn {

// The work of the remove filter dialog, free of widgets: which projects refer to an entry, and the
// statements that take the references away and delete the entry. Answers come back as signals on
// the GUI thread; a callback that finds the removal gone leaves it alone.
//
// The references are cleared first and the entry is deleted after that succeeded, so a failure in
// between never leaves filing rows or project values behind for a later entry that reuses the id.
class FilterRemoval : public QObject
{
    Q_OBJECT

public:
    FilterRemoval(FilterType type, long long id, QObject* parent = nullptr);
    ~FilterRemoval() override;

    FilterType type() const { return m_type; }
    long long id() const { return m_id; }

    // Saved searches, collections, genres, tags and the four status kinds.
    bool isRemovable() const;
    // The default status (id 0) of a status kind.
    bool isDefaultStatus() const;
    // The translated word for the kind ("Collection", ...); empty for other kinds.
    QString typeName() const;

    // Empty for kinds without a list (saved searches and the unremovable ones).
    QString affectedProjectsStatement() const;
    QString clearReferencesStatement() const;
    QString deleteStatement() const;

    // Queues the list of affected projects at the back of the task queue; affectedProjectsLoaded()
    // follows. Nothing is queued for a kind without a list.
    void loadAffectedProjects();
    // The list once it arrived (owned by this object), else null.
    QSqlQueryModel* affectedProjects() const { return m_projects; }

    // Queues the removal chain. A default status throws Exception; an unremovable kind does
    // nothing. The chain runs to its end even when this object is destroyed meanwhile.
    void remove();

signals:
    void affectedProjectsLoaded(int count);
    void removed();

private:
    FilterType m_type;
    long long m_id;
    // The table of the kind; null for a kind that cannot be removed.
    const FilterTable* m_table;
    QSqlQueryModel* m_projects = nullptr;
};

} // namespace Vorn
