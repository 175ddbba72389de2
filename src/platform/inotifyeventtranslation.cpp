// InotifyEventService: raw inotify events turned into file events. Each event read from the queue is
// mapped onto the watch tree and becomes one or more numbered events: the two halves of a rename are
// paired by their cookie (a lone half was moved out of every watched folder), a folder that arrives
// is watched, one that leaves is forgotten, and a lost queue (overflow) turns into a rescan of every
// root. Runs on the reader thread with the service's lock held.

#include "inotifyeventservice.h"

#include <algorithm>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <QFile>

#include "core/threadcheck.h"
#include "platform/filestatus.h"
#include "platform/platformlogging.h"

namespace Vorn {

// Reader thread, m_mutex held.
void InotifyEventService::processEvent(const inotify_event& event, const QString& name)
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
    if (event.mask & IN_Q_OVERFLOW) {
        handleOverflow();
        return;
    }
    // A lone "from" must not come after what followed it.
    if (!(event.mask & IN_MOVED_TO))
        flushPendingMoves(true);
    if (!m_tree.contains(event.wd))
        return;
    if (event.mask & IN_IGNORED) {
        forgetSubtree(event.wd, true);
        checkRoots();
        return;
    }
    if (event.mask & IN_UNMOUNT) {
        processUnmount(event.wd);
        return;
    }
    if (name.isEmpty())
        processSelfEvent(event.wd, event.mask);
    else
        processChildEvent(event.wd, event.mask, event.cookie, name);
}

// Reader thread, m_mutex held. Every watched folder of the file system reports the unmount; only
// the topmost one becomes an event.
void InotifyEventService::processUnmount(int wd)
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
    // A device number freed by the unmount may come back for another file system, and the looks
    // taken at the set-up may be of packages no longer there; what was remembered of the folders
    // listed may be of another file system's.
    m_kinds.forget();
    m_setupLooks.clear();
    for (UnwatchedPackage& package : m_unwatchedPackages)
        package.remembered = {};
    const WatchTree::Node* node = m_tree.node(wd);
    const WatchTree::Node* parent = m_tree.node(node->parent);
    if (!parent || parent->device != node->device) {
        emitEvent(EventFlag::UNMOUNT | EventFlag::MUST_SCAN_SUB_DIRS | EventFlag::ITEM_IS_DIR,
                  m_tree.path(wd), node->inode);
    }
}

// Reader thread, m_mutex held. A folder's own watch is only used for a root moving or vanishing:
// every other change is reported by the watch of the folder it lies in.
void InotifyEventService::processSelfEvent(int wd, quint32 mask)
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
    if (!(mask & (IN_MOVE_SELF | IN_DELETE_SELF)) || !m_tree.isTop(wd))
        return;
    forgetSubtree(wd, true);
    checkRoots();
}

// Reader thread, m_mutex held.
void InotifyEventService::processChildEvent(int wd, quint32 mask, quint32 cookie, const QString& name)
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
    const int role = m_tree.node(wd)->role;
    // Outside packages a hidden entry is no part of the library, as no listing shows it: the half of
    // a rename on its side is as if it came from or went out of every watched folder.
    if (role == ORDINARY && name.startsWith(QLatin1Char('.')))
        return;
    const QString path = m_tree.path(wd) + QLatin1Char('/') + name;
    // The client's own writes too: what it wrote is what the record must show.
    if (m_seen.isEnabled()) {
        const QString package = m_layout.packageFolderOf(path);
        if (!package.isEmpty())
            m_seen.touch(package, Clock::now());
    }
    // A client's own files (a marker and its staged copy) are dropped here, before the file
    // status that typing their events would cost; a rename keeps its halves to pair them.
    constexpr quint32 renamed = IN_MOVED_FROM | IN_MOVED_TO;
    if (!(mask & (IN_ISDIR | renamed)) && isIgnored(EventFlag::ITEM_IS_FILE, path))
        return;
    std::optional<quint64> inode;
    constexpr quint32 arrivedOrLeft = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    // The parts below a spread folder hang from the package: whatever happens to the folder, they
    // are dropped, and watched again if it arrived.
    if (role == PACKAGE && (mask & IN_ISDIR) && (mask & arrivedOrLeft) &&
        m_layout.spreadFolders.contains(name))
        forgetSpread(wd, name);
    // A new alternative is named in the package's own lists when it is made: their folder is where
    // a new spread part shows first.
    constexpr quint32 written = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;
    if (role == PACKAGE_PART && !(mask & IN_ISDIR) && (mask & written) &&
        m_layout.watchedFolders.contains(m_tree.node(wd)->name) &&
        !isIgnored(EventFlag::ITEM_IS_FILE, path)) {
        const int packageWd = m_tree.node(wd)->parent;
        const QString packagePath = m_tree.path(packageWd) + QLatin1Char('/');
        for (const QString& spread : std::as_const(m_layout.spreadFolders))
            watchSpread(packageWd, QFile::encodeName(packagePath + spread), spread, false);
    }
    if (mask & IN_MOVED_FROM) {
        PendingMove move;
        move.cookie = cookie;
        move.path = path;
        move.isDir = (mask & IN_ISDIR) != 0;
        move.childWd = m_tree.child(wd, name);
        if (move.childWd)
            move.inode = knownInode(*move.childWd);
        move.seen = Clock::now();
        m_pendingMoves.push_back(move);
        return;
    }
    if (mask & IN_MOVED_TO) {
        processMovedTo(wd, mask, cookie, name);
        return;
    }
    if (mask & IN_CREATE) {
        const quint32 type = typeFlags(mask, path, &inode);
        emitEvent(EventFlag::ITEM_CREATED | type, path, inode);
        if (type & EventFlag::ITEM_IS_DIR) {
            watchEntry(wd, name, true);
            noteIdentity(wd, name, inode);
        }
        return;
    }
    if (mask & IN_DELETE) {
        const std::optional<int> child = m_tree.child(wd, name);
        if (child)
            inode = knownInode(*child);
        const quint32 type = (mask & IN_ISDIR) ? EventFlag::ITEM_IS_DIR : EventFlag::ITEM_IS_FILE;
        emitEvent(EventFlag::ITEM_REMOVED | type, path, inode);
        if (child) {
            forgetSubtree(*child, true);
            checkRoots();
        }
        return;
    }
    if (mask & IN_ATTRIB) {
        emitEvent(EventFlag::ITEM_INODE_META_MOD | typeFlags(mask, path, &inode), path, inode);
    } else if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
        // Only regular files are written; the many writes of a save cost no file-status call.
        emitEvent(EventFlag::ITEM_MODIFIED | EventFlag::ITEM_IS_FILE, path, std::nullopt);
    }
}

// Reader thread, m_mutex held.
void InotifyEventService::processMovedTo(int wd, quint32 mask, quint32 cookie, const QString& name)
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
    const QString path = m_tree.path(wd) + QLatin1Char('/') + name;
    const auto from = std::find_if(m_pendingMoves.begin(), m_pendingMoves.end(),
                                   [cookie](const PendingMove& move) { return move.cookie == cookie; });
    // A file renamed from one ignored name to another (a staged marker put in place) leaves
    // nothing to report.
    if (!(mask & IN_ISDIR) && isIgnored(EventFlag::ITEM_IS_FILE, path) &&
        (from == m_pendingMoves.end() || (!from->isDir && isIgnored(EventFlag::ITEM_IS_FILE, from->path)))) {
        if (from != m_pendingMoves.end())
            m_pendingMoves.erase(from);
        return;
    }
    std::optional<quint64> inode;
    const quint32 type = typeFlags(mask, path, &inode);
    if (from == m_pendingMoves.end()) {
        // Moved in from outside every watched folder.
        emitEvent(EventFlag::ITEM_RENAMED | type, path, inode);
        if (type & EventFlag::ITEM_IS_DIR) {
            watchEntry(wd, name, true);
            noteIdentity(wd, name, inode);
        }
        return;
    }
    const PendingMove move = *from;
    m_pendingMoves.erase(from);
    if (!inode)
        inode = move.inode;
    emitEvent(EventFlag::ITEM_RENAMED | type, move.path, inode);
    emitEvent(EventFlag::ITEM_RENAMED | type, path, inode);
    if (!move.isDir)
        return;
    const bool known = move.childWd && m_tree.contains(*move.childWd);
    if (known && !m_tree.isAncestorOrSelf(*move.childWd, wd) &&
        m_tree.node(*move.childWd)->role == childRole(wd, name)) {
        dropWatches(m_tree.move(*move.childWd, wd, name));
        listAgainBelow(*move.childWd);
    } else {
        // A folder that became or stopped being a package is watched afresh for its new role.
        if (known && !m_tree.isAncestorOrSelf(*move.childWd, wd))
            forgetSubtree(*move.childWd, true);
        watchEntry(wd, name, false);
    }
    noteIdentity(wd, name, inode);
    checkRoots();
}

// Reader thread, m_mutex held. Delivers the "from" halves no "to" came for (moved out of every
// watched folder): all of them, or those that waited long enough.
void InotifyEventService::flushPendingMoves(bool all)
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
    if (m_pendingMoves.empty())
        return;
    const Clock::time_point now = Clock::now();
    std::vector<PendingMove> lone;
    auto keep = std::partition(m_pendingMoves.begin(), m_pendingMoves.end(), [&](const PendingMove& move) {
        return !all && now - move.seen < MOVE_PAIRING_WAIT;
    });
    lone.assign(keep, m_pendingMoves.end());
    m_pendingMoves.erase(keep, m_pendingMoves.end());
    for (const PendingMove& move : lone) {
        const quint32 type = move.isDir ? EventFlag::ITEM_IS_DIR : EventFlag::ITEM_IS_FILE;
        emitEvent(EventFlag::ITEM_RENAMED | type, move.path, move.inode);
        if (move.childWd)
            forgetSubtree(*move.childWd, true);
    }
    checkRoots();
}

// Reader thread, m_mutex held. Events were lost: nothing before now can be replayed, every started
// stream is told to rescan each root, and the watches are brought in line with the disk.
void InotifyEventService::handleOverflow()
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
    qCWarning(lcEvents) << "The kernel's event queue overflowed; events were lost";
    flushPendingMoves(true);
    flushOutbox();
    m_journal.markLoss(m_ids.next());
    m_seen.touchAll(Clock::now());
    for (const std::shared_ptr<Subscription>& subscription : m_subscriptions) {
        if (subscription->started)
            enqueueRescan(*subscription, EventFlag::USER_DROPPED);
    }
    for (const int wd : m_tree.watches()) {
        const WatchTree::Node* node = m_tree.node(wd);
        if (node && !isStillAtItsPath(wd, *node))
            forgetSubtree(wd, true);
    }
    m_unreached.clear();
    for (const int wd : m_tree.watches())
        m_scans.push_back(Scan{wd, false});
    checkRoots();
}

// m_mutex held. The folder's identity, when it has one of its own.
std::optional<quint64> InotifyEventService::knownInode(int wd) const
{
    ORVELLE_ASSERT_HELD(m_mutex);
    const quint64 inode = m_tree.node(wd)->inode;
    return inode != 0 ? std::optional<quint64>(inode) : std::nullopt;
}

// m_mutex held.
bool InotifyEventService::isIgnored(quint32 flags, const QString& path) const
{
    ORVELLE_ASSERT_HELD(m_mutex);
    if (m_ignoredFilePrefix.isEmpty() || (flags & EventFlag::ITEM_IS_DIR))
        return false;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return QStringView(path).mid(slash + 1).startsWith(m_ignoredFilePrefix);
}

// The type flag of an item, from the event or, when it still exists, from the disk; `inode` is set
// when the item could be examined.
quint32 InotifyEventService::typeFlags(quint32 mask, const QString& path, std::optional<quint64>* inode)
{
    const FileStatus status = FileStatus::of(path);
    if (status.ok)
        *inode = status.inode;
    if (mask & IN_ISDIR)
        return EventFlag::ITEM_IS_DIR;
    if (status.ok && S_ISLNK(status.mode))
        return EventFlag::ITEM_IS_SYMLINK;
    if (status.ok && S_ISDIR(status.mode))
        return EventFlag::ITEM_IS_DIR;
    return EventFlag::ITEM_IS_FILE;
}

// Paths are text: a name that is not valid UTF-8 does not survive decoding, and its decoded path
// would name no item, or another one. Such names are left out.
// m_mutex held. Warns once per path.
void InotifyEventService::reportUndecodable(const QString& folder, const char* raw)
{
    ORVELLE_ASSERT_HELD(m_mutex);
    const QByteArray path = QFile::encodeName(folder) + '/' + raw;
    if (m_undecodablePathsReported.contains(path))
        return;
    m_undecodablePathsReported.insert(path);
    qCWarning(lcEvents) << "Cannot follow" << path << "- its name is not valid UTF-8";
}

} // namespace Vorn
