#pragma once

#include <QByteArray>
#include <QList>

namespace Vorn {

// The 100-byte header at the start of an SQLite file. A header overwritten by a failing disk or a
// sync tool makes SQLite refuse the whole file ("file is not a database"), although every page
// behind it may still read. A header made again from the file's size and its page size lets them.
class SqliteHeader
{
public:
    static constexpr int size = 100;

    // True when `header` starts with SQLite's magic text and names a page size SQLite accepts.
    static bool isValid(const QByteArray& header);

    // The page sizes to try for a file of `fileSize` bytes whose header is `header`, likeliest
    // first: the one the header names when it is plausible, then SQLite's default, then the others.
    // Only sizes that divide the file into whole pages.
    static QList<int> likelyPageSizes(const QByteArray& header, qint64 fileSize);

    // A standard header for a file of `fileSize` bytes in pages of `pageSize`, in the rollback
    // journal mode (a write-ahead log beside the file is not read), UTF-8, without a free list.
    static QByteArray rebuilt(qint64 fileSize, int pageSize);

    // `header` in the rollback journal mode, so that a copy of the file is read without its log.
    static QByteArray withoutWriteAheadLog(QByteArray header);
};

} // namespace Vorn
