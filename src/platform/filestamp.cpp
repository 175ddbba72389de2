/*
 * Builds stamps from statx results, either by descriptor or by path relative to a folder. Stamps
 * are compared field by field, and changedLongAgo tells whether the last status change is at least
 * two seconds old.
 */
#include "platform/filestamp.h"

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

namespace Vorn {

FileStamp FileStamp::from(const struct statx& status)
{
    FileStamp stamp;
    stamp.type = status.stx_mode & S_IFMT;
    stamp.inode = status.stx_ino;
    stamp.size = status.stx_size;
    stamp.modifiedSeconds = status.stx_mtime.tv_sec;
    stamp.modifiedNanoseconds = status.stx_mtime.tv_nsec;
    stamp.changedSeconds = status.stx_ctime.tv_sec;
    stamp.changedNanoseconds = status.stx_ctime.tv_nsec;
    return stamp;
}

std::optional<FileStamp> FileStamp::ofDescriptor(int descriptor)
{
    struct statx status;
    // AT_EMPTY_PATH with an empty path makes statx look at the descriptor itself.
    if (descriptor < 0 || ::statx(descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) != 0)
        return std::nullopt;
    return from(status);
}

bool FileStamp::isStillAt(int at, const char* path) const
{
    struct statx status;
    // The link itself is stamped, and a failed statx counts as changed.
    return ::statx(at, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) == 0 && from(status) == *this;
}

bool FileStamp::changedLongAgo() const
{
    struct timespec now;
    // With changedSeconds 100, this is true from 102 on; a failing clock gives false.
    return ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && changedSeconds + 2 <= now.tv_sec;
}

bool FileStamp::operator==(const FileStamp& other) const
{
    return type == other.type && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds &&
           changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
}

} // namespace Vorn
