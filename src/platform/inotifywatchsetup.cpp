// InotifyEventService: laying the watches. Each watched folder is a node of the watch tree with its
// role in the package layout; a new one is queued for listing, and the reader lists the queue a slice
// at a time (straight with getdents64, from a working folder of its own so the system walks short
// names), watching the subfolders the layout asks for. Folders that moved before their event was
// read are listed again where they went. Everything here expects the service's lock held.

#include "inotifyeventservice.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>

#include "platform/filedescriptor.h"
#include "platform/filestamp.h"
#include "platform/filestatus.h"
#include "platform/folderlisting.h"
#include "platform/platformlogging.h"

namespace Vorn {

namespace {

constexpr quint32 WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                               IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// The errors of a path that leads nowhere now: what it named has moved or gone.
bool isNotFound(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// The folder that holds `path` as the system names it ("." for a bare name).
QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// A watched folder's identity as a look gives it; nothing where the tree knows no number for it.
std::optional<SeenRecord::FolderIdentity> identityOf(const WatchTree::Node& node)
{
    if (node.inode == 0)
        return std::nullopt;
    const dev_t device = static_cast<dev_t>(node.device);
    return SeenRecord::FolderIdentity((quint64(major(device)) << 32) | minor(device), node.inode);
}

// Sorts a listing's subfolders by name, each keeping its number.
void sortListing(SeenRecord::Listing& listing)
{
    std::vector<std::size_t> order(listing.names.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return listing.names[a] < listing.names[b]; });
    std::vector<QByteArray> names;
    std::vector<quint64> inodes;
    names.reserve(order.size());
    inodes.reserve(order.size());
    for (const std::size_t i : order) {
        names.push_back(std::move(listing.names[i]));
        inodes.push_back(listing.inodes[i]);
    }
    listing.names = std::move(names);
    listing.inodes = std::move(inodes);
}

// `name` of the folder named `folder` to the system ("." being the working folder itself).
QByteArray joined(const QByteArray& folder, const char* name)
{
    if (folder == ".")
        return QByteArray(name);
    QByteArray path;
    path.reserve(folder.size() + 1 + qsizetype(std::strlen(name)));
    path.append(folder).append('/').append(name);
    return path;
}

} // namespace

// Reader thread, m_mutex held. Whether the folder at the node's path is still the watched one. A
// folder known without an identity is asked of inotify itself: watching the same folder again
// gives the same descriptor.
bool InotifyEventService::isStillAtItsPath(int wd, const WatchTree::Node& node)
{
    const QString path = m_tree.path(wd);
    if (node.inode != 0) {
        const FileStatus status = FileStatus::of(path);
        return status.ok && status.inode == node.inode && S_ISDIR(status.mode);
    }
    const int again = ::inotify_add_watch(m_inotifyFd, QFile::encodeName(path).constData(), WATCH_MASK);
    if (again >= 0 && again != wd && !m_tree.contains(again))
        ::inotify_rm_watch(m_inotifyFd, again);
    return again == wd;
}

// Reader thread, m_mutex held.
void InotifyEventService::scanSome(int maxFolders)
{
    for (int i = 0; i < maxFolders && !m_scans.empty() && m_scansAllowedForTesting != 0; ++i) {
        if (i > 0 && m_mutex.waiting() > 0)
            return;
        if (m_scansAllowedForTesting > 0)
            --m_scansAllowedForTesting;
        const Scan scan = m_scans.front();
        m_scans.pop_front();
        scanFolder(scan);
    }
}

// m_mutex held. Watches one folder and queues the listing of what it holds; `parentWd` -1 makes it
// a top node. Returns its descriptor, or nothing when it cannot be watched.
std::optional<int> InotifyEventService::watchFolder(const QByteArray& systemPath, int parentWd,
                                                    const QString& name, bool synthesize, int role,
                                                    std::optional<quint64> listedInode)
{
    // Its whole path is only needed when something goes wrong.
    const auto path = [&] { return parentWd < 0 ? name : m_tree.path(parentWd) + QLatin1Char('/') + name; };
    const bool overLimit = m_watchLimitForTesting > 0 && m_tree.size() >= m_watchLimitForTesting;
    const int wd = overLimit ? -1 : ::inotify_add_watch(m_inotifyFd, systemPath.constData(), WATCH_MASK);
    if (wd < 0) {
        const int error = errno;
        if (parentWd >= 0 && isNotFound(error))
            noteIfMoved(parentWd, parentOf(systemPath), synthesize);
        if (overLimit || error == ENOSPC) {
            reportWatchLimit();
            if (parentWd >= 0)
                noteUnwatched({parentWd, name, path(), role}, synthesize);
        } else if (error != ENOENT && error != ENOTDIR) {
            qCWarning(lcEvents) << "Could not watch" << path() << std::strerror(error);
        }
        return std::nullopt;
    }
    if (m_tree.contains(wd)) {
        // Already watched: a root that lies under this folder, or a folder seen again.
        if (parentWd >= 0 && !m_tree.isAncestorOrSelf(wd, parentWd)) {
            dropWatches(m_tree.move(wd, parentWd, name));
        }
        return wd;
    }
    // The watch itself refuses what is no folder (IN_ONLYDIR) and a link (IN_DONT_FOLLOW). A
    // package and its parts are never mount points: the identity their parent's listing gave is
    // theirs, on the parent's device, and costs no file-status call. Should the folder have been
    // replaced between the listing and the watch, the event about its name brings the new identity.
    // A part watched by its name has none of its own (0): its clients know what lies inside a
    // package by the path alone, and its events go without one.
    const WatchTree::Node* parent = m_tree.node(parentWd);
    FileStatus status;
    if (listedInode && parent && (role == PACKAGE || role == PACKAGE_PART)) {
        status = {true, S_IFDIR, *listedInode, parent->device};
    } else if (parent && role == PACKAGE_PART) {
        status = {true, S_IFDIR, 0, parent->device};
    } else {
        status = FileStatus::at(AT_FDCWD, systemPath.constData());
        if (!status.ok || !S_ISDIR(status.mode)) {
            ::inotify_rm_watch(m_inotifyFd, wd);
            return std::nullopt;
        }
    }
    if (parentWd < 0) {
        m_tree.addTop(wd, name, status.inode, status.device, role);
    } else {
        dropWatches(m_tree.addChild(wd, parentWd, name, status.inode, status.device, role));
    }
    // A package part's subfolders are not watched: only a new one's files need reporting.
    if (synthesize || role != PACKAGE_PART)
        m_scans.push_back(Scan{wd, synthesize});
    return wd;
}

// m_mutex held. What the folder `name` under `parentWd` is to the package layout.
int InotifyEventService::childRole(int parentWd, const QString& name) const
{
    const WatchTree::Node* parent = m_tree.node(parentWd);
    const int parentRole = parent ? parent->role : ORDINARY;
    switch (parentRole) {
    case ORDINARY:
        return !m_layout.suffix.isEmpty() && name.endsWith(m_layout.suffix) ? PACKAGE : ORDINARY;
    case PACKAGE:
        if (m_layout.watchedFolders.contains(name))
            return PACKAGE_PART;
        if (m_layout.spreadFolders.contains(name))
            return SPREAD;
        // The parts of a spread folder hang from the package as "<spread>/<part>".
        return name.contains(QLatin1Char('/')) ? PACKAGE_PART : UNWATCHED;
    default:
        return UNWATCHED;
    }
}

// m_mutex held. Watches the subfolder `name` of a watched folder as far as the layout asks.
void InotifyEventService::watchEntry(int parentWd, const QString& name, bool synthesize)
{
    watchEntry(parentWd, QFile::encodeName(m_tree.path(parentWd) + QLatin1Char('/') + name), name,
               synthesize);
}

// m_mutex held. The same, for a caller that names the subfolder to the system as `systemPath`.
void InotifyEventService::watchEntry(int parentWd, const QByteArray& systemPath, const QString& name,
                                     bool synthesize, std::optional<quint64> listedInode)
{
    const int role = childRole(parentWd, name);
    if (role == UNWATCHED)
        return;
    if (role == SPREAD) {
        watchSpread(parentWd, systemPath, name, synthesize);
        return;
    }
    watchFolder(systemPath, parentWd, name, synthesize, role, listedInode);
}

// m_mutex held. An event about the folder `name` under `parentWd`, with the identity a file-status
// call gave just now: a folder replaced between its listing and its watch takes it.
void InotifyEventService::noteIdentity(int parentWd, const QString& name, std::optional<quint64> inode)
{
    if (!inode)
        return;
    if (const std::optional<int> child = m_tree.child(parentWd, name))
        m_tree.setInode(*child, *inode);
}

// m_mutex held. Watches each subfolder of the package's spread folder, named `spreadPath` to the
// system (already watched ones stay); `listed`, when given, gets their names as listed, `taken` their
// names and numbers, and `stamp` the folder's stamp as listed (see listFolder()).
void InotifyEventService::watchSpread(int packageWd, const QByteArray& spreadPath, const QString& spreadName,
                                      bool synthesize, std::vector<QByteArray>* listed,
                                      SeenRecord::Listing* taken, std::optional<FileStamp>* stamp)
{
    const QString partPrefix = spreadName + QLatin1Char('/');
    // The spread folder lies on the package's device: a package holds no mount point.
    const bool found = listFolder(
        spreadPath, packageWd, spreadName, m_tree.node(packageWd)->device,
        [&](const FolderListing::Entry& entry) {
            if (entry.type != DT_DIR)
                return;
            if (listed)
                listed->emplace_back(entry.rawName);
            if (taken) {
                taken->names.emplace_back(entry.rawName);
                taken->inodes.push_back(entry.inode);
            }
            const QString partName = partPrefix + entry.name;
            if (m_tree.child(packageWd, partName))
                return;
            if (synthesize) {
                emitEvent(EventFlag::ITEM_CREATED | EventFlag::ITEM_IS_DIR,
                          m_tree.path(packageWd) + QLatin1Char('/') + partName, entry.inode);
            }
            watchFolder(joined(spreadPath, entry.rawName), packageWd, partName, synthesize, PACKAGE_PART,
                        entry.inode);
        },
        stamp);
    if (!found)
        noteIfMoved(packageWd, parentOf(spreadPath), synthesize);
}

// m_mutex held. The spread folder `systemName` of a package being set up, named `spreadPath` to the
// system. Where the last listing known of it still holds (the folder has the stamp it had then), its
// parts are watched by the names that listing gave, and the folder is not listed; otherwise it is,
// and the listing is kept for the next start. A listing is kept only once the folder's last change
// is older than a tick of the file system's clock, so that a later change must show in its stamp.
void InotifyEventService::watchSpreadAtSetUp(int packageWd, const QByteArray& spreadPath,
                                             const QString& spreadName, const QByteArray& systemName,
                                             std::vector<QByteArray>* listed)
{
    const std::optional<SeenRecord::PackageIdentity> identity = identityOf(*m_tree.node(packageWd));
    if (!m_seen.isEnabled() || !identity) {
        watchSpread(packageWd, spreadPath, spreadName, false, listed);
        return;
    }
    const SeenRecord::Listing* known = m_seen.listing(*identity, systemName);
    if (known && known->stamp.isStillAt(AT_FDCWD, spreadPath.constData())) {
        watchListedParts(packageWd, spreadPath, spreadName, *known, listed);
        return;
    }
    SeenRecord::Listing taken{systemName, {}, {}, {}};
    std::optional<FileStamp> stamp;
    watchSpread(packageWd, spreadPath, spreadName, false, listed, &taken, &stamp);
    if (!stamp || !stamp->changedLongAgo())
        return;
    taken.stamp = *stamp;
    sortListing(taken);
    m_seen.noteListing(*identity, std::move(taken));
}

// m_mutex held. Watches the parts of the package's spread folder that `listing` names, as
// watchSpread() does those it lists.
void InotifyEventService::watchListedParts(int packageWd, const QByteArray& spreadPath,
                                           const QString& spreadName, const SeenRecord::Listing& listing,
                                           std::vector<QByteArray>* listed)
{
    const QString partPrefix = spreadName + QLatin1Char('/');
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
        const QByteArray& name = listing.names[i];
        if (listed)
            listed->push_back(name);
        // Names are kept only as a listing gave them, each one that decodes exactly.
        QString partName;
        if (!FolderListing::decodesExactly(name.constData(), &partName))
            continue;
        partName.prepend(partPrefix);
        if (m_tree.child(packageWd, partName))
            continue;
        watchFolder(joined(spreadPath, name.constData()), packageWd, partName, false, PACKAGE_PART,
                    listing.inodes[i]);
    }
}

// m_mutex held. Drops the watches of the parts below the package's spread folder `spreadName`.
void InotifyEventService::forgetSpread(int packageWd, const QString& spreadName)
{
    for (const int part : m_tree.childrenStartingWith(packageWd, spreadName + QLatin1Char('/')))
        forgetSubtree(part, true);
}

// m_mutex held. Lists a watched folder: watches its subfolders and, for a folder that arrived
// while watched, reports what it already held (which may also come as live events: better twice
// than never).
void InotifyEventService::scanFolder(const Scan& scan)
{
    const WatchTree::Node* node = m_tree.node(scan.wd);
    if (!node)
        return;
    const quint64 device = node->device;
    const QByteArray folder = reachFolder(scan.wd);
    // A package's parts are known by name: watching them so costs no listing of the package. A
    // part that is missing, a link or no folder fails its watch as it would fail the listing.
    if (!scan.synthesize && node->role == PACKAGE) {
        const std::size_t unwatchedBefore = m_unwatched.size();
        for (qsizetype i = 0; i < m_layout.watchedFolders.size(); ++i) {
            watchEntry(scan.wd, joined(folder, m_layoutSystemNames.watched.at(i).constData()),
                       m_layout.watchedFolders.at(i), false);
        }
        const bool look = looksWhileSettingUp();
        PackageLooker::Listed listed;
        for (qsizetype i = 0; i < m_layout.spreadFolders.size(); ++i) {
            const QString& name = m_layout.spreadFolders.at(i);
            const QByteArray& systemName = m_layoutSystemNames.spread.at(i);
            std::vector<QByteArray>* names = nullptr;
            if (look)
                names = &listed.emplace_back(systemName, std::vector<QByteArray>()).second;
            if (childRole(scan.wd, name) == SPREAD)
                watchSpreadAtSetUp(scan.wd, joined(folder, systemName.constData()), name, systemName, names);
        }
        // A package with a part left unwatched is looked at with the folders left unwatched.
        if (look && m_unwatched.size() == unwatchedBefore)
            lookWhileSettingUp(scan.wd, folder, listed);
        return;
    }
    if (!scan.synthesize && m_seen.isEnabled()) {
        scanFolderAtSetUp(scan.wd, folder);
        return;
    }
    const QString path = scan.synthesize ? m_tree.path(scan.wd) + QLatin1Char('/') : QString();
    const bool found = listFolder(folder, scan.wd, QString(), device, [&](const FolderListing::Entry& entry) {
        if (scan.synthesize) {
            const quint32 flags = entry.type == DT_DIR   ? EventFlag::ITEM_IS_DIR
                                  : entry.type == DT_LNK ? EventFlag::ITEM_IS_SYMLINK
                                                         : EventFlag::ITEM_IS_FILE;
            emitEvent(EventFlag::ITEM_CREATED | flags, path + entry.name, entry.inode);
        }
        if (entry.type == DT_DIR)
            watchEntry(scan.wd, joined(folder, entry.rawName), entry.name, scan.synthesize, entry.inode);
    });
    if (!found)
        noteIfMoved(scan.wd, folder, scan.synthesize);
}

// m_mutex held. A folder that holds packages, named `folder` to the system, set up as a package's
// spread folder is (see watchSpreadAtSetUp()): while it has the stamp its last listing kept, its
// subfolders are watched by the names that listing gave, and the folder is not listed.
void InotifyEventService::scanFolderAtSetUp(int wd, const QByteArray& folder)
{
    const WatchTree::Node* node = m_tree.node(wd);
    const quint64 device = node->device;
    const std::optional<SeenRecord::FolderIdentity> identity = identityOf(*node);
    const SeenRecord::Listing* known = identity ? m_seen.folderListing(*identity) : nullptr;
    if (known && known->stamp.isStillAt(AT_FDCWD, folder.constData())) {
        SeenRecord::Listing kept = *known;
        for (std::size_t i = 0; i < kept.names.size(); ++i) {
            QString name;
            if (FolderListing::decodesExactly(kept.names[i].constData(), &name))
                watchEntry(wd, joined(folder, kept.names[i].constData()), name, false, kept.inodes[i]);
        }
        m_seen.keepFolderListing(*identity, std::move(kept));
        return;
    }
    SeenRecord::Listing taken;
    std::optional<FileStamp> stamp;
    const bool found = listFolder(
        folder, wd, QString(), device,
        [&](const FolderListing::Entry& entry) {
            if (entry.type != DT_DIR)
                return;
            taken.names.emplace_back(entry.rawName);
            taken.inodes.push_back(entry.inode);
            watchEntry(wd, joined(folder, entry.rawName), entry.name, false, entry.inode);
        },
        &stamp);
    if (!found) {
        noteIfMoved(wd, folder, false);
        return;
    }
    // A folder replaced at its path since it was watched is not the one the identity names.
    if (!identity || !stamp || stamp->inode != identity->second || !stamp->changedLongAgo())
        return;
    taken.stamp = *stamp;
    m_seen.noteFolderListing(*identity, std::move(taken));
}

// m_mutex held. Something looked for in the watched folder `wd`, named `systemPath` to the system,
// was not there. Should the folder itself be gone from that path, it may have moved before its event
// was read: it is listed again should that event say so.
void InotifyEventService::noteIfMoved(int wd, const QByteArray& systemPath, bool synthesize)
{
    // The working folder is the folder itself wherever it is now.
    if (systemPath == "." || FileStatus::at(AT_FDCWD, systemPath.constData()).ok)
        return;
    const auto [known, added] = m_unreached.emplace(wd, synthesize);
    if (!added)
        known->second = known->second || synthesize;
}

// Reader thread, m_mutex held. How this thread names the folder `wd` to the system: where it has a
// working folder of its own, that is moved to the folder two levels up (where it mostly is
// already) and the folder goes by the names below it; else by its whole path. The working folder
// is that folder itself, not the path it had: a folder renamed meanwhile is still the one reached,
// as its watch still is.
QByteArray InotifyEventService::reachFolder(int wd)
{
    const WatchTree::Node* node = m_tree.node(wd);
    if (!m_hasWorkingFolder || !node)
        return QFile::encodeName(m_tree.path(wd));
    // The folders in neighbouring folders (packages, and the plain folders beside them) are set up
    // one after the other: from the folder above their own, one working folder serves them all.
    constexpr int levels = 2;
    QString relative;
    int base = wd;
    for (int level = 0; level < levels && m_tree.node(base)->parent >= 0; ++level) {
        const WatchTree::Node* current = m_tree.node(base);
        relative = relative.isEmpty() ? current->name : current->name + QLatin1Char('/') + relative;
        base = current->parent;
    }
    if (!enterFolder(base))
        return QFile::encodeName(m_tree.path(wd));
    return base == wd ? QByteArrayLiteral(".") : QFile::encodeName(relative);
}

// Reader thread, m_mutex held. Makes the watched folder `wd` this thread's working folder. A watch
// descriptor is not given again while its folder is watched, so one still in the tree is still the
// folder entered.
bool InotifyEventService::enterFolder(int wd)
{
    const bool inPlace = m_workingFolderWd >= 0 && m_tree.contains(m_workingFolderWd);
    if (inPlace && m_workingFolderWd == wd)
        return true;
    const WatchTree::Node* node = m_tree.node(wd);
    const bool below = inPlace && node->parent == m_workingFolderWd;
    const QByteArray path = QFile::encodeName(below ? node->name : m_tree.path(wd));
    // On failure the working folder stays where it was.
    if (::chdir(path.constData()) != 0)
        return false;
    m_workingFolderWd = wd;
    return true;
}

// Reader thread, m_mutex held. Once every folder is set up, the thread keeps no folder in use: a
// working folder on a removable drive would keep it from being unmounted.
void InotifyEventService::leaveWorkingFolder()
{
    if (m_workingFolderWd < 0)
        return;
    m_workingFolderWd = -1;
    [[maybe_unused]] const int left = ::chdir("/");
}

// m_mutex held. Lists by FolderListing's rules; a name that does not decode exactly is reported
// once.
template <typename Visit>
bool InotifyEventService::listFolder(const QByteArray& systemPath, int wd, const QString& subfolder,
                                     quint64 device, Visit&& visit, std::optional<FileStamp>* stamp)
{
    FolderListing listing(AT_FDCWD, systemPath.constData(), &m_kinds, static_cast<dev_t>(device));
    if (!listing.isOpen())
        return !isNotFound(listing.openError());
    // Taken before the entries are read: a change while they are shows in a later stamp.
    if (stamp)
        *stamp = FileStamp::ofDescriptor(listing.descriptor());
    listing.onUndecodable([&](const char* raw) {
        const QString folder = m_tree.path(wd);
        reportUndecodable(subfolder.isEmpty() ? folder : folder + QLatin1Char('/') + subfolder, raw);
    });
    while (const FolderListing::Entry* entry = listing.next())
        visit(*entry);
    if (stamp && listing.failed())
        stamp->reset();
    return true;
}

// Reader thread, m_mutex held. Whether packages set up now are looked at for the answer from the
// record: only while roots settle, at a start with a record to answer from.
bool InotifyEventService::looksWhileSettingUp() const
{
    const std::optional<SeenRecord>& record = m_seen.recordAtStart();
    return m_seen.isEnabled() && record && record->layoutKey == m_seen.layoutKey() &&
           std::any_of(m_roots.begin(), m_roots.end(), [](const auto& root) { return !root->settled; });
}

// Reader thread, m_mutex held. The package `packageWd`, named `systemPath` to the system, has its
// watches: a look at it now, while its spread folders' listings are at hand, spares the answer
// from the record a second listing of each. A change after the look comes as an event.
void InotifyEventService::lookWhileSettingUp(int packageWd, const QByteArray& systemPath,
                                             PackageLooker::Listed& listed)
{
    for (auto& [folder, names] : listed)
        std::sort(names.begin(), names.end());
    if (m_setupLooks.empty())
        m_setupLooksFrom = m_ids.current();
    m_setupLooks[packageWd] = looker(m_seen.readFiles()).look(AT_FDCWD, systemPath, &listed);
}

// m_mutex held.
void InotifyEventService::forgetSubtree(int wd, bool removeWatches)
{
    const std::vector<int> removed = m_tree.removeSubtree(wd);
    if (removeWatches) {
        dropWatches(removed);
        return;
    }
    for (const int gone : removed)
        m_unreached.erase(gone);
}

// m_mutex held. Ends the watches of folders taken out of the tree.
void InotifyEventService::dropWatches(const std::vector<int>& removed)
{
    for (const int gone : removed) {
        ::inotify_rm_watch(m_inotifyFd, gone);
        m_unreached.erase(gone);
    }
}

// Reader thread, m_mutex held. The folder `wd` was moved: those in it its set-up could not reach at
// their old path are listed at the new one.
void InotifyEventService::listAgainBelow(int wd)
{
    for (auto it = m_unreached.begin(); it != m_unreached.end();) {
        if (m_tree.isAncestorOrSelf(wd, it->first)) {
            m_scans.push_back(Scan{it->first, it->second});
            it = m_unreached.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Vorn
