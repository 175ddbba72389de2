/*
 * Reads a write-ahead log once, when the object is made: the 32-byte header's magic, page size and
 * checksum must check out, then fixed-size frames are walked in order under one running checksum
 * that carries on from the header through every frame. Frames gather in a pending map until a
 * frame with a nonzero page count commits them; their offsets then replace older ones in
 * `m_pages`, and their copies of the page-1 header are appended. The first frame whose salts,
 * checksum or page number fail ends the walk, so an uncommitted tail is dropped. `continues` later
 * compares the marks in those headers with the file's.
 */
#include "sqlitelog.h"

#include <QFile>
#include <QtEndian>

#include "database/sqliteheader.h"

namespace Vorn {

namespace {

constexpr int logHeaderSize = 32;
constexpr int frameHeaderSize = 24;
constexpr quint32 magicLittleEndian = 0x377f0682;
constexpr quint32 magicBigEndian = 0x377f0683;
// Where SQLite's header keeps the user version and the application id.
constexpr int userVersionOffset = 60;
constexpr int applicationIdOffset = 68;

quint32 bigEndian32(const char* bytes)
{
    return qFromBigEndian<quint32>(bytes);
}

// SQLite's running checksum of a log: two sums over 32-bit words, read in the order the log's
// magic names.
struct Checksum
{
    bool bigEndianWords = false;
    quint32 first = 0;
    quint32 second = 0;

    void add(const char* bytes, int size)
    {
        // Only whole 8-byte pairs are summed; a remainder shorter than 8 bytes adds nothing. Both
        // sums wrap modulo 2^32 as unsigned arithmetic.
        for (int at = 0; at + 8 <= size; at += 8) {
            const quint32 a =
                bigEndianWords ? qFromBigEndian<quint32>(bytes + at) : qFromLittleEndian<quint32>(bytes + at);
            const quint32 b = bigEndianWords ? qFromBigEndian<quint32>(bytes + at + 4)
                                             : qFromLittleEndian<quint32>(bytes + at + 4);
            // `second` takes the `first` just updated, so the sums depend on the order of the
            // words, and swapping `a` and `b` changes the result.
            first += a + second;
            second += b + first;
        }
    }
    bool matches(const char* stored) const
    {
        // The stored sums are read big-endian whatever word order the magic chose for summing.
        return bigEndian32(stored) == first && bigEndian32(stored + 4) == second;
    }
};

bool isPageSize(quint32 size)
{
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

} // namespace

SqliteLog::SqliteLog(const QString& path)
{
    read(path);
}

void SqliteLog::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray header = file.read(logHeaderSize);
    if (header.size() != logHeaderSize)
        return;
    const quint32 magic = bigEndian32(header.constData());
    const quint32 pageSize = bigEndian32(header.constData() + 8);
    // The two magics differ only in the last bit, which picks big-endian words (0x377f0683) or
    // little-endian ones (0x377f0682) for the checksum.
    if ((magic != magicLittleEndian && magic != magicBigEndian) || !isPageSize(pageSize))
        return;
    Checksum checksum;
    checksum.bigEndianWords = magic == magicBigEndian;
    // The header's checksum covers its bytes 0-23 and is stored at 24-31; the same state then runs
    // on into the first frame, so a frame checks out only after every frame before it.
    checksum.add(header.constData(), 24);
    if (!checksum.matches(header.constData() + 24))
        return;
    m_pageSize = int(pageSize);
    // Bytes 16-23 are the salts that every frame of this log copies into its bytes 8-15; a frame
    // with other salts is left from an earlier log and ends the walk.
    const QByteArray salts = header.mid(16, 8);

    // Frames count only once a commit frame ends their transaction.
    std::unordered_map<quint32, qint64> pending;
    QList<QByteArray> pendingFirstPages;
    // For example, pages of 4096 bytes give frames of 4120, and frame n (from 0) starts at 32 + n
    // * 4120.
    const qint64 frameSize = frameHeaderSize + qint64(pageSize);
    // Only whole frames are read; a partial frame at the end of the file is never looked at.
    for (qint64 at = logHeaderSize; at + frameSize <= file.size(); at += frameSize) {
        if (!file.seek(at))
            break;
        const QByteArray frame = file.read(frameSize);
        if (frame.size() != frameSize || frame.mid(8, 8) != salts)
            break;
        // A frame's checksum covers its first 8 bytes (page number and commit size) and its page,
        // not the salts or the stored sums at 16-23.
        checksum.add(frame.constData(), 8);
        checksum.add(frame.constData() + frameHeaderSize, int(pageSize));
        if (!checksum.matches(frame.constData() + 16))
            break;
        const quint32 page = bigEndian32(frame.constData());
        const quint32 pagesAfterCommit = bigEndian32(frame.constData() + 4);
        if (page == 0)
            break;
        // The offset points past the frame header to the page itself; a later frame for the same
        // page in the same transaction replaces it.
        pending[page] = at + frameHeaderSize;
        if (page == 1)
            pendingFirstPages << frame.mid(frameHeaderSize, SqliteHeader::size);
        // A zero here means the transaction goes on; a nonzero value commits it and gives the
        // database's size in pages.
        if (pagesAfterCommit == 0)
            continue;
        // Committed offsets overwrite those of earlier transactions, so each page keeps its newest
        // committed copy.
        for (const auto& [number, offset] : pending)
            m_pages[number] = offset;
        m_firstPageHeaders << pendingFirstPages;
        m_databasePages = pagesAfterCommit;
        pending.clear();
        pendingFirstPages.clear();
    }
}

bool SqliteLog::continues(const QByteArray& fileHeader) const
{
    if (m_firstPageHeaders.isEmpty())
        return true;
    const quint32 fileMark = markOf(fileHeader);
    if (previousMarkOf(m_firstPageHeaders.first()) == fileMark)
        return true;
    for (const QByteArray& header : m_firstPageHeaders) {
        if (markOf(header) == fileMark)
            return true;
    }
    return false;
}

quint32 SqliteLog::markOf(const QByteArray& header)
{
    // A header shorter than 100 bytes gives 0, as it does in `previousMarkOf`.
    return header.size() >= SqliteHeader::size ? bigEndian32(header.constData() + userVersionOffset) : 0;
}

quint32 SqliteLog::previousMarkOf(const QByteArray& header)
{
    return header.size() >= SqliteHeader::size ? bigEndian32(header.constData() + applicationIdOffset) : 0;
}

} // namespace Vorn
