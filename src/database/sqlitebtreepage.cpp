/*
 * Parses one SQLite b-tree page from raw bytes and reads table cells from it. The constructor
 * checks the header first, then records the page kind, right child, free-block chain and cell
 * pointer offsets. When a check fails, m_kind is never set and no cells are recorded. interiorCell
 * and leafCell each decode one cell, refusing offsets past the usable size or inside a free block.
 * localPayloadSize decides how much of a leaf payload sits on the page.
 */
#include "sqlitebtreepage.h"

#include <QtEndian>

#include "database/sqliteheader.h"
#include "database/sqliterecord.h"

namespace Vorn {

namespace {

quint16 read16(const QByteArray& data, int at)
{
    return qFromBigEndian<quint16>(data.constData() + at);
}

quint32 read32(const QByteArray& data, int at)
{
    return qFromBigEndian<quint32>(data.constData() + at);
}

SqliteBtreePage::Kind kindOf(unsigned char flag)
{
    // Only these four page-type flag bytes are accepted; any other byte marks the page invalid.
    switch (flag) {
    case 0x02:
        return SqliteBtreePage::Kind::INDEX_INTERIOR;
    case 0x05:
        return SqliteBtreePage::Kind::TABLE_INTERIOR;
    case 0x0a:
        return SqliteBtreePage::Kind::INDEX_LEAF;
    case 0x0d:
        return SqliteBtreePage::Kind::TABLE_LEAF;
    default:
        return SqliteBtreePage::Kind::INVALID;
    }
}

} // namespace

SqliteBtreePage::SqliteBtreePage(QByteArray data, bool firstPage, int usableSize)
    : m_data(std::move(data)), m_usableSize(usableSize)
{
    // On the first page the b-tree header follows the database file header, so its offsets start
    // after SqliteHeader::size bytes.
    const int start = firstPage ? SqliteHeader::size : 0;
    // 480 is the smallest usable size the SQLite format allows; the data must cover the usable
    // region and leave room for a 12-byte header.
    if (usableSize < 480 || m_data.size() < usableSize || start + 12 > usableSize)
        return;
    const Kind kind = kindOf(static_cast<unsigned char>(m_data.at(start)));
    if (kind == Kind::INVALID)
        return;
    const bool interior = kind == Kind::TABLE_INTERIOR || kind == Kind::INDEX_INTERIOR;
    const int headerEnd = start + (interior ? 12 : 8);
    const int cellCount = read16(m_data, start + 3);
    // A stored content start of 0 stands for 65536, which two bytes cannot hold.
    const int contentStart = read16(m_data, start + 5) == 0 ? 65536 : read16(m_data, start + 5);
    const int pointersEnd = headerEnd + 2 * cellCount;
    // The pointer array ends before the cells begin, and the cells lie within the usable part.
    if (pointersEnd > usableSize ||
        (cellCount > 0 && (contentStart < pointersEnd || contentStart >= usableSize)))
        return;
    m_kind = kind;
    if (interior)
        m_rightChild = read32(m_data, start + 8);
    readFreeBlocks(start, pointersEnd);
    m_cells.reserve(cellCount);
    for (int i = 0; i < cellCount; ++i)
        m_cells.push_back(read16(m_data, headerEnd + 2 * i));
}

// A chain that leaves the page or runs backwards is ignored: it only ever takes cells away.
void SqliteBtreePage::readFreeBlocks(int headerStart, int pointersEnd)
{
    int block = read16(m_data, headerStart + 1);
    int previousEnd = pointersEnd;
    std::vector<std::pair<int, int>> blocks;
    while (block != 0) {
        // Each block must begin at or after the end of the previous one (or of the pointer array),
        // so a chain that loops back stops instead of spinning.
        if (block < previousEnd || block + 4 > m_usableSize)
            return;
        const int size = read16(m_data, block + 2);
        if (size < 4 || block + size > m_usableSize)
            return;
        blocks.emplace_back(block, block + size);
        previousEnd = block + size;
        block = read16(m_data, block);
    }
    m_freeBlocks = std::move(blocks);
}

bool SqliteBtreePage::inFreeBlock(int offset) const
{
    for (const auto& [begin, end] : m_freeBlocks) {
        if (offset >= begin && offset < end)
            return true;
    }
    return false;
}

std::optional<SqliteBtreePage::InteriorCell> SqliteBtreePage::interiorCell(int index) const
{
    if (m_kind != Kind::TABLE_INTERIOR || index < 0 || index >= cellCount())
        return std::nullopt;
    const int at = m_cells[index];
    if (at + 5 > m_usableSize || inFreeBlock(at))
        return std::nullopt;
    InteriorCell cell;
    cell.child = read32(m_data, at);
    int keyAt = at + 4;
    if (!SqliteRecord::readVarint(m_data.constData(), m_usableSize, keyAt, cell.rowid))
        return std::nullopt;
    return cell;
}

std::optional<SqliteBtreePage::LeafCell> SqliteBtreePage::leafCell(int index) const
{
    if (m_kind != Kind::TABLE_LEAF || index < 0 || index >= cellCount())
        return std::nullopt;
    int at = m_cells[index];
    if (at >= m_usableSize || inFreeBlock(at))
        return std::nullopt;
    LeafCell cell;
    if (!SqliteRecord::readVarint(m_data.constData(), m_usableSize, at, cell.payloadSize) ||
        !SqliteRecord::readVarint(m_data.constData(), m_usableSize, at, cell.rowid) || cell.payloadSize < 1)
        return std::nullopt;
    const qint64 local = localPayloadSize(cell.payloadSize, m_usableSize);
    const bool overflows = local < cell.payloadSize;
    if (at + local + (overflows ? 4 : 0) > m_usableSize)
        return std::nullopt;
    cell.local = m_data.mid(at, local);
    if (overflows) {
        // The 4-byte first overflow page number follows the local bytes; page 0 is never a real
        // page, so a zero makes the cell unreadable.
        cell.overflow = read32(m_data, at + int(local));
        if (cell.overflow == 0)
            return std::nullopt;
    }
    return cell;
}

qint64 SqliteBtreePage::localPayloadSize(qint64 payloadSize, int usableSize)
{
    const qint64 maxLocal = usableSize - 35;
    if (payloadSize <= maxLocal)
        return payloadSize;
    const qint64 minLocal = (qint64(usableSize - 12) * 32 / 255) - 23;
    // Example with usableSize 4096: maxLocal is 4061 and minLocal is 4084*32/255 - 23 = 512 - 23 =
    // 489. A 5000-byte payload gives 489 + (5000 - 489) % 4092 = 489 + 419 = 908, which is within
    // maxLocal, so 908 bytes stay on the page.
    const qint64 local = minLocal + (payloadSize - minLocal) % (usableSize - 4);
    return local <= maxLocal ? local : minLocal;
}

} // namespace Vorn
