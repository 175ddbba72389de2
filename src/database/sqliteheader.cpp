#include "sqliteheader.h"

#include <QtEndian>

namespace Vorn {

namespace {

const QByteArray magic = QByteArrayLiteral("SQLite format 3\0");

constexpr int minimumPageSize = 512;
constexpr int maximumPageSize = 65536;
constexpr int defaultPageSize = 4096;
// The version of SQLite said to have written the file last; any will do for reading.
constexpr quint32 writerVersion = 3040001;

bool isPageSize(qint64 size)
{
    return size >= minimumPageSize && size <= maximumPageSize && (size & (size - 1)) == 0;
}

// The page size the header names; 1 stands for 65536.
int namedPageSize(const QByteArray& header)
{
    if (header.size() < SqliteHeader::size)
        return 0;
    const int named = qFromBigEndian<quint16>(header.constData() + 16);
    return named == 1 ? maximumPageSize : named;
}

void putBigEndian32(QByteArray& header, int offset, quint32 value)
{
    qToBigEndian<quint32>(value, header.data() + offset);
}

} // namespace

bool SqliteHeader::isValid(const QByteArray& header)
{
    return header.size() >= size && header.startsWith(magic) && isPageSize(namedPageSize(header));
}

QList<int> SqliteHeader::likelyPageSizes(const QByteArray& header, qint64 fileSize)
{
    QList<int> candidates;
    const int named = namedPageSize(header);
    if (isPageSize(named))
        candidates << named;
    candidates << defaultPageSize;
    for (int pageSize = minimumPageSize; pageSize <= maximumPageSize; pageSize *= 2)
        candidates << pageSize;
    QList<int> likely;
    for (const int pageSize : std::as_const(candidates)) {
        if (fileSize >= pageSize && fileSize % pageSize == 0 && !likely.contains(pageSize))
            likely << pageSize;
    }
    return likely;
}

QByteArray SqliteHeader::rebuilt(qint64 fileSize, int pageSize)
{
    QByteArray header(size, '\0');
    header.replace(0, magic.size(), magic);
    qToBigEndian<quint16>(static_cast<quint16>(pageSize == maximumPageSize ? 1 : pageSize),
                          header.data() + 16);
    header[18] = 1;  // write version: rollback journal
    header[19] = 1;  // read version
    header[20] = 0;  // no bytes reserved at the end of each page
    header[21] = 64; // payload fractions, fixed by the format
    header[22] = 32;
    header[23] = 32;
    // The change counter and the count it is valid for agree, so the page count below is believed.
    putBigEndian32(header, 24, 1);
    putBigEndian32(header, 28, static_cast<quint32>(fileSize / pageSize));
    putBigEndian32(header, 40, 1); // schema cookie
    putBigEndian32(header, 44, 4); // schema format
    putBigEndian32(header, 56, 1); // UTF-8
    putBigEndian32(header, 92, 1);
    putBigEndian32(header, 96, writerVersion);
    return header;
}

QByteArray SqliteHeader::withoutWriteAheadLog(QByteArray header)
{
    if (header.size() >= size) {
        header[18] = 1;
        header[19] = 1;
    }
    return header;
}

} // namespace Vorn
