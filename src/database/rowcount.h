#pragma once

class QSqlQuery;

namespace Vorn {

// Number of rows of an executed SELECT; leaves the query before its first row. Call it on the
// thread that runs the query.
int rowCount(QSqlQuery* query);

} // namespace Vorn
