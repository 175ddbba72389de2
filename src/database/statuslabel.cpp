#include "statuslabel.h"

#include "database/filterstatements.h"

const Vorn::FilterTable* statusTable(StatusLabel status)
{
    return Vorn::FilterTable::ofStatus(status);
}

QString tableNameForStatus(const StatusLabel& status)
{
    const Vorn::FilterTable* table = statusTable(status);
    return table ? QString(table->table) : QString();
}

QString idFieldNameForStatus(const StatusLabel& status)
{
    const Vorn::FilterTable* table = statusTable(status);
    return table ? QString(table->idColumn) : QString();
}

QString statusLabelsSelect(const StatusLabel& status)
{
    const Vorn::FilterTable* table = statusTable(status);
    return table ? Vorn::FilterStatements::entries(*table) : QString();
}
