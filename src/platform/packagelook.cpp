#include "platform/packagelook.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <QFile>

#include "platform/filedigest.h"

namespace Vorn {

namespace {

// File systems known to keep times to well under a second; any other is taken to keep coarse ones.
constexpr unsigned long F2FS_MAGIC = 0xF2F52010;
constexpr unsigned long ZFS_MAGIC = 0x2FC12FC1;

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

private:
    int m_descriptor;
};

constexpr quint64 MISSING = 0x4d495353494e47; // stands for a file that is not there

bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

QByteArray joined(const QList<QByteArray>& parts, qsizetype from, qsizetype to)
{
    QByteArray path;
    for (qsizetype i = from; i < to; ++i) {
        if (!path.isEmpty())
            path.append('/');
        path.append(parts.at(i));
    }
    return path;
}

// The subfolders of the open folder, sorted (the listing's order is the file system's).
bool listSubfolders(int folder, std::vector<QByteArray>* names)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return false;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status;
            isDir = ::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(status.st_mode);
        }
        if (isDir)
            names->emplace_back(entry->d_name);
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    std::sort(names->begin(), names->end());
    return complete;
}

class Look
{
public:
    Look(FileDigest& digest, bool& known) : m_digest(digest), m_known(known) {}

    void addFile(int folder, const QByteArray& relative)
    {
        m_digest.add(relative);
        struct statx status = {};
        if (::statx(folder, relative.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) == 0) {
            m_digest.add(status);
            return;
        }
        if (isMissing(errno))
            m_digest.add(MISSING);
        else
            m_known = false;
    }

    // The files `parts[from...]` names below the open folder, "*" standing for each subfolder.
    void addPattern(int folder, const QList<QByteArray>& parts, qsizetype from)
    {
        qsizetype star = from;
        while (star < parts.size() && parts.at(star) != "*")
            ++star;
        if (star == parts.size()) {
            addFile(folder, joined(parts, from, parts.size()));
            return;
        }
        const QByteArray prefix = joined(parts, from, star);
        m_digest.add(prefix);
        const Descriptor spread(prefix.isEmpty() ? ::dup(folder)
                                                 : ::openat(folder, prefix.constData(),
                                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (spread.get() < 0) {
            if (isMissing(errno))
                m_digest.add(MISSING);
            else
                m_known = false;
            return;
        }
        std::vector<QByteArray> names;
        if (!listSubfolders(spread.get(), &names))
            m_known = false;
        const bool lastStar = !parts.mid(star + 1).contains("*");
        for (const QByteArray& name : names) {
            m_digest.add(name);
            if (star + 1 == parts.size()) {
                addFile(spread.get(), name);
            } else if (lastStar) {
                addFile(spread.get(), name + '/' + joined(parts, star + 1, parts.size()));
            } else {
                const Descriptor part(::openat(spread.get(), name.constData(),
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (part.get() >= 0)
                    addPattern(part.get(), parts, star + 1);
                else
                    m_known = false;
            }
        }
    }

private:
    FileDigest& m_digest;
    bool& m_known;
};

} // namespace

bool PackageLook::sameFolderAs(const PackageLook& other) const
{
    return exists && other.exists && device == other.device && inode == other.inode && birth == other.birth;
}

bool PackageLook::unchangedFrom(const PackageLook& other) const
{
    return known && other.known && sameFolderAs(other) && digest == other.digest;
}

PackageLooker::PackageLooker(QStringList readFiles, bool coarseTimesForTesting)
    : m_readFileNames(std::move(readFiles)), m_coarseTimesForTesting(coarseTimesForTesting)
{
    for (const QString& file : std::as_const(m_readFileNames))
        m_readFiles.append(QFile::encodeName(file).split('/'));
}

PackageLook PackageLooker::look(const QString& packagePath)
{
    PackageLook result;
    const Descriptor package(
        ::open(QFile::encodeName(packagePath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (package.get() < 0) {
        // Anything but a folder that is gone may be there and cannot be vouched for.
        result.exists = !isMissing(errno) && errno != ELOOP;
        return result;
    }
    struct statx status = {};
    if (::statx(package.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return result;
    result.exists = true;
    result.device = (quint64(status.stx_dev_major) << 32) | status.stx_dev_minor;
    result.inode = status.stx_ino;
    if (status.stx_mask & STATX_BTIME)
        result.birth = quint64(status.stx_btime.tv_sec) * 1000000000ULL + status.stx_btime.tv_nsec;
    FileDigest digest;
    digest.add(status);
    // A folder whose change time has no fraction of a second lies on a file system that keeps
    // whole seconds (an ext4 made with small inodes), whatever its type.
    result.known = keepsFineTimes(package.get(), result.device) && status.stx_ctime.tv_nsec != 0;
    Look look(digest, result.known);
    for (const QList<QByteArray>& parts : std::as_const(m_readFiles))
        look.addPattern(package.get(), parts, 0);
    result.digest = digest.value();
    return result;
}

bool PackageLooker::keepsFineTimes(int descriptor, quint64 device)
{
    if (m_coarseTimesForTesting)
        return false;
    const auto known = m_fineTimeDevices.constFind(device);
    if (known != m_fineTimeDevices.constEnd())
        return *known;
    struct statfs system = {};
    bool fine = false;
    if (::fstatfs(descriptor, &system) == 0) {
        switch (static_cast<unsigned long>(system.f_type)) {
        case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case F2FS_MAGIC:
        case ZFS_MAGIC:
            fine = true;
            break;
        default:
            break;
        }
    }
    m_fineTimeDevices.insert(device, fine);
    return fine;
}

} // namespace Vorn
