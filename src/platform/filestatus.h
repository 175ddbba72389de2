#pragma once

#include <sys/types.h>

#include <QString>
#include <QtGlobal>

namespace Vorn {

// What a file-status call says of an item, a symbolic link taken as itself (never followed).
struct FileStatus
{
    bool ok = false; // false: nothing could be examined there
    mode_t mode = 0;
    quint64 inode = 0;
    quint64 device = 0;

    // `path` relative to the open folder `folderDescriptor` (AT_FDCWD: the working folder).
    static FileStatus at(int folderDescriptor, const char* path);
    static FileStatus of(const QString& path);
};

} // namespace Vorn
