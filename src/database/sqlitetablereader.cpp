/*
 * Reads SQLite table b-trees page by page without SQLite. The constructor first collects the
 * free-list pages. takePage then claims each page at most once, refusing page 0, numbers past the
 * file, free pages and pages already read. walk() keeps a stack of pages, each with the row-id
 * range it may hold and its depth; leaf payloads are gathered through readPayload's overflow
 * chains. Whatever does not read becomes a gap or a lost cell, and the walk goes on.
 */
#include "sqlitetablereader.h"

#include <algorithm>

#include <QtEndian>

#include "database/sqlitebtreepage.h"
#include "database/sqlitepages.h"

namespace Vorn {

namespace {

// SQLite's own bound on the depth of a b-tree; a deeper path is a loop of damaged pointers.
constexpr int maximumDepth = 20;
// SQLite's default bound on the size of one value.
constexpr qint64 maximumPayload = 1000000000;
// Where the file's header keeps its first free-list trunk page.
constexpr int freeListOffset = 32;

quint32 read32(const QByteArray& data, int at)
{
    // Big-endian, as SQLite stores its header fields and page pointers.
    return qFromBigEndian<quint32>(data.constData() + at);
}

} // namespace

// m_read has count()+1 entries so a page number, which starts at 1, indexes it directly; slot 0
// stays unused.
SqliteTableReader::SqliteTableReader(const SqlitePages& pages, SqliteRecord::Encoding encoding)
    : m_pages(pages), m_encoding(encoding), m_read(size_t(pages.count()) + 1, false)
{
    // Done before any walk, so takePage refuses free pages from the first call.
    readFreeList();
}

// The free list as the header begins it: trunk pages naming leaf pages. A trunk that does not read
// or leads back ends it.
void SqliteTableReader::readFreeList()
{
    const QByteArray first = m_pages.page(1);
    if (first.size() < freeListOffset + 8)
        return;
    quint32 trunk = read32(first, freeListOffset);
    QSet<quint32> trunks;
    // A trunk spends 8 bytes on its next trunk and leaf count, then 4 bytes per leaf: with 4096
    // usable bytes, at most 1022 leaves.
    const int perTrunk = (m_pages.usableSize() - 8) / 4;
    while (trunk != 0 && trunk <= m_pages.count() && !trunks.contains(trunk)) {
        trunks.insert(trunk);
        m_free.insert(trunk);
        const QByteArray data = m_pages.page(trunk);
        if (data.isEmpty())
            return;
        const quint32 leaves = read32(data, 4);
        // The trunk itself stays free, but none of its leaves are taken.
        if (leaves > quint32(perTrunk))
            return;
        for (quint32 i = 0; i < leaves; ++i) {
            const quint32 leaf = read32(data, 8 + int(4 * i));
            if (leaf != 0 && leaf <= m_pages.count())
                m_free.insert(leaf);
        }
        // The next trunk's number sits at offset 0.
        trunk = read32(data, 0);
    }
}

// Once this returns true the page is marked read, and every later call for it fails, in this walk
// or any other.
bool SqliteTableReader::takePage(quint32 number)
{
    if (number == 0 || number > m_pages.count() || m_read[number] || m_free.contains(number))
        return false;
    m_read[number] = true;
    return true;
}

bool SqliteTableReader::readPayload(const QByteArray& local, qint64 size, quint32 overflow,
                                    QByteArray& payload)
{
    payload = local;
    qint64 remaining = size - local.size();
    const int perPage = m_pages.usableSize() - 4;
    // Each overflow page gives all but its 4-byte next pointer, so 4092 bytes with 4096 usable. A
    // chain that would need at least as many pages as the file has fails before anything is read.
    if (size > maximumPayload || remaining < 0 || remaining / perPage >= qint64(m_pages.count()))
        return false;
    quint32 next = overflow;
    while (remaining > 0) {
        // takePage refuses page 0, so a chain that ends while bytes remain fails here.
        if (!takePage(next))
            return false;
        const QByteArray data = m_pages.page(next);
        if (data.isEmpty())
            return false;
        // Only the last page is cut short: 5000 remaining bytes take 4092, then 908.
        const int chunk = int(std::min<qint64>(remaining, perPage));
        payload.append(data.constData() + 4, chunk);
        remaining -= chunk;
        next = read32(data, 0);
    }
    // The last page of a chain names no next one; one that does was overwritten.
    return next == 0;
}

SqliteTableReader::Walk SqliteTableReader::walk(quint32 root)
{
    struct Pending
    {
        quint32 page;
        Gap range;
        int depth;
    };
    Walk walk;
    // The root starts with the whole row-id range, so a root that does not read leaves one gap
    // covering every id.
    std::vector<Pending> pending{{root, Gap(), 0}};
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        if (next.depth > maximumDepth || !takePage(next.page)) {
            walk.gaps.push_back(next.range);
            continue;
        }
        const SqliteBtreePage page(m_pages.page(next.page), next.page == 1, m_pages.usableSize());
        // A page claimed but not a table page stays claimed for later walks, but is not counted in
        // walk.pages.
        if (!page.isTable()) {
            walk.gaps.push_back(next.range);
            continue;
        }
        ++walk.pages;
        if (page.kind() == SqliteBtreePage::Kind::TABLE_INTERIOR) {
            std::vector<Pending> children;
            qint64 low = next.range.low;
            bool lostCell = false;
            for (int i = 0; i < page.cellCount(); ++i) {
                const std::optional<SqliteBtreePage::InteriorCell> cell = page.interiorCell(i);
                // Keys rise from cell to cell within the parent's range; one that does not is damage.
                if (!cell || cell->rowid <= low || cell->rowid > next.range.high) {
                    lostCell = true;
                    continue;
                }
                // In range (0, 100] with keys 10, 5, 50: key 5 is dropped, then at 50 the gap (10,
                // 50] is noted and child (10, 50] is still queued.
                if (lostCell)
                    walk.gaps.push_back({low, cell->rowid});
                lostCell = false;
                children.push_back({cell->child, {low, cell->rowid}, next.depth + 1});
                low = cell->rowid;
            }
            if (lostCell)
                walk.gaps.push_back({low, next.range.high});
            // The right child is queued even after trailing lost cells, over the same range as the
            // gap just noted.
            children.push_back({page.rightChild(), {low, next.range.high}, next.depth + 1});
            // Taken from the back: the leftmost child is read first.
            pending.insert(pending.end(), children.rbegin(), children.rend());
            continue;
        }
        for (int i = 0; i < page.cellCount(); ++i) {
            const std::optional<SqliteBtreePage::LeafCell> cell = page.leafCell(i);
            QByteArray payload;
            // Overflow pages taken before a chain fails stay claimed and are not read again.
            if (!cell || !readPayload(cell->local, cell->payloadSize, cell->overflow, payload)) {
                ++walk.lostCells;
                continue;
            }
            std::optional<SqliteRecord> record = SqliteRecord::decode(payload, m_encoding);
            if (record)
                walk.rows.push_back({cell->rowid, std::move(*record)});
            else
                ++walk.lostCells;
        }
    }
    return walk;
}

bool SqliteTableReader::isUnreadTablePage(quint32 number) const
{
    if (number == 0 || number > m_pages.count() || m_read[number] || m_free.contains(number))
        return false;
    // Parses the page again on each call and claims nothing, so it can be asked repeatedly.
    return SqliteBtreePage(m_pages.page(number), number == 1, m_pages.usableSize()).isTable();
}

std::vector<quint32> SqliteTableReader::unreadTablePages() const
{
    std::vector<quint32> pages;
    QSet<quint32> children;
    for (quint32 number = 1; number <= m_pages.count(); ++number) {
        if (m_read[number] || m_free.contains(number))
            continue;
        const SqliteBtreePage page(m_pages.page(number), number == 1, m_pages.usableSize());
        if (!page.isTable())
            continue;
        pages.push_back(number);
        if (page.kind() != SqliteBtreePage::Kind::TABLE_INTERIOR)
            continue;
        for (int i = 0; i < page.cellCount(); ++i) {
            if (const std::optional<SqliteBtreePage::InteriorCell> cell = page.interiorCell(i))
                children.insert(cell->child);
        }
        // Children are gathered from every unread table page, so a page named by an unread parent
        // is moved behind the tops.
        children.insert(page.rightChild());
    }
    // The partition is stable, so page order holds within each group: for unread pages 3, 5 and 8,
    // where 3 names 5, the result is 3, 8, 5.
    std::stable_partition(pages.begin(), pages.end(),
                          [&children](quint32 number) { return !children.contains(number); });
    return pages;
}

} // namespace Vorn
