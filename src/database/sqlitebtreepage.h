#pragma once

#include <optional>
#include <vector>

#include <QByteArray>

namespace Vorn {

// One page of an SQLite b-tree, read after the file format: its header, its array of cell
// pointers and its cells, each checked against the page's bounds so that a page a failing disk
// overwrote is refused or yields only the cells that still lie whole within it. Cells that start
// inside a free block are not cells. Any thread.
class SqliteBtreePage
{
public:
    enum class Kind
    {
        INVALID,
        TABLE_INTERIOR,
        TABLE_LEAF,
        INDEX_INTERIOR,
        INDEX_LEAF,
    };

    struct InteriorCell
    {
        quint32 child = 0;
        // The largest row id under the child.
        qint64 rowid = 0;
    };

    struct LeafCell
    {
        qint64 rowid = 0;
        // The whole record's size; `local` holds its first bytes, the rest is on overflow pages.
        qint64 payloadSize = 0;
        QByteArray local;
        // The first overflow page, 0 when the record lies whole in the cell.
        quint32 overflow = 0;
    };

    // `firstPage`: page 1, whose b-tree header follows the file's 100-byte header.
    SqliteBtreePage(QByteArray data, bool firstPage, int usableSize);

    Kind kind() const { return m_kind; }
    bool isTable() const { return m_kind == Kind::TABLE_INTERIOR || m_kind == Kind::TABLE_LEAF; }
    int cellCount() const { return int(m_cells.size()); }
    // An interior page's child after its last cell.
    quint32 rightChild() const { return m_rightChild; }

    // Nothing for a cell that does not lie whole within the page.
    std::optional<InteriorCell> interiorCell(int index) const;
    std::optional<LeafCell> leafCell(int index) const;

    // The bytes of a table record's payload kept in its leaf cell, by the file format's rule.
    static qint64 localPayloadSize(qint64 payloadSize, int usableSize);

private:
    void readFreeBlocks(int headerStart, int pointersEnd);
    bool inFreeBlock(int offset) const;

    QByteArray m_data;
    int m_usableSize = 0;
    Kind m_kind = Kind::INVALID;
    quint32 m_rightChild = 0;
    // The offset of each cell, in order.
    std::vector<int> m_cells;
    // Free blocks as [start, end) offsets.
    std::vector<std::pair<int, int>> m_freeBlocks;
};

} // namespace Vorn
