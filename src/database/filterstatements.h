#pragma once

#include <QString>
#include <QtGlobal>

#include "database/filtertable.h"

namespace Vorn {

// The statements about the entries of the tables behind the sidebar filters and the projects that
// refer to them. Table and column names come from FilterTable only; ids are written in decimal and
// names pass through escape(). Any thread.
//
// A statement that does not apply to the table (the references of a saved search) is empty.
class FilterStatements
{
public:
    // (name, id) of every entry, in database order.
    static QString entries(const FilterTable& table);
    // (name, id) of the entries the sidebar lists: none with an empty name; status labels by id, the
    // others by name regardless of case.
    static QString sidebarEntries(const FilterTable& table);
    // The names alone, in database order.
    static QString names(const FilterTable& table);

    // A new entry named `name`; the database picks its id.
    static QString insert(const FilterTable& table, const QString& name);
    static QString rename(const FilterTable& table, qint64 id, const QString& name);
    static QString remove(const FilterTable& table, qint64 id);

    // The names of the projects that refer to the entry.
    static QString referringProjectNames(const FilterTable& table, qint64 id);
    // Takes every project's reference to the entry away: the filing rows go, a project column falls
    // back to none (NULL) or the default label (0).
    static QString clearReferences(const FilterTable& table, qint64 id);

    // Files the project into the entry; a pair already filed is not filed twice.
    static QString file(const FilterTable& table, qint64 id, qint64 projectId);
    // The ids of the entries a project is filed into, for the tables with filing rows (collections
    // and tags).
    static QString entriesOfProject(const FilterTable& table, qint64 projectId);
    // Takes the project out of the entry.
    static QString unfile(const FilterTable& table, qint64 id, qint64 projectId);

    // The condition on projects that keeps the projects filed into the entry.
    static QString projectsCondition(const FilterTable& table, qint64 id);
};

} // namespace Vorn
