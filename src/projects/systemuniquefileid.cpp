/*
 * Reads the file identity of a path or an open descriptor (device, inode and, where the file
 * system keeps one, birth time) through one status helper. That helper tries statx first and falls
 * back to fstatat. A failed read always gives an invalid identity. The path constructor and
 * withoutFollowingLinks log the errno through logStatusFailure, while ifPresent and ofDescriptor
 * stay silent. Equality and ordering look at device and inode only.
 */
#include "systemuniquefileid.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "projects/projectslogging.h"

namespace Vorn {

namespace {

// Maps the errno of a failed status read to one log line: the causes listed go to debug output,
// and any other errno goes to a warning that carries its number.
void logStatusFailure(int error, const char* path)
{
    switch (error) {
    case ENOENT:
        qCDebug(lcProjects)
            << "Could not get SUFID. Path not found, empty string, or dangling symbolic link: " << path;
        break;
    case ENOMEM:
        qCDebug(lcProjects) << "Could not get SUFID. Out of memory. Path: " << path;
        break;
    case EACCES:
        qCDebug(lcProjects) << "Could not get SUFID. Search permissions denied for path " << path;
        break;
    case EFAULT:
        qCDebug(lcProjects) << "Could not get SUFID. Bad address. Path: " << path;
        break;
    case ENOTDIR:
        qCDebug(lcProjects) << "Could not get SUFID. Part of path is not a directory! Path: " << path;
        break;
    case ENAMETOOLONG:
        qCDebug(lcProjects) << "Could not get SUFID. Path name is too long: " << path;
        break;
    case EOVERFLOW:
        qCDebug(lcProjects)
            << "Could not get SUFID. Cannot represent fileID because of value overflow! (Try upgrade to "
               "uint128_t) Path: "
            << path;
        break;
    default:
        qCWarning(lcProjects) << "Could not get SUFID. Unknown errno:" << error << " Path: " << path;
        break;
    }
}

// One status call that also asks for the birth time; the device as stat(2) gives it, so the text
// form stays what the catalogue holds. Where statx is refused (an old kernel, a sandbox), stat(2)
// answers without a birth time. Sets errno and returns false when nothing could be examined.
bool readStatus(int folder, const char* path, int flags, SystemUniqueFileID& identity, mode_t& mode)
{
    // Zeroed so that stx_mask and stx_btime read as empty for whatever statx does not fill.
    struct statx status = {};
    if (::statx(folder, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &status) == 0) {
        // makedev packs major and minor into a dev_t the way st_dev holds it, so both branches
        // give the same device number and the same text form.
        identity.device = static_cast<quint64>(makedev(status.stx_dev_major, status.stx_dev_minor));
        identity.inode = status.stx_ino;
        // The birth time counts only when statx reports it and it is not zero; otherwise `birth`
        // keeps the value it had, which is 0 for a new identity. Example: 3 s and 250 ns give
        // 3000000250.
        if ((status.stx_mask & STATX_BTIME) &&
            (status.stx_btime.tv_sec != 0 || status.stx_btime.tv_nsec != 0))
            identity.birth =
                static_cast<quint64>(status.stx_btime.tv_sec) * 1000000000ULL + status.stx_btime.tv_nsec;
        identity.valid = true;
        mode = status.stx_mode;
        return true;
    }
    // Only a refused call (ENOSYS, EPERM) falls back; any other error ends here with statx's errno
    // still set for the caller's log line.
    if (errno != ENOSYS && errno != EPERM)
        return false;
    struct stat fallback = {};
    if (::fstatat(folder, path, &fallback, flags) != 0)
        return false;
    // stat gives no birth time, so `birth` is left as it was.
    identity.device = static_cast<quint64>(fallback.st_dev);
    identity.inode = static_cast<quint64>(fallback.st_ino);
    identity.valid = true;
    mode = fallback.st_mode;
    return true;
}

} // namespace

SystemUniqueFileID::SystemUniqueFileID() = default;

SystemUniqueFileID::SystemUniqueFileID(const char* path)
{
    // A null path is logged as EFAULT with an empty name, and the identity stays invalid.
    if (!path) {
        logStatusFailure(EFAULT, "");
        return;
    }
    mode_t mode = 0;
    // On failure the whole identity is reset, so it is invalid with device, inode and birth at 0.
    if (!readStatus(AT_FDCWD, path, 0, *this, mode)) {
        *this = SystemUniqueFileID();
        logStatusFailure(errno, path);
    }
}

SystemUniqueFileID SystemUniqueFileID::withoutFollowingLinks(const char* path, bool& isLink)
{
    SystemUniqueFileID identity;
    isLink = false;
    mode_t mode = 0;
    // `isLink` stays false when the status cannot be read.
    if (!readStatus(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, identity, mode)) {
        logStatusFailure(errno, path);
        return SystemUniqueFileID();
    }
    // With AT_SYMLINK_NOFOLLOW the mode is that of the link itself, so S_ISLNK can be true here.
    isLink = S_ISLNK(mode);
    return identity;
}

SystemUniqueFileID SystemUniqueFileID::ifPresent(const char* path)
{
    SystemUniqueFileID identity;
    mode_t mode = 0;
    if (!path || !readStatus(AT_FDCWD, path, 0, identity, mode))
        return SystemUniqueFileID();
    return identity;
}

SystemUniqueFileID SystemUniqueFileID::ofDescriptor(int descriptor)
{
    SystemUniqueFileID identity;
    mode_t mode = 0;
    // AT_EMPTY_PATH with an empty path makes the call describe the descriptor itself; a negative
    // descriptor is rejected before any call.
    if (descriptor < 0 || !readStatus(descriptor, "", AT_EMPTY_PATH, identity, mode))
        return SystemUniqueFileID();
    return identity;
}

QString SystemUniqueFileID::toString() const
{
    // Device and inode in unsigned decimal, joined by a dash; birth and validity are left out.
    // Example: device 2049 and inode 131 give "2049-131".
    return QStringLiteral("%1-%2").arg(QString::number(device), QString::number(inode));
}

SystemUniqueFileID::operator QString() const
{
    return toString();
}

bool SystemUniqueFileID::operator==(const SystemUniqueFileID& other) const
{
    // Birth and validity are not compared, so two invalid identities are equal, and so is an item
    // that reuses an earlier item's number; isSameItemAs adds the birth check.
    return device == other.device && inode == other.inode;
}

bool SystemUniqueFileID::operator!=(const SystemUniqueFileID& other) const
{
    return !(*this == other);
}

bool SystemUniqueFileID::operator<(const SystemUniqueFileID& other) const
{
    // Orders by device first, then by inode: (1, 900) comes before (2, 5).
    if (device != other.device)
        return device < other.device;
    return inode < other.inode;
}

QDebug operator<<(QDebug debug, const SystemUniqueFileID& sufid)
{
    debug << sufid.toString();
    return debug;
}

} // namespace Vorn
