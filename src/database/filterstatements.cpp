/*
 * Builds SQL text for the sidebar filter tables by filling FilterTable's names into fixed
 * templates. Whether a table has filing rows or a project column decides the template a method
 * uses; mapTable is checked first. An empty result means the operation does not apply to that
 * table.
 */
#include "filterstatements.h"

#include "database/sqltext.h"

namespace Vorn {

namespace {

QString number(qint64 value)
{
    return QString::number(value);
}

bool hasMap(const FilterTable& table)
{
    return !table.mapTable.isEmpty();
}

bool hasColumn(const FilterTable& table)
{
    return !table.projectColumn.isEmpty();
}

} // namespace

QString FilterStatements::entries(const FilterTable& table)
{
    return QStringLiteral("SELECT %1, %2 FROM %3").arg(table.nameColumn, table.idColumn, table.table);
}

QString FilterStatements::sidebarEntries(const FilterTable& table)
{
    // Status labels keep their id order, so the default label 0 comes first. Other entries sort by
    // name with "b" and "B" together.
    const QString order = table.isStatus() ? QString(table.idColumn) + QLatin1String(" ASC")
                                           : QString(table.nameColumn) + QLatin1String(" COLLATE NOCASE ASC");
    // %1 appears twice, so the name column fills both the select list and the non-empty test.
    return QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 != '' ORDER BY %4;")
        .arg(table.nameColumn, table.idColumn, table.table, order);
}

QString FilterStatements::names(const FilterTable& table)
{
    return QStringLiteral("SELECT %1 FROM %2").arg(table.nameColumn, table.table);
}

QString FilterStatements::insert(const FilterTable& table, const QString& name)
{
    // The name is the only text from outside; escape() prepares it for the single-quoted literal.
    return QStringLiteral("INSERT INTO %1 (%2) VALUES ('%3')")
        .arg(table.table, table.nameColumn, escape(name));
}

QString FilterStatements::rename(const FilterTable& table, qint64 id, const QString& name)
{
    return QStringLiteral("UPDATE %1 SET %2='%3' WHERE %4=%5")
        .arg(table.table, table.nameColumn, escape(name), table.idColumn, number(id));
}

QString FilterStatements::remove(const FilterTable& table, qint64 id)
{
    return QStringLiteral("DELETE FROM %1 WHERE %2=%3").arg(table.table, table.idColumn, number(id));
}

QString FilterStatements::referringProjectNames(const FilterTable& table, qint64 id)
{
    // Saved searches have neither a map table nor a project column, so they get no statement.
    if (!hasMap(table) && !hasColumn(table))
        return QString();
    return QStringLiteral("SELECT name FROM projects WHERE %1").arg(projectsCondition(table, id));
}

QString FilterStatements::clearReferences(const FilterTable& table, qint64 id)
{
    // For map tables only the filing rows go, and projects are untouched. For example, removing
    // tag 7 deletes the project_tag_map rows with tag_id=7.
    if (hasMap(table))
        return QStringLiteral("DELETE FROM %1 WHERE %2=%3").arg(table.mapTable, table.idColumn, number(id));
    if (hasColumn(table)) {
        // %1 is used twice. For example, genres set genre_id=NULL where genre_id=5, while status
        // kinds set their column to 0.
        return QStringLiteral("UPDATE projects SET %1=%2 WHERE %1=%3")
            .arg(table.projectColumn, table.noEntry, number(id));
    }
    return QString();
}

QString FilterStatements::file(const FilterTable& table, qint64 id, qint64 projectId)
{
    if (hasMap(table)) {
        // The SELECT without FROM yields a row only while the pair is absent. Running this twice
        // for tag 7 and project 12 therefore leaves one row.
        return QStringLiteral("INSERT INTO %1 (%2, project_id) SELECT %3, %4 WHERE NOT EXISTS "
                              "(SELECT 1 FROM %1 WHERE %2=%3 AND project_id=%4)")
            .arg(table.mapTable, table.idColumn, number(id), number(projectId));
    }
    if (hasColumn(table)) {
        return QStringLiteral("UPDATE projects SET %1=%2 WHERE project_id=%3")
            .arg(table.projectColumn, number(id), number(projectId));
    }
    return QString();
}

QString FilterStatements::entriesOfProject(const FilterTable& table, qint64 projectId)
{
    // A project column holds at most one entry, so only map tables answer this.
    if (!hasMap(table))
        return QString();
    return QStringLiteral("SELECT %1 FROM %2 WHERE project_id=%3")
        .arg(table.idColumn, table.mapTable, number(projectId));
}

QString FilterStatements::unfile(const FilterTable& table, qint64 id, qint64 projectId)
{
    if (hasMap(table)) {
        return QStringLiteral("DELETE FROM %1 WHERE %2=%3 AND project_id=%4")
            .arg(table.mapTable, table.idColumn, number(id), number(projectId));
    }
    if (hasColumn(table)) {
        return QStringLiteral("UPDATE projects SET %1=%2 WHERE project_id=%3")
            .arg(table.projectColumn, table.noEntry, number(projectId));
    }
    return QString();
}

QString FilterStatements::projectsCondition(const FilterTable& table, qint64 id)
{
    if (hasMap(table)) {
        return QStringLiteral("project_id IN (SELECT project_id FROM %1 WHERE %2=%3) ")
            .arg(table.mapTable, table.idColumn, number(id));
    }
    if (hasColumn(table))
        return QStringLiteral("%1=%2").arg(table.projectColumn, number(id));
    return QString();
}

} // namespace Vorn
