#include "platform/packagelook.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QFile>

#include "platform/filedescriptor.h"
#include "platform/filedigest.h"
#include "platform/folderlisting.h"

namespace Vorn {

namespace {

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

QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    if (folder.isEmpty())
        return name;
    if (name.isEmpty())
        return folder;
    QByteArray path;
    path.reserve(folder.size() + 1 + name.size());
    return path.append(folder).append('/').append(name);
}

// Where a look names files from: an open folder (or AT_FDCWD) and a path below it ("" for itself).
struct Base
{
    int folder = AT_FDCWD;
    QByteArray path;
};

class Look
{
public:
    Look(FileDigest& digest, bool& known, FileSystemKinds* kinds, dev_t device,
         const PackageLooker::Listed* listed)
        : m_digest(digest), m_known(known), m_kinds(kinds), m_device(device), m_listed(listed)
    {}

    void addFile(const Base& base, const QByteArray& relative)
    {
        m_digest.add(relative);
        struct statx status;
        if (::statx(base.folder, name(base, relative), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) ==
            0) {
            m_digest.add(status);
            return;
        }
        if (isMissing(errno))
            m_digest.add(MISSING);
        else
            m_known = false;
    }

    // The files `parts[from...]` names below `base`, "*" standing for each subfolder; `inPackage`
    // is where `base` lies in the package.
    void addPattern(const Base& base, const QList<QByteArray>& parts, qsizetype from,
                    const QByteArray& inPackage)
    {
        qsizetype star = from;
        while (star < parts.size() && parts.at(star) != "*")
            ++star;
        if (star == parts.size()) {
            addFile(base, from == 0 ? m_whole : joined(parts, from, parts.size()));
            return;
        }
        const QByteArray prefix = joined(parts, from, star);
        m_digest.add(prefix);
        const QByteArray spreadInPackage = joined(inPackage, prefix);
        if (const std::vector<QByteArray>* given = listedSubfolders(spreadInPackage)) {
            // What the caller listed is named by its path.
            addBelow(Base{base.folder, joined(base.path, prefix)}, *given, parts, star, spreadInPackage);
            return;
        }
        // The files below are named from the listing's own descriptor, a short way.
        const QByteArray path = joined(base.path, prefix);
        FolderListing listing(base.folder, path.isEmpty() ? "." : path.constData(), m_kinds, m_device);
        if (!listing.isOpen()) {
            if (isMissing(listing.openError()))
                m_digest.add(MISSING);
            else
                m_known = false;
            return;
        }
        std::vector<QByteArray> names;
        while (const FolderListing::Entry* entry = listing.next()) {
            if (entry->type == DT_DIR)
                names.emplace_back(entry->rawName);
        }
        if (listing.failed())
            m_known = false;
        // The listing's order is the file system's.
        std::sort(names.begin(), names.end());
        addBelow(Base{listing.descriptor(), QByteArray()}, names, parts, star, spreadInPackage);
    }

    // A pattern without "*" is named whole; set before each.
    void setWhole(const QByteArray& whole) { m_whole = whole; }

private:
    // The files below each of the subfolders `names` of `spread` that `parts` after `star` name.
    void addBelow(const Base& spread, const std::vector<QByteArray>& names, const QList<QByteArray>& parts,
                  qsizetype star, const QByteArray& spreadInPackage)
    {
        const bool lastStar = !parts.mid(star + 1).contains("*");
        const QByteArray rest = lastStar ? joined(parts, star + 1, parts.size()) : QByteArray();
        for (const QByteArray& subfolder : names) {
            m_digest.add(subfolder);
            if (lastStar)
                addFile(spread, joined(subfolder, rest));
            else
                addPattern(Base{spread.folder, joined(spread.path, subfolder)}, parts, star + 1,
                           joined(spreadInPackage, subfolder));
        }
    }

    // `relative` below `base`, as the system is given it: in a buffer kept from file to file.
    const char* name(const Base& base, const QByteArray& relative)
    {
        if (base.path.isEmpty())
            return relative.constData();
        m_name.resize(base.path.size() + 1 + relative.size());
        char* out = m_name.data();
        std::memcpy(out, base.path.constData(), std::size_t(base.path.size()));
        out[base.path.size()] = '/';
        std::memcpy(out + base.path.size() + 1, relative.constData(), std::size_t(relative.size()));
        return m_name.constData();
    }

    const std::vector<QByteArray>* listedSubfolders(const QByteArray& inPackage) const
    {
        if (!m_listed)
            return nullptr;
        for (const auto& [folder, subfolders] : *m_listed) {
            if (folder == inPackage)
                return &subfolders;
        }
        return nullptr;
    }

    FileDigest& m_digest;
    bool& m_known;
    FileSystemKinds* m_kinds;
    dev_t m_device;
    const PackageLooker::Listed* m_listed;
    QByteArray m_whole;
    QByteArray m_name;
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

PackageLooker::PackageLooker(QStringList readFiles, FileSystemKinds* kinds, bool coarseTimesForTesting)
    : m_readFileNames(std::move(readFiles)), m_coarseTimesForTesting(coarseTimesForTesting),
      m_kinds(kinds ? kinds : &m_ownKinds)
{
    for (const QString& file : std::as_const(m_readFileNames)) {
        m_wholeReadFiles.append(QFile::encodeName(file));
        m_readFiles.append(m_wholeReadFiles.constLast().split('/'));
    }
}

PackageLook PackageLooker::look(const QString& packagePath)
{
    return look(AT_FDCWD, QFile::encodeName(packagePath));
}

PackageLook PackageLooker::look(int at, const QByteArray& path, const Listed* listed)
{
    PackageLook result;
    struct statx status = {};
    if (::statx(at, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        // Anything but a folder that is gone may be there and cannot be vouched for.
        result.exists = !isMissing(errno);
        return result;
    }
    // A link or a file in its place is no package.
    if (!S_ISDIR(status.stx_mode))
        return result;
    result.exists = true;
    result.device = (quint64(status.stx_dev_major) << 32) | status.stx_dev_minor;
    result.inode = status.stx_ino;
    if (status.stx_mask & STATX_BTIME)
        result.birth = quint64(status.stx_btime.tv_sec) * 1000000000ULL + status.stx_btime.tv_nsec;
    FileDigest digest;
    digest.add(status);
    const dev_t device = makedev(status.stx_dev_major, status.stx_dev_minor);
    // A folder whose change time has no fraction of a second lies on a file system that keeps
    // whole seconds (an ext4 made with small inodes), whatever its type.
    result.known = keepsFineTimes(at, path, device) && status.stx_ctime.tv_nsec != 0;
    Look look(digest, result.known, m_kinds, device, listed);
    const Base package{at, path};
    for (qsizetype i = 0; i < m_readFiles.size(); ++i) {
        look.setWhole(m_wholeReadFiles.at(i));
        look.addPattern(package, m_readFiles.at(i), 0, QByteArray());
    }
    result.digest = digest.value();
    return result;
}

bool PackageLooker::keepsFineTimes(int at, const QByteArray& path, quint64 device)
{
    if (m_coarseTimesForTesting)
        return false;
    if (const std::optional<FileSystemKinds::Kind> kind = m_kinds->known(device))
        return kind->keepsFineTimes;
    // Once per file system: the descriptor its type is asked through.
    const FileDescriptor folder(
        ::openat(at, path.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.isValid() && m_kinds->of(folder.get(), device).keepsFineTimes;
}

} // namespace Vorn
