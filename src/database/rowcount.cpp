#include "rowcount.h"

#include <QSqlDriver>
#include <QSqlQuery>

namespace Vorn {

int rowCount(QSqlQuery* query)
{
    if (query->driver() && query->driver()->hasFeature(QSqlDriver::QuerySize))
        return query->size();
    if (!query->last())
        return 0;
    const int count = query->at() + 1;
    // Stand before the first row, so that the caller's first next() reaches it.
    query->first();
    query->previous();
    return count;
}

} // namespace Vorn
