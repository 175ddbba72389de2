#pragma once

#include <QDebug>
#include <QString>
#include <QtGlobal>

namespace Vorn {

// The file identity of a path as the file system reports it. Linux's dev_t is 64-bit, so the
// device is kept whole and printed unsigned in the text form "%1-%2" stored in the catalogue.
//
// A file system hands the number of an item removed to the next one made (ext4 often at once), so
// device and inode name an item only while it lives; its birth time, where the file system keeps
// one, tells two items of one number apart. The text form and the comparisons leave it out: they
// are what the catalogue and the markers store.
class SystemUniqueFileID
{
public:
    SystemUniqueFileID();
    // Follows symbolic links; a path whose status cannot be read gives an invalid identity and
    // one log line naming the cause.
    explicit SystemUniqueFileID(const char* path);

    // The identity of `path` itself, a link not followed; `isLink` tells whether it is one. A path
    // whose status cannot be read gives an invalid identity and the same log line.
    static SystemUniqueFileID withoutFollowingLinks(const char* path, bool& isLink);
    // The identity of `path` (links followed), without a log line when there is none: for places
    // that may well be gone.
    static SystemUniqueFileID ifPresent(const char* path);
    // The identity of an open file or folder; invalid when its status cannot be read.
    static SystemUniqueFileID ofDescriptor(int descriptor);

    // Whether two birth times (0: not known) rule out one item: both known, and different.
    static bool bornApart(quint64 birth, quint64 otherBirth)
    {
        return birth != 0 && otherBirth != 0 && birth != otherBirth;
    }
    // Same device and inode, and not born apart: the same item, as far as can be told.
    bool isSameItemAs(const SystemUniqueFileID& other) const
    {
        return *this == other && !bornApart(birth, other.birth);
    }

    QString toString() const;
    operator QString() const;

    bool operator==(const SystemUniqueFileID& other) const;
    bool operator!=(const SystemUniqueFileID& other) const;
    bool operator<(const SystemUniqueFileID& other) const;

    quint64 device = 0;
    quint64 inode = 0;
    // Nanoseconds since 1970 UTC; 0 where the file system keeps no birth time.
    quint64 birth = 0;
    bool valid = false;
};

QDebug operator<<(QDebug debug, const SystemUniqueFileID& sufid);

} // namespace Vorn
