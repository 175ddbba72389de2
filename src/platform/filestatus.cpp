/*
 * Looks at a path with fstatat, not following links, and keeps its mode, inode and device; ok
 * stays false when the look fails.
 */
#include "filestatus.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>

namespace Vorn {

FileStatus FileStatus::at(int folderDescriptor, const char* path)
{
    struct stat buffer;
    FileStatus status;
    if (::fstatat(folderDescriptor, path, &buffer, AT_SYMLINK_NOFOLLOW) != 0)
        return status;
    status.ok = true;
    status.mode = buffer.st_mode;
    status.inode = buffer.st_ino;
    status.device = buffer.st_dev;
    return status;
}

FileStatus FileStatus::of(const QString& path)
{
    // AT_FDCWD resolves relative paths from the working folder.
    return at(AT_FDCWD, QFile::encodeName(path).constData());
}

} // namespace Vorn
