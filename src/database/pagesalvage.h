#pragma once

#include <vector>

#include <QList>
#include <QString>

#include "database/sqlitetablereader.h"
#include "database/tablelayout.h"

namespace Vorn {

// Reads the rows of a damaged SQLite file from its pages, where SQLite itself stops at the first
// page that does not read or refuses the whole file (a schema overwritten on page 1):
// - each table is found by the file's own schema, or, where that no longer reads, at the root page
//   a file made by the same statements keeps it, when the rows there fit the table's layout;
// - each table is read to its end, past pages that do not read (SqliteTableReader);
// - pages cut off from their table by a damaged page above them are read too, and given back to
//   the one table whose lost row ids and layout they fit; free pages never are.
// Any thread; reads the file and its log only.
class PageSalvage
{
public:
    struct Table
    {
        TableLayout layout;
        std::vector<SqliteTableReader::Row> rows;
    };

    // The rows of each table of `layouts` that still read in the file at `path`, with the log at
    // `logPath` laid over it unless that is empty. Tables in the order of `layouts`.
    static QList<Table> read(const QString& path, const QString& logPath, const QList<TableLayout>& layouts);
};

} // namespace Vorn
