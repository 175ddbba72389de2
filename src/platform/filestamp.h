#pragma once

#include <optional>

#include <QtGlobal>

struct statx;

namespace Vorn {

// What a look at a file tells of it without reading it: its type, identity, size, and modification
// and change times to the nanosecond. Two equal stamps of one path mean the same file, unchanged
// (as far as the file system's clock can tell).
struct FileStamp
{
    quint32 type = 0; // the S_IFMT bits of its mode
    quint64 inode = 0;
    quint64 size = 0;
    qint64 modifiedSeconds = 0;
    quint32 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    quint32 changedNanoseconds = 0;

    static FileStamp from(const struct statx& status);
    // The file open at `descriptor` (an O_PATH one will do); nothing when its status cannot be had.
    static std::optional<FileStamp> ofDescriptor(int descriptor);

    // Whether what is at `path` below the folder `at` (a link not followed) still has this stamp.
    bool isStillAt(int at, const char* path) const;
    // Whether the last change is older than a tick of any file system's clock (a second where it
    // keeps whole seconds), so that a later change must show in the stamp.
    bool changedLongAgo() const;

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

} // namespace Vorn
