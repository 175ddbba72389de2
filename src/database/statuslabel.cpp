/*
 * Maps a status kind to its filter table through FilterTable::ofStatus, then reads the table name,
 * id column or label SELECT from it. Each function returns an empty string when no table is found.
 */
#include "statuslabel.h"

#include "database/filterstatements.h"

namespace Vorn {

const FilterTable* statusTable(StatusLabel status)
{
    return FilterTable::ofStatus(status);
}

QString tableNameForStatus(const StatusLabel& status)
{
    const FilterTable* table = statusTable(status);
    return table ? QString(table->table) : QString();
}

QString idFieldNameForStatus(const StatusLabel& status)
{
    const FilterTable* table = statusTable(status);
    return table ? QString(table->idColumn) : QString();
}

QString statusLabelsSelect(const StatusLabel& status)
{
    const FilterTable* table = statusTable(status);
    return table ? FilterStatements::entries(*table) : QString();
}

} // namespace Vorn
