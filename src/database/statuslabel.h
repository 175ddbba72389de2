#pragma once

#include <QString>

#include "database/filtertable.h"

namespace Vorn {

// StatusLabel, the four status kinds, is declared with the filter tables it maps onto.

// The table of the kind's labels; null for a value outside the four kinds.
const FilterTable* statusTable(StatusLabel status);

// The name of that table; empty for a value outside the four kinds.
QString tableNameForStatus(const StatusLabel& status);
// The id column of that table; empty for a value outside the four kinds.
QString idFieldNameForStatus(const StatusLabel& status);

// The SELECT of the kind's labels: the name in column 0, the id in column 1, in database order.
QString statusLabelsSelect(const StatusLabel& status);

} // namespace Vorn
