#pragma once

#include <QDebug>
#include <QString>
#include <QtGlobal>

namespace Vorn {

// The file identity of a path as the file system reports it. Linux's dev_t is 64-bit, so the
// device is kept whole and printed unsigned in the text form "%1-%2" stored in the catalogue.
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

    QString toString() const;
    operator QString() const;

    bool operator==(const SystemUniqueFileID& other) const;
    bool operator!=(const SystemUniqueFileID& other) const;
    bool operator<(const SystemUniqueFileID& other) const;

    quint64 device = 0;
    quint64 inode = 0;
    bool valid = false;
};

QDebug operator<<(QDebug debug, const SystemUniqueFileID& sufid);

} // namespace Vorn
