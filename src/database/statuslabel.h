#pragma once

#include <QString>
#include <QtGlobal>

namespace Vorn {
struct FilterTable;
}

// The four status kinds every project carries; the value is the row of the kind in the status
// page's combo box.
enum class StatusLabel : qint32
{
    Arrangement = 0,
    Lyrics = 1,
    Recording = 2,
    MixMaster = 3,
};

// The table of the kind's labels; null for a value outside the four kinds.
const Vorn::FilterTable* statusTable(StatusLabel status);

// The name of that table; empty for a value outside the four kinds.
QString tableNameForStatus(const StatusLabel& status);
// The id column of that table; empty for a value outside the four kinds.
QString idFieldNameForStatus(const StatusLabel& status);

// The SELECT of the kind's labels: the name in column 0, the id in column 1, in database order.
QString statusLabelsSelect(const StatusLabel& status);
