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
         const PackageLooker::Listed* listed, PackageLooker::Remembered* remembered)
        : m_digest(digest), m_part(&digest), m_known(known), m_kinds(kinds), m_device(device),
          m_listed(listed), m_remembered(remembered)
    {}

    void addFile(const Base& base, const QByteArray& relative)
    {
        add(relative);
        struct statx status;
        if (::statx(base.folder, name(base, relative), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) ==
            0) {
            add(status);
            return;
        }
        if (isMissing(errno))
            add(MISSING);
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
        add(prefix);
        const QByteArray spreadInPackage = joined(inPackage, prefix);
        if (const std::vector<QByteArray>* given = listedSubfolders(spreadInPackage)) {
            // What the caller listed is named by its path.
            addBelow(Base{base.folder, joined(base.path, prefix)}, *given, parts, star, spreadInPackage);
            return;
        }
        const QByteArray path = joined(base.path, prefix);
        const char* const systemPath = path.isEmpty() ? "." : path.constData();
        PackageLooker::Remembered::Folder* remembered = rememberedFolder(spreadInPackage);
        if (remembered && remembered->stamp.isStillAt(base.folder, systemPath)) {
            addBelow(Base{base.folder, path}, remembered->subfolders, parts, star, spreadInPackage);
            return;
        }
        // The files below are named from the listing's own descriptor, a short way.
        FolderListing listing(base.folder, systemPath, m_kinds, m_device);
        if (!listing.isOpen()) {
            if (isMissing(listing.openError()))
                add(MISSING);
            else
                m_known = false;
            forget(spreadInPackage);
            return;
        }
        // Taken before the entries are read: a change while they are is seen at the next look.
        const std::optional<FileStamp> stamp =
            m_remembered ? FileStamp::ofDescriptor(listing.descriptor()) : std::nullopt;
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
        if (stamp && !listing.failed() && stamp->changedLongAgo())
            remember(spreadInPackage, *stamp, std::move(names));
        else
            forget(spreadInPackage);
    }

    // A pattern without "*" is named whole; set before each, with the digest of the part of the
    // look it goes to besides the whole one.
    void setWhole(const QByteArray& whole, FileDigest* part)
    {
        m_whole = whole;
        m_part = part;
    }

private:
    template <typename Value> void add(const Value& value)
    {
        m_digest.add(value);
        m_part->add(value);
    }

    // The files below each of the subfolders `names` of `spread` that `parts` after `star` name.
    void addBelow(const Base& spread, const std::vector<QByteArray>& names, const QList<QByteArray>& parts,
                  qsizetype star, const QByteArray& spreadInPackage)
    {
        const bool lastStar = !parts.mid(star + 1).contains("*");
        const QByteArray rest = lastStar ? joined(parts, star + 1, parts.size()) : QByteArray();
        for (const QByteArray& subfolder : names) {
            add(subfolder);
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

    PackageLooker::Remembered::Folder* rememberedFolder(const QByteArray& inPackage) const
    {
        if (!m_remembered)
            return nullptr;
        for (PackageLooker::Remembered::Folder& folder : m_remembered->folders) {
            if (folder.inPackage == inPackage)
                return &folder;
        }
        return nullptr;
    }

    void remember(const QByteArray& inPackage, const FileStamp& stamp, std::vector<QByteArray> subfolders)
    {
        if (PackageLooker::Remembered::Folder* folder = rememberedFolder(inPackage)) {
            folder->stamp = stamp;
            folder->subfolders = std::move(subfolders);
            return;
        }
        m_remembered->folders.push_back({inPackage, stamp, std::move(subfolders)});
    }

    void forget(const QByteArray& inPackage)
    {
        if (!m_remembered)
            return;
        auto& folders = m_remembered->folders;
        folders.erase(
            std::remove_if(folders.begin(), folders.end(),
                           [&inPackage](const auto& folder) { return folder.inPackage == inPackage; }),
            folders.end());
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
    FileDigest* m_part;
    bool& m_known;
    FileSystemKinds* m_kinds;
    dev_t m_device;
    const PackageLooker::Listed* m_listed;
    PackageLooker::Remembered* m_remembered;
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

PackageLooker::PackageLooker(QStringList readFiles, FileSystemKinds* kinds, bool coarseTimesForTesting,
                             const QString& ownPrefix)
    : m_readFileNames(std::move(readFiles)), m_coarseTimesForTesting(coarseTimesForTesting),
      m_kinds(kinds ? kinds : &m_ownKinds)
{
    for (const QString& file : std::as_const(m_readFileNames)) {
        m_wholeReadFiles.append(QFile::encodeName(file));
        m_readFiles.append(m_wholeReadFiles.constLast().split('/'));
        const QString name = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
        m_own.append(!ownPrefix.isEmpty() && name.startsWith(ownPrefix) && !file.contains(QLatin1Char('*')));
    }
}

std::optional<quint64> PackageLooker::ownDigestWith(const QString& relative, const FileStamp& stamp) const
{
    if (m_own.count(true) != 1 || m_readFileNames.at(m_own.indexOf(true)) != relative)
        return std::nullopt;
    // As the look digests the file.
    FileDigest digest;
    digest.add(m_wholeReadFiles.at(m_own.indexOf(true)));
    digest.add(stamp);
    return digest.value();
}

PackageLook PackageLooker::look(const QString& packagePath)
{
    return look(AT_FDCWD, QFile::encodeName(packagePath));
}

PackageLook PackageLooker::look(int at, const QByteArray& path, const Listed* listed, Remembered* remembered)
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
    FileDigest others;
    FileDigest own;
    digest.add(status);
    others.add(status);
    const dev_t device = makedev(status.stx_dev_major, status.stx_dev_minor);
    // A folder whose change time has no fraction of a second lies on a file system that keeps
    // whole seconds (an ext4 made with small inodes), whatever its type.
    result.known = keepsFineTimes(at, path, device) && status.stx_ctime.tv_nsec != 0;
    Look look(digest, result.known, m_kinds, device, listed, remembered);
    const Base package{at, path};
    for (qsizetype i = 0; i < m_readFiles.size(); ++i) {
        look.setWhole(m_wholeReadFiles.at(i), m_own.at(i) ? &own : &others);
        look.addPattern(package, m_readFiles.at(i), 0, QByteArray());
    }
    result.digest = digest.value();
    result.othersDigest = others.value();
    result.ownDigest = own.value();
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
