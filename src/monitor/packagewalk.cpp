#include "packagewalk.h"

#include <cerrno>
#include <cstddef>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <QFile>

#include "core/constants.h"

namespace Vorn {

namespace {

// A folder's listing, read straight from the kernel: one open, one status and the reads of the
// entries per folder, as a directory stream would cost, with the status at hand.
class Listing
{
public:
    Listing(const QString& folder, std::vector<char>& readBuffer)
        : descriptor(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          buffer(readBuffer)
    {
        if (descriptor >= 0 && ::fstat(descriptor, &folderStatus) == 0)
            hasStatus = true;
    }
    ~Listing()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    bool isOpen() const { return descriptor >= 0; }
    // The folder's own status; nothing when it could not be read.
    const struct stat* status() const { return hasStatus ? &folderStatus : nullptr; }

    // The next entry, or null at the end of the listing or when it cannot be read further.
    const dirent64* next()
    {
        if (offset >= filled) {
            ssize_t length = 0;
            do {
                length = ::getdents64(descriptor, buffer.data(), buffer.size());
            } while (length < 0 && errno == EINTR);
            if (length <= 0)
                return nullptr;
            filled = std::size_t(length);
            offset = 0;
        }
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
        offset += entry->d_reclen;
        return entry;
    }

private:
    int descriptor;
    std::vector<char>& buffer;
    struct stat folderStatus = {};
    bool hasStatus = false;
    std::size_t filled = 0;
    std::size_t offset = 0;
};

bool isPackageName(const QString& name)
{
    for (const QString& extension : projectFileExtensions) {
        if (name.endsWith(extension, Qt::CaseSensitive))
            return true;
    }
    return false;
}

// A folder, not a link to one; the type of the entry when the file system gives it, else a status.
bool isFolder(const QString& path, unsigned char type)
{
    if (type != DT_UNKNOWN)
        return type == DT_DIR;
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

bool PackageWalk::forEachPackage(const QString& root, const std::function<bool(const QString&)>& visit)
{
    return forEachListedPackage(root, [&visit](const Found& package) { return visit(package.path); });
}

bool PackageWalk::forEachListedPackage(const QString& root, const std::function<bool(const Found&)>& visit,
                                       const std::function<void()>& beforeListing)
{
    std::vector<QString> folders{root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')};
    // Room for the entries of one read; large folders take a few.
    std::vector<char> buffer(32 * 1024);
    std::vector<Found> packages;
    std::vector<QString> subfolders;
    while (!folders.empty()) {
        const QString folder = std::move(folders.back());
        folders.pop_back();
        if (beforeListing)
            beforeListing();
        Listing listing(folder, buffer);
        if (!listing.isOpen())
            continue;
        const struct stat* const status = listing.status();
        // The listing's numbers are the entries' identities where its own entry "." agrees with the
        // folder's status: a file system that numbers what it lists otherwise fails that. The entry
        // may come anywhere (ext4 lists in the order of its name hashes), so the packages are
        // visited once the folder is listed.
        bool numbersAgree = false;
        packages.clear();
        subfolders.clear();
        while (const dirent64* entry = listing.next()) {
            // Hidden entries, "." and ".." included.
            if (entry->d_name[0] == '.') {
                if (entry->d_name[1] == '\0')
                    numbersAgree = status && entry->d_ino == status->st_ino;
                continue;
            }
            const QString name = QFile::decodeName(entry->d_name);
            QString path = folder + name;
            if (!isFolder(path, entry->d_type))
                continue;
            if (!isPackageName(name)) {
                subfolders.push_back(path + QLatin1Char('/'));
                continue;
            }
            Found& package = packages.emplace_back();
            package.path = std::move(path);
            // Only an entry of a known type: a type the file system does not give is read by status.
            if (entry->d_type == DT_DIR)
                package.identity.inode = static_cast<quint64>(entry->d_ino);
        }
        for (Found& package : packages) {
            if (numbersAgree && package.identity.inode != 0) {
                package.identity.device = static_cast<quint64>(status->st_dev);
                package.identity.valid = true;
            } else {
                package.identity = {};
            }
            if (!visit(package))
                return false;
        }
        // Listed in reverse, so the walk takes the subfolders in the order the folder gave them.
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
    return true;
}

} // namespace Vorn
