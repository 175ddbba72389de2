// InotifyEventService: the roots, the folders streams are given. A root is shared by every stream that
// names it; once every folder below it is watched it is settled, and the streams waiting for that
#include "core/threadcheck.h"
// are answered. A root that is missing, or moves or goes away, is looked for from its nearest
// existing parent (a lookout watch) and on a timer, and watched again when it is back. Expects the
// service's lock held.

#include "inotifyeventservice.h"

#include <algorithm>

#include <sys/inotify.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/platformlogging.h"

namespace Vorn {

namespace {

// What a lookout on a missing root's parent waits for: the root (or a folder on its way) arriving,
// or the parent itself going.
constexpr quint32 LOOKOUT_MASK = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The nearest folder at or above `path` that exists.
QString nearestExistingFolder(QString path)
{
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

} // namespace

// m_mutex held. The root records for folders given by a client, each with the path as given
// (without trailing "/"); relative paths and "/" are refused.
std::vector<std::pair<QString, std::shared_ptr<InotifyEventService::Root>>>
InotifyEventService::rootsFor(const QStringList& paths)
{
    std::vector<std::pair<QString, std::shared_ptr<Root>>> roots;
    for (const QString& path : paths) {
        const QString given = withoutTrailingSlashes(path);
        if (!QDir::isAbsolutePath(given) || given == QLatin1String("/")) {
            qCWarning(lcEvents) << "Refusing to watch" << path;
            continue;
        }
        roots.emplace_back(given, rootFor(given));
    }
    return roots;
}

// m_mutex held. The root record for a folder; a new one is watched, and the reader thread watches
// what lies below it.
std::shared_ptr<InotifyEventService::Root> InotifyEventService::rootFor(const QString& path)
{
    ORVELLE_ASSERT_HELD(m_mutex);
    const QFileInfo info(path);
    const QString real = info.isDir() ? info.canonicalFilePath() : QString();
    for (const std::shared_ptr<Root>& missing : m_missingRoots) {
        if (missing->path != path && (real.isEmpty() || missing->path != real))
            continue;
        if (!real.isEmpty())
            checkMissingRoots();
        return missing;
    }
    if (real.isEmpty()) {
        auto root = std::make_shared<Root>();
        root->path = path;
        qCWarning(lcEvents) << "The folder" << path << "does not exist; it is followed once it appears";
        root->reportedGone = true;
        markMissing(root);
        return root;
    }
    for (const std::shared_ptr<Root>& existing : m_roots) {
        if (existing->path == real)
            return existing;
    }
    auto root = std::make_shared<Root>();
    root->path = real;
    if (!watchRoot(root)) {
        qCWarning(lcEvents) << "Could not watch" << path << "- it is tried again later";
        markMissing(root);
    }
    return root;
}

// m_mutex held. Watches the root's folder as a top node; what lies below follows on the reader.
bool InotifyEventService::watchRoot(const std::shared_ptr<Root>& root)
{
    ORVELLE_ASSERT_HELD(m_mutex);
    const QString real = QFileInfo(root->path).canonicalFilePath();
    if (real.isEmpty())
        return false;
    const QString name = QFileInfo(real).fileName();
    const bool isPackage = !m_layout.suffix.isEmpty() && name.endsWith(m_layout.suffix);
    const std::optional<int> wd =
        watchFolder(QFile::encodeName(real), -1, real, false, isPackage ? PACKAGE : ORDINARY);
    if (!wd)
        return false;
    root->path = real;
    root->wd = *wd;
    root->inode = m_tree.node(*wd)->inode;
    root->goneId = 0;
    root->settled = false;
    root->watchStartId = m_ids.current();
    m_roots.push_back(root);
    return true;
}

// m_mutex held. From now on the root is looked for, from its nearest existing parent and on a timer.
void InotifyEventService::markMissing(const std::shared_ptr<Root>& root)
{
    ORVELLE_ASSERT_HELD(m_mutex);
    root->wd = -1;
    root->settled = false;
    if (std::find(m_missingRoots.begin(), m_missingRoots.end(), root) == m_missingRoots.end())
        m_missingRoots.push_back(root);
    if (!m_nextRootCheck)
        m_nextRootCheck = Clock::now() + std::chrono::milliseconds(m_settings.missingRootCheckMs);
    updateLookouts();
}

// m_mutex held. Watches every missing root that is there again.
void InotifyEventService::checkMissingRoots()
{
    ORVELLE_ASSERT_HELD(m_mutex);
    const std::vector<std::shared_ptr<Root>> missing = m_missingRoots;
    for (const std::shared_ptr<Root>& root : missing) {
        if (!QFileInfo(root->path).isDir() || !watchRoot(root))
            continue;
        m_missingRoots.erase(std::remove(m_missingRoots.begin(), m_missingRoots.end(), root),
                             m_missingRoots.end());
        root->returned = true;
        if (root->reportedGone) {
            root->reportedGone = false;
            qCWarning(lcEvents) << "The monitored folder" << root->path
                                << "is back; it is watched and searched again";
        }
    }
    m_nextRootCheck.reset();
    if (!m_missingRoots.empty())
        m_nextRootCheck = Clock::now() + std::chrono::milliseconds(m_settings.missingRootCheckMs);
    updateLookouts();
}

// m_mutex held. One lookout watch on the nearest existing parent of each missing root.
void InotifyEventService::updateLookouts()
{
    ORVELLE_ASSERT_HELD(m_mutex);
    if (m_lookoutFd < 0)
        return;
    QSet<QString> wanted;
    for (const std::shared_ptr<Root>& root : m_missingRoots)
        wanted.insert(nearestExistingFolder(root->path));
    for (auto it = m_lookouts.begin(); it != m_lookouts.end();) {
        if (wanted.contains(it->first)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(m_lookoutFd, it->second);
        it = m_lookouts.erase(it);
    }
    for (const QString& folder : std::as_const(wanted)) {
        if (m_lookouts.count(folder))
            continue;
        const int wd = ::inotify_add_watch(m_lookoutFd, QFile::encodeName(folder).constData(), LOOKOUT_MASK);
        if (wd >= 0)
            m_lookouts[folder] = wd;
    }
}

// Reader thread, m_mutex held, no scan left. Roots whose folders are all watched now are settled:
// a stream that started before, and every stream of a root that came back, is told to search it.
void InotifyEventService::settleRoots()
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
    std::vector<const Root*> settledNow;
    for (const std::shared_ptr<Root>& root : m_roots) {
        if (root->settled)
            continue;
        root->settled = true;
        root->watchStartId = m_ids.current();
        settledNow.push_back(root.get());
    }
    if (settledNow.empty())
        return;
    flushOutbox();
    for (const std::shared_ptr<Subscription>& subscription : m_subscriptions) {
        std::vector<const Root*> done;
        for (const auto& [given, root] : subscription->roots) {
            if (std::find(settledNow.begin(), settledNow.end(), root.get()) == settledNow.end() ||
                std::find(done.begin(), done.end(), root.get()) != done.end())
                continue;
            done.push_back(root.get());
            auto& awaiting = subscription->awaitingSettle;
            const auto found =
                std::find_if(awaiting.begin(), awaiting.end(),
                             [&root = root](const auto& item) { return item.first == root.get(); });
            const bool awaited = found != awaiting.end();
            const quint64 since = awaited ? found->second : 0;
            if (awaited)
                awaiting.erase(found);
            if (!subscription->started || !(awaited || root->returned))
                continue;
            if (root->returned || !scheduleRecordReplay(*subscription, given, root, since))
                subscription->delivery->enqueue(
                    FileEvent{given, EventFlag::MUST_SCAN_SUB_DIRS, m_ids.next(), {}});
        }
    }
    for (const std::shared_ptr<Root>& root : m_roots)
        root->returned = false;
}

// m_mutex held. A root whose folder is no longer watched at its path has moved or vanished; it is
// looked for from then on.
void InotifyEventService::checkRoots()
{
    ORVELLE_ASSERT_HELD(m_mutex);
    const std::vector<std::shared_ptr<Root>> roots = m_roots;
    for (const std::shared_ptr<Root>& root : roots) {
        if (m_tree.contains(root->wd) && m_tree.path(root->wd) == root->path)
            continue;
        m_roots.erase(std::remove(m_roots.begin(), m_roots.end(), root), m_roots.end());
        emitRootGone(root);
        if (m_tree.isTop(root->wd))
            forgetSubtree(root->wd, true);
        qCWarning(lcEvents) << "The monitored folder" << root->path
                            << "is gone; it is followed again when it is back";
        root->reportedGone = true;
        markMissing(root);
    }
}

// m_mutex held. Folders below the root that a move kept from being listed hold packages the tree
// does not know of.
bool InotifyEventService::hasUnreachedBelow(const Root& root) const
{
    ORVELLE_ASSERT_HELD(m_mutex);
    for (const auto& [wd, synthesize] : m_unreached) {
        if (m_tree.contains(wd) && m_tree.isAncestorOrSelf(root.wd, wd))
            return true;
    }
    return false;
}

// m_mutex held. Folders below the root that the watch limit left unwatched, whose packages have not
// been looked at yet.
bool InotifyEventService::awaitsFirstLookBelow(const Root& root) const
{
    ORVELLE_ASSERT_HELD(m_mutex);
    return std::any_of(m_unwatchedToLook.begin(), m_unwatchedToLook.end(), [&root](const FirstLook& folder) {
        return SeenRecord::isBelow(folder.path, root.path);
    });
}

// m_mutex held. The roots whose every package the tree, or the looks at the folders left
// unwatched, hold.
QStringList InotifyEventService::coveredRoots() const
{
    ORVELLE_ASSERT_HELD(m_mutex);
    QStringList roots;
    for (const std::shared_ptr<Root>& root : m_roots) {
        if (root->settled && root->wd >= 0 && root->goneId == 0 && m_tree.contains(root->wd) &&
            !hasUnreachedBelow(*root) && !awaitsFirstLookBelow(*root) && !roots.contains(root->path))
            roots.append(root->path);
    }
    return roots;
}

// Reader thread, m_mutex held. The watched packages at or below any of the folders, and those the
// watch limit left unwatched there (a package whose own folder is watched is one of the first).
std::vector<QString> InotifyEventService::packagesBelow(const QStringList& roots) const
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
    std::vector<QString> packages;
    if (roots.isEmpty())
        return packages;
    const auto isBelowAny = [&roots](const QString& path) {
        return std::any_of(roots.begin(), roots.end(),
                           [&path](const QString& root) { return SeenRecord::isBelow(path, root); });
    };
    for (const int wd : m_tree.watches()) {
        if (m_tree.node(wd)->role != PACKAGE)
            continue;
        QString path = m_tree.path(wd);
        if (isBelowAny(path))
            packages.push_back(std::move(path));
    }
    for (auto it = m_unwatchedPackages.cbegin(); it != m_unwatchedPackages.cend(); ++it) {
        if (it->look.exists && !it->folderWatched && isBelowAny(it.key()))
            packages.push_back(it.key());
    }
    return packages;
}

// m_mutex held. The watched packages at or below the root, each with its watch.
std::vector<std::pair<int, QString>> InotifyEventService::watchedPackagesBelow(const QString& root) const
{
    std::vector<std::pair<int, QString>> packages;
    for (const int wd : m_tree.watches()) {
        if (m_tree.node(wd)->role != PACKAGE)
            continue;
        QString path = m_tree.path(wd);
        if (SeenRecord::isBelow(path, root))
            packages.emplace_back(wd, std::move(path));
    }
    return packages;
}

} // namespace Vorn
