#include "platform/packagewalk.h"

#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>

#include "platform/folderlisting.h"
#include "platform/platformlogging.h"

namespace Vorn {

PackageWalk::PackageWalk(QStringList suffixes) : m_suffixes(std::move(suffixes))
{}

bool PackageWalk::isPackageName(const QString& name) const
{
    for (const QString& suffix : m_suffixes) {
        if (name.endsWith(suffix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool PackageWalk::forEach(const QString& root, const std::function<bool(const Found&)>& visit,
                          const std::function<void()>& beforeListing) const
{
    std::vector<QString> folders{root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')};
    std::vector<Found> packages;
    std::vector<QString> subfolders;
    while (!folders.empty()) {
        const QString folder = std::move(folders.back());
        folders.pop_back();
        if (beforeListing)
            beforeListing();
        FolderListing listing(AT_FDCWD, QFile::encodeName(folder).constData());
        if (!listing.isOpen())
            continue;
        struct stat status = {};
        const bool hasStatus = ::fstat(listing.descriptor(), &status) == 0;
        if (hasStatus)
            listing.setFileSystem(m_kinds, status.st_dev);
        listing.onUndecodable([&folder](const char* raw) {
            qCWarning(lcPlatform) << "Skipping" << QFile::encodeName(folder) + raw << "- its name is not valid UTF-8";
        });
        packages.clear();
        subfolders.clear();
        while (const FolderListing::Entry* entry = listing.next()) {
            if (entry->type != DT_DIR)
                continue;
            QString path = folder + entry->name;
            if (!isPackageName(entry->name)) {
                subfolders.push_back(path + QLatin1Char('/'));
                continue;
            }
            Found& package = packages.emplace_back();
            package.path = std::move(path);
            package.name = entry->rawName;
            // Only an entry of a type the listing gave: another was read by status.
            if (!entry->typeLookedUp)
                package.inode = entry->inode;
        }
        // The listing's numbers are the entries' identities where its own entry "." agrees with the
        // folder's status: a file system that numbers what it lists otherwise fails that. The entry
        // may come anywhere (ext4 lists in the order of its name hashes), so the packages are
        // visited once the folder is listed.
        const bool numbersAgree = hasStatus && listing.selfInode() == static_cast<quint64>(status.st_ino);
        for (Found& package : packages) {
            package.identityKnown = numbersAgree && package.inode != 0;
            package.device = package.identityKnown ? static_cast<quint64>(status.st_dev) : 0;
            if (!package.identityKnown)
                package.inode = 0;
            package.folder = listing.descriptor();
            if (!visit(package))
                return false;
        }
        // Listed in reverse, so the walk takes the subfolders in the order the folder gave them.
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
    return true;
}

bool PackageWalk::forEachPackage(const QString& root, const std::function<bool(const QString&)>& visit)
{
    return PackageWalk().forEach(root, [&visit](const Found& package) { return visit(package.path); });
}

bool PackageWalk::forEachListedPackage(const QString& root, const std::function<bool(const Found&)>& visit,
                                       const std::function<void()>& beforeListing)
{
    return PackageWalk().forEach(root, visit, beforeListing);
}

} // namespace Vorn
