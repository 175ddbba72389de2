#include "folderentries.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vorn {

namespace {

// Set once the kernel turned out to have no renameat2 (or a test asks for the other way).
std::atomic<bool> withoutNoReplaceRename{false};

} // namespace

std::optional<qint64> FolderEntries::fileSize(int folder, const QByteArray& name)
{
    struct stat status
    {
    };
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) < 0)
        return errno == ENOENT ? std::nullopt : std::optional<qint64>(-1);
    return S_ISREG(status.st_mode) ? std::optional<qint64>(status.st_size) : std::optional<qint64>(-1);
}

bool FolderEntries::isLink(int folder, const QByteArray& name)
{
    struct stat status
    {
    };
    return ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

bool FolderEntries::rename(int folder, const QByteArray& from, const QByteArray& to)
{
    return ::renameat(folder, from.constData(), folder, to.constData()) == 0;
}

FolderEntries::Placed FolderEntries::renameNoReplace(int folder, const QByteArray& from, const QByteArray& to)
{
    if (withoutNoReplaceRename.load(std::memory_order_relaxed))
        return Placed::UNSUPPORTED;
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return Placed::YES;
    const int error = errno;
    if (error == EEXIST)
        return Placed::NAME_TAKEN;
    // EINVAL: a file system without it (some network and FUSE ones); ENOSYS: a kernel without the
    // call; EPERM: a sandbox refusing it (or a folder that refuses the rename too, which the plain
    // rename then reports).
    if (error == ENOSYS)
        withoutNoReplaceRename.store(true, std::memory_order_relaxed);
    if (error == EINVAL || error == ENOSYS || error == EPERM)
        return Placed::UNSUPPORTED;
    errno = error;
    return Placed::FAILED;
}

void FolderEntries::useNoReplaceRenameForTesting(bool use)
{
    withoutNoReplaceRename = !use;
}

bool FolderEntries::remove(int folder, const QByteArray& name)
{
    return ::unlinkat(folder, name.constData(), 0) == 0;
}

} // namespace Vorn
