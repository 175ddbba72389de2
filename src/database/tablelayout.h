#pragma once

#include <QList>
#include <QString>

class QSqlDatabase;

namespace Vorn {

class SqliteRecord;

// The columns of one table as its CREATE statement defines them, read back from SQLite
// (PRAGMA table_info) on a file made with the program's own statements, so that what the salvage
// expects of a row follows the schema in code. Tells whether a record found on a page could be a
// row of the table. Any thread.
class TableLayout
{
public:
    struct Column
    {
        QString name;
        QString declaredType;
        bool notNull = false;
        bool hasDefault = false;
    };

    QString name;
    QList<Column> columns;
    // The column that is the row id (an INTEGER PRIMARY KEY), -1 when none: SQLite stores NULL in
    // its place in the record.
    int rowIdColumn = -1;
    // The table's root page in the file the layout was read from: where a file made by the same
    // statements in the same order keeps it.
    quint32 rootPage = 0;

    // The fewest columns a row can have: rows written before a column was added hold fewer,
    // but never fewer than up to the last column that can be neither NULL nor left to a default.
    int minimumColumns() const;

    // True when `record` can be a row of the table: no more columns than it has and enough,
    // NULL in the row id's place and in no NOT NULL column. `strictly`: each value is also of a
    // kind its column's declared type keeps (text in a text column, numbers in a numeric one), as
    // the program writes them; used to tell which table a page found on its own belongs to.
    bool fits(const SqliteRecord& record, bool strictly) const;

    // The tables of `database` in the order they were made; empty when it cannot be read.
    static QList<TableLayout> readAll(const QSqlDatabase& database);
};

} // namespace Vorn
