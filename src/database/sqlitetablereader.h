#pragma once

#include <limits>
#include <vector>

#include <QSet>

#include "database/sqliterecord.h"

namespace Vorn {

class SqlitePages;

// Reads the rows of SQLite tables from their pages, without SQLite: each table b-tree from its
// root page down to its leaves, following interior pages, leaf cells and overflow chains, and
// reading on past whatever does not read. Every page is read at most once across all walks, so
// damaged pointers that lead in circles or into another tree cannot loop or count a row twice;
// every length is checked against the page or the file before it is used. Made, used and dropped
// on one thread.
class SqliteTableReader
{
public:
    struct Row
    {
        qint64 rowid = 0;
        SqliteRecord record;
    };

    // Row ids in (low, high] that lay under a page or a cell that did not read.
    struct Gap
    {
        qint64 low = std::numeric_limits<qint64>::min();
        qint64 high = std::numeric_limits<qint64>::max();

        bool holds(qint64 rowid) const { return rowid > low && rowid <= high; }
    };

    struct Walk
    {
        std::vector<Row> rows;
        std::vector<Gap> gaps;
        // Pages of the tree that were read.
        int pages = 0;
        // Cells on them that did not read (their rows are lost).
        int lostCells = 0;
    };

    SqliteTableReader(const SqlitePages& pages, SqliteRecord::Encoding encoding);

    // The rows of the table b-tree whose root is `root`, each read by itself: a page, a cell or
    // an overflow chain that does not read loses what lies under it, and its row ids are noted
    // as a gap.
    Walk walk(quint32 root);

    // Whether `number` is a table b-tree page that no walk has read, and that is not free.
    bool isUnreadTablePage(quint32 number) const;
    // Table b-tree pages no walk has read, in page order, those that no other such page names
    // as a child first: the tops of trees cut off from their root.
    std::vector<quint32> unreadTablePages() const;


private:
    void readFreeList();
    bool takePage(quint32 number);
    bool readPayload(const QByteArray& local, qint64 size, quint32 overflow, QByteArray& payload);

    const SqlitePages& m_pages;
    SqliteRecord::Encoding m_encoding;
    std::vector<bool> m_read;
    // The free pages the file lists, which hold nothing of any table.
    QSet<quint32> m_free;
};

} // namespace Vorn
