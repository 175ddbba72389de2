#include "nofollowopen.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QList>

#include "platform/filedescriptor.h"

namespace Vorn {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Set once openat2 turned out missing (or a test asks for the other way).
std::atomic<bool> withoutOpenat2{false};

// A link met with O_NOFOLLOW | O_DIRECTORY fails as "no folder": tell it from a file.
int linkAwareError(int folder, const char* name, int error)
{
    struct stat status
    {
    };
    if (error == ENOTDIR && ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode))
        return ELOOP;
    return error;
}

// Opens with `flags` and, on failure, leaves the link-aware error in errno.
int openLinkAware(int folder, const char* name, int flags)
{
    const int opened = ::openat(folder, name, flags);
    if (opened < 0)
        errno = linkAwareError(folder, name, errno);
    return opened;
}

// One component at a time, each opened without following a link: for kernels without openat2.
int openEachComponent(int folder, const QByteArray& relative, int flags)
{
    const QList<QByteArray> components = relative.split('/');
    FileDescriptor current;
    int at = folder;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        const int next = openLinkAware(at, components.at(i).constData(), last ? flags : folderFlags);
        if (next < 0 || last)
            return next;
        current.reset(next);
        at = next;
    }
    errno = ENOENT;
    return -1;
}

long openWithResolve(int folder, const QByteArray& path, int flags, quint64 resolve)
{
    open_how how = {};
    how.flags = static_cast<quint64>(flags);
    how.resolve = resolve;
    return ::syscall(SYS_openat2, folder, path.constData(), &how, sizeof how);
}

// Whether `path` has a ".." step; asked for every package read, so without splitting the path.
bool hasParentStep(const QByteArray& path)
{
    return path == ".." || path.startsWith("../") || path.endsWith("/..") || path.contains("/../");
}

} // namespace

int NoFollowOpen::wholeFolder(const QByteArray& path)
{
    if (withoutOpenat2.load(std::memory_order_relaxed) || hasParentStep(path))
        return -1;
    const long opened = openWithResolve(AT_FDCWD, path, folderFlags, RESOLVE_NO_SYMLINKS);
    return opened >= 0 ? static_cast<int>(opened) : -1;
}

int NoFollowOpen::folder(const QByteArray& path)
{
    return openLinkAware(AT_FDCWD, path.constData(), folderFlags);
}

int NoFollowOpen::childFolder(int parent, const QByteArray& name)
{
    return openLinkAware(parent, name.constData(), folderFlags);
}

bool NoFollowOpen::makeFolder(int parent, const QByteArray& name)
{
    return ::mkdirat(parent, name.constData(), 0777) == 0 || errno == EEXIST;
}

// The kernel's openat2 does it in one call; where it is missing (or refused, as some sandboxes do),
// once per component.
int NoFollowOpen::beneath(int parent, const QByteArray& relative, int flags)
{
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!withoutOpenat2.load(std::memory_order_relaxed)) {
        const long opened = openWithResolve(parent, relative, flags, RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH);
        if (opened >= 0)
            return static_cast<int>(opened);
        if (errno != ENOSYS && errno != EPERM)
            return -1;
        withoutOpenat2.store(true, std::memory_order_relaxed);
    }
    return openEachComponent(parent, relative, flags);
}

int NoFollowOpen::fileForReading(int parent, const QByteArray& name)
{
    return ::openat(parent, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

bool NoFollowOpen::isRegularFile(int descriptor)
{
    struct stat status
    {
    };
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

int NoFollowOpen::newFile(int parent, const QByteArray& name)
{
    return ::openat(parent, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int NoFollowOpen::plainFile(const QByteArray& path)
{
    return ::open(path.constData(), O_RDONLY | O_CLOEXEC);
}

bool NoFollowOpen::isLinkError(int error)
{
    // RESOLVE_BENEATH refuses a way out of the folder with EXDEV.
    return error == ELOOP || error == EXDEV;
}

void NoFollowOpen::useOpenat2ForTesting(bool use)
{
    withoutOpenat2 = !use;
}

} // namespace Vorn
