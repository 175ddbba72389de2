/*
 * Serves pages by number from the database file, or from the log's newest committed copy where the
 * log holds one; the constructor fixes the page count and the sources once, and `page` reads each
 * page afresh from the disk.
 */
#include "sqlitepages.h"

#include <algorithm>

#include "database/sqlitelog.h"

namespace Vorn {

namespace {

// SQLite's own limit on the number of pages of a file.
constexpr quint32 maximumPageCount = 0xfffffffe;

} // namespace

SqlitePages::SqlitePages(const QString& path, int pageSize, int reservedBytes, const QString& logPath)
    : m_file(path), m_pageSize(pageSize), m_reservedBytes(reservedBytes)
{
    // A usable size under 480 bytes or an unopenable file leaves the object closed, and `page`
    // then returns empty for every number.
    if (pageSize < 512 || pageSize > 65536 || reservedBytes < 0 || pageSize - reservedBytes < 480 ||
        !m_file.open(QIODevice::ReadOnly))
        return;
    m_open = true;
    // For example, a file of 10000 bytes in pages of 4096 counts 2 pages; the partial page at the
    // end is not counted.
    m_count = quint32(std::min<qint64>(m_file.size() / pageSize, maximumPageCount));
    if (logPath.isEmpty())
        return;
    const SqliteLog log(logPath);
    // A log of another page size cannot be laid over the file and is ignored, leaving the file
    // alone.
    if (!log.hasFrames() || log.pageSize() != pageSize)
        return;
    m_log = std::make_unique<QFile>(logPath);
    if (!m_log->open(QIODevice::ReadOnly)) {
        m_log.reset();
        return;
    }
    m_logPages = log.pages();
    // A log that shrank the file leaves pages past its end that SQLite no longer reads.
    m_count = log.databasePages();
}

QByteArray SqlitePages::page(quint32 number) const
{
    if (!m_open || number == 0 || number > m_count)
        return {};
    QFile* source = &m_file;
    // For example, page 3 in pages of 4096 starts at byte 8192 of the file.
    qint64 offset = qint64(number - 1) * m_pageSize;
    if (m_log) {
        const auto found = m_logPages.find(number);
        if (found != m_logPages.end()) {
            source = m_log.get();
            offset = found->second;
        }
    }
    if (!source->seek(offset))
        return {};
    QByteArray bytes = source->read(m_pageSize);
    if (bytes.size() != m_pageSize)
        return {};
    return bytes;
}

} // namespace Vorn
