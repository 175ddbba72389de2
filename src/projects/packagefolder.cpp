#include "packagefolder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

namespace Vorn {

namespace {

constexpr int chunkSize = 1 << 20;

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_descriptor; }
    void reset(int descriptor)
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = descriptor;
    }
    int release()
    {
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        return descriptor;
    }

private:
    int m_descriptor;
};

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

bool writeAll(int descriptor, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

ssize_t readSome(int descriptor, char* buffer, size_t size)
{
    ssize_t count;
    do {
        count = ::read(descriptor, buffer, size);
    } while (count < 0 && errno == EINTR);
    return count;
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

// One component at a time, each opened without following a link: for kernels without openat2.
int openEachComponent(int folder, const QByteArray& relative, int flags)
{
    const QList<QByteArray> components = relative.split('/');
    Descriptor current(-1);
    int at = folder;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QByteArray& component = components.at(i);
        const bool last = i + 1 == components.size();
        const int next = ::openat(at, component.constData(), last ? flags : folderFlags);
        if (next < 0) {
            const int error = linkAwareError(at, component.constData(), errno);
            errno = error;
            return -1;
        }
        if (last)
            return next;
        current.reset(next);
        at = next;
    }
    errno = ENOENT;
    return -1;
}

// Set once openat2 turned out missing (or a test asks for the other way).
std::atomic<bool> withoutOpenat2{false};
// Set once the kernel turned out to have no renameat2 (or a test asks for the other way).
std::atomic<bool> withoutNoReplaceRename{false};

// Opens `relative` beneath `folder` with no link followed on the way. The kernel's openat2 does it
// in one call; where it is missing (or refused, as some sandboxes do), once per component.
int openWithoutLinks(int folder, const QByteArray& relative, int flags)
{
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!withoutOpenat2.load(std::memory_order_relaxed)) {
        open_how how = {};
        how.flags = static_cast<quint64>(flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        const long opened = ::syscall(SYS_openat2, folder, relative.constData(), &how, sizeof how);
        if (opened >= 0)
            return static_cast<int>(opened);
        if (errno != ENOSYS && errno != EPERM)
            return -1;
        withoutOpenat2.store(true, std::memory_order_relaxed);
    }
    return openEachComponent(folder, relative, flags);
}

// Whether `path` has a ".." step; asked for every package read, so without splitting the path.
bool hasParentStep(const QByteArray& path)
{
    return path == ".." || path.startsWith("../") || path.endsWith("/..") || path.contains("/../");
}

// The folder at `path` opened in one call when no link lies anywhere on its way; -1 otherwise
// (a link, a folder missing, no openat2, or a step back up that the way beneath would refuse).
int openWhollyWithoutLinks(const QByteArray& path)
{
    if (withoutOpenat2.load(std::memory_order_relaxed) || hasParentStep(path))
        return -1;
    open_how how = {};
    how.flags = static_cast<quint64>(folderFlags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long opened = ::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
    return opened >= 0 ? static_cast<int>(opened) : -1;
}

} // namespace

PackageFolder::PackageFolder(const QString& packagePath, const QString& relative, bool create)
    : m_path(relative.isEmpty() ? packagePath : packagePath + QLatin1Char('/') + relative)
{
    // Most often no link lies on the whole way: one call then does what the two steps below do. A
    // link anywhere (a linked home folder, or one inside the package) takes the steps, which tell
    // the two apart and give the error.
    if (!create && !relative.isEmpty()) {
        m_descriptor = openWhollyWithoutLinks(encoded(m_path));
        if (m_descriptor >= 0)
            return;
    }
    const QByteArray package = encoded(packagePath);
    Descriptor folder(::open(package.constData(), folderFlags));
    if (folder.get() < 0) {
        m_openError = linkAwareError(AT_FDCWD, package.constData(), errno);
        fail(QStringLiteral("open the package folder"), packagePath, m_openError);
        return;
    }
    if (!create) {
        if (!relative.isEmpty()) {
            folder.reset(openWithoutLinks(folder.get(), encoded(relative), folderFlags));
            if (folder.get() < 0) {
                m_openError = errno;
                fail(QStringLiteral("open the folder"), m_path, m_openError);
                return;
            }
        }
        m_descriptor = folder.release();
        return;
    }
    const QStringList components = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QByteArray component = encoded(components.at(i));
        if (create && i + 1 == components.size() &&
            ::mkdirat(folder.get(), component.constData(), 0777) < 0 && errno != EEXIST) {
            fail(QStringLiteral("create the folder"), m_path, errno);
            return;
        }
        const int next = ::openat(folder.get(), component.constData(), folderFlags);
        if (next < 0) {
            m_openError = linkAwareError(folder.get(), component.constData(), errno);
            fail(QStringLiteral("open the folder"), m_path, m_openError);
            return;
        }
        folder.reset(next);
    }
    m_descriptor = folder.release();
}

PackageFolder::~PackageFolder()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString PackageFolder::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

int PackageFolder::openBeneath(const QString& relative) const
{
    return openWithoutLinks(m_descriptor, encoded(relative), O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

void PackageFolder::useOpenat2ForTesting(bool use)
{
    withoutOpenat2 = !use;
}

bool PackageFolder::isLinkError(int error)
{
    // RESOLVE_BENEATH refuses a way out of the folder with EXDEV.
    return error == ELOOP || error == EXDEV;
}

std::optional<qint64> PackageFolder::fileSize(const QString& name) const
{
    struct stat status
    {
    };
    if (::fstatat(m_descriptor, encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) < 0)
        return errno == ENOENT ? std::nullopt : std::optional<qint64>(-1);
    return S_ISREG(status.st_mode) ? std::optional<qint64>(status.st_size) : std::optional<qint64>(-1);
}

int PackageFolder::openRegularFile(const QString& name) const
{
    // Non-blocking, so that a pipe put in a file's place cannot stall the open.
    Descriptor file(
        ::openat(m_descriptor, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        fail(QStringLiteral("open"), filePath(name), errno);
        return -1;
    }
    struct stat status
    {
    };
    if (::fstat(file.get(), &status) < 0 || !S_ISREG(status.st_mode)) {
        fail(QStringLiteral("read"), filePath(name), EINVAL);
        return -1;
    }
    return file.release();
}

QString PackageFolder::stage(const QString& target, const QByteArray& bytes)
{
    return writeStaged(target, -1, &bytes);
}

QString PackageFolder::stageCopy(const QString& target, const PackageFolder& source, const QString& name)
{
    const Descriptor input(source.openRegularFile(name));
    if (input.get() < 0) {
        m_error = source.errorString();
        return QString();
    }
    return writeStaged(target, input.get(), nullptr);
}

QString PackageFolder::stageOutsideCopy(const QString& target, const QString& path)
{
    const Descriptor input(::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) {
        fail(QStringLiteral("open"), path, errno);
        return QString();
    }
    return writeStaged(target, input.get(), nullptr);
}

QString PackageFolder::writeStaged(const QString& target, int input, const QByteArray* bytes)
{
    const QString name = QStringLiteral("%1.%2").arg(
        target, QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    const Descriptor output(::openat(m_descriptor, encoded(name).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (output.get() < 0) {
        fail(QStringLiteral("create"), filePath(name), errno);
        return QString();
    }
    bool written = true;
    if (bytes) {
        written = writeAll(output.get(), bytes->constData(), bytes->size());
    } else {
        QByteArray buffer(chunkSize, Qt::Uninitialized);
        ssize_t count;
        while (written && (count = readSome(input, buffer.data(), chunkSize)) != 0)
            written = count > 0 && writeAll(output.get(), buffer.constData(), count);
    }
    if (!written || (m_flushToDisk && ::fsync(output.get()) < 0)) {
        fail(QStringLiteral("write"), filePath(name), errno);
        ::unlinkat(m_descriptor, encoded(name).constData(), 0);
        return QString();
    }
    return name;
}

bool PackageFolder::copyOut(const QString& name, const QString& target)
{
    const Descriptor input(openRegularFile(name));
    if (input.get() < 0)
        return false;
    QFile output(target);
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_error = QStringLiteral("Could not create %1: %2").arg(target, output.errorString());
        return false;
    }
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    ssize_t count;
    while ((count = readSome(input.get(), buffer.data(), chunkSize)) != 0) {
        if (count < 0 || output.write(buffer.constData(), count) != count) {
            m_error = QStringLiteral("Could not copy %1 to %2").arg(filePath(name), target);
            return false;
        }
    }
    if (!output.flush() || ::fsync(output.handle()) < 0) {
        m_error = QStringLiteral("Could not write %1: %2").arg(target, output.errorString());
        return false;
    }
    return true;
}

bool PackageFolder::replace(const QString& from, const QString& to)
{
    if (::renameat(m_descriptor, encoded(from).constData(), m_descriptor, encoded(to).constData()) < 0)
        return fail(QStringLiteral("rename %1 to").arg(from), filePath(to), errno);
    return true;
}

PackageFolder::Placed PackageFolder::placeNew(const QString& from, const QString& to)
{
    if (withoutNoReplaceRename.load(std::memory_order_relaxed))
        return Placed::Unsupported;
    if (::renameat2(m_descriptor, encoded(from).constData(), m_descriptor, encoded(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return Placed::Yes;
    const int error = errno;
    if (error == EEXIST)
        return Placed::NameTaken;
    // EINVAL: a file system without it (some network and FUSE ones); ENOSYS: a kernel without the
    // call; EPERM: a sandbox refusing it (or a folder that refuses the rename too, which the plain
    // rename then reports).
    if (error == ENOSYS)
        withoutNoReplaceRename.store(true, std::memory_order_relaxed);
    if (error == EINVAL || error == ENOSYS || error == EPERM)
        return Placed::Unsupported;
    fail(QStringLiteral("rename %1 to").arg(from), filePath(to), error);
    return Placed::Failed;
}

void PackageFolder::useNoReplaceRenameForTesting(bool use)
{
    withoutNoReplaceRename = !use;
}

bool PackageFolder::remove(const QString& name)
{
    if (::unlinkat(m_descriptor, encoded(name).constData(), 0) < 0)
        return fail(QStringLiteral("remove"), filePath(name), errno);
    return true;
}

bool PackageFolder::fail(const QString& action, const QString& name, int error) const
{
    m_error =
        QStringLiteral("Could not %1 %2: %3").arg(action, name, QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

} // namespace Vorn
