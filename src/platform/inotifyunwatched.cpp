// InotifyEventService: the folders the watch limit left unwatched. They are reported once to the user,
// looked at once before their roots settle and then on a timer, and watched as soon as the limit
// allows. A look at a package (PackageLook) stands in for its watches: a search on the timer reports
// the packages whose look changed, is new or is gone, at the cost of a walk that takes the status of
// what the client reads, and the record of the packages seen keeps those looks as it keeps the
// others.

#include "inotifyeventservice.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/threadcheck.h"
#include "platform/filedescriptor.h"
#include "platform/filestatus.h"
#include "platform/platformlogging.h"
#include "platform/packagewalk.h"

namespace Vorn {

namespace {

int systemWatchLimit()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().trimmed().toInt();
}

// Whether `path` lies in or below one of `folders`.
bool isInOrBelow(const QString& path, const QSet<QString>& folders)
{
    for (qsizetype end = path.size(); end > 0; end = path.lastIndexOf(QLatin1Char('/'), end - 1)) {
        if (folders.contains(path.left(end)))
            return true;
    }
    return false;
}

} // namespace

// m_mutex held. Remembers a folder the watch limit left unwatched and arms the timer that searches
// it; it is looked at once before long (see lookAtUnwatched()). `synthesize`: it arrived while
// watched.
void InotifyEventService::noteUnwatched(Unwatched unwatched, bool synthesize)
{
    ORVELLE_ASSERT_HELD(m_mutex);
    if (m_unwatchedPaths.contains(unwatched.path))
        return;
    m_unwatchedPaths.insert(unwatched.path);
    m_unwatchedSearchChanged = true;
    m_unwatchedToLook.push_back(FirstLook{unwatched.path, synthesize});
    m_unwatched.push_back(std::move(unwatched));
    if (!m_nextUnwatchedSearch)
        m_nextUnwatchedSearch = Clock::now() + std::chrono::milliseconds(m_settings.unwatchedSearchMs);
}

// Reader thread, m_mutex held. Tries to watch the folders left unwatched again (the limit may have
// been raised); returns what a search of those still unwatched looks at, since what changed while
// unwatched must be found, and the missing roots that are back.
std::vector<InotifyEventService::FirstLook> InotifyEventService::retryUnwatched()
{
    std::vector<Unwatched> unwatched;
    unwatched.swap(m_unwatched);
    m_unwatched.reserve(unwatched.size());
    m_nextUnwatchedSearch.reset();
    // Those that fail again are searched below, not looked at once more.
    const std::size_t toLookBefore = m_unwatchedToLook.size();
    const bool changedBefore = m_unwatchedSearchChanged;
    bool changed = false;
    std::size_t next = 0;
    while (next < unwatched.size()) {
        Unwatched& folder = unwatched[next++];
        m_unwatchedPaths.remove(folder.path);
        // A parent that has gone or moved took the folder along; its own scan handles it.
        if (!m_tree.contains(folder.parentWd) ||
            m_tree.path(folder.parentWd) + QLatin1Char('/') + folder.name != folder.path) {
            changed = true;
            continue;
        }
        const FileStatus status = FileStatus::of(folder.path);
        if (!status.ok || !S_ISDIR(status.mode)) {
            changed = true;
            continue;
        }
        const QString path = folder.path;
        watchFolder(QFile::encodeName(path), folder.parentWd, folder.name, false, folder.role);
        // Once one fails at the limit, the others would fail alike: they are kept as they are, with
        // no call for each and their paths left noted (one gone meanwhile is found so by its look).
        if (m_unwatchedPaths.contains(path))
            break;
        changed = true;
    }
    m_unwatched.insert(m_unwatched.end(), std::make_move_iterator(unwatched.begin() + qsizetype(next)),
                       std::make_move_iterator(unwatched.end()));
    m_unwatchedToLook.resize(toLookBefore);
    m_unwatchedSearchChanged = changedBefore || changed;
    std::vector<FirstLook> toSearch = unwatchedSearch();
    for (const std::shared_ptr<Root>& root : m_missingRoots) {
        const FileStatus status = FileStatus::of(root->path);
        if (status.ok && S_ISDIR(status.mode))
            toSearch.push_back(FirstLook{root->path, false});
    }
    return toSearch;
}

// Reader thread, m_mutex held. What a search of the folders left unwatched looks at: the package
// each lies in (or is) once, and each other folder, in the order of their paths, so that the
// packages of one folder come one after the other. Worked out again only when those folders
// changed: past the limit, a part of most packages of a large library is left unwatched.
const std::vector<InotifyEventService::FirstLook>& InotifyEventService::unwatchedSearch()
{
    if (!m_unwatchedSearchChanged)
        return m_unwatchedSearch;
    m_unwatchedSearch.clear();
    QSet<QString> packages;
    for (const Unwatched& folder : m_unwatched) {
        const QString package = m_layout.packageFolderOf(folder.path);
        if (package.isEmpty())
            m_unwatchedSearch.push_back(FirstLook{folder.path, false});
        else if (!packages.contains(package))
            m_unwatchedSearch.push_back(FirstLook{*packages.insert(package), false});
    }
    std::sort(m_unwatchedSearch.begin(), m_unwatchedSearch.end(),
              [](const FirstLook& one, const FirstLook& other) { return one.path < other.path; });
    m_unwatchedSearchChanged = false;
    return m_unwatchedSearch;
}

// Reader thread, no lock held. The packages in or below the folders, each with a look at it now.
// The packages of one folder are named from that folder, opened once, so the system walks a short
// name for each file.
QHash<QString, PackageLook> InotifyEventService::lookBelow(const std::vector<FirstLook>& folders,
                                                           const FileEventService::PackageLayout& layout,
                                                           const QStringList& readFiles)
{
    PackageLooker& packageLooker = looker(readFiles);
    PackageWalk walk({layout.suffix});
    walk.useFileSystemKinds(&m_kinds);
    QHash<QString, PackageLook> looks;
    looks.reserve(qsizetype(folders.size()));
    QString openPath;
    FileDescriptor open;
    for (const FirstLook& folder : folders) {
        const QString package = layout.packageFolderOf(folder.path);
        if (package.isEmpty()) {
            walk.forEach(folder.path, [&](const PackageWalk::Found& found) {
                looks.insert(found.path, packageLooker.look(found.folder, found.name, nullptr,
                                                            &m_unwatchedFolders[found.path]));
                return true;
            });
            continue;
        }
        if (looks.contains(package))
            continue;
        const qsizetype slash = package.lastIndexOf(QLatin1Char('/'));
        if (package.left(slash) != openPath) {
            openPath = package.left(slash);
            open.reset(::open(QFile::encodeName(openPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        PackageLooker::Remembered* remembered = &m_unwatchedFolders[package];
        looks.insert(package,
                     open.isValid()
                         ? packageLooker.look(open.get(), QFile::encodeName(package.mid(slash + 1)), nullptr,
                                              remembered)
                         : packageLooker.look(AT_FDCWD, QFile::encodeName(package), nullptr, remembered));
    }
    return looks;
}

// Reader thread, no lock held. Looks at the packages in or below the folders and hands the client
// those it has not seen so: on the timer (`periodic`, every unwatched folder), each that changed
// since the last look, is new or is gone; at a folder's first look, a package whose last look
// differs, and every one in a folder that arrived while watched (the other folders were there
// before their roots settled, which the client's own search or the record's answer covers).
// Without a package layout, asks for a search of each folder instead.
void InotifyEventService::lookAtUnwatched(const std::vector<FirstLook>& folders, bool periodic)
{
    PackageLayout layout;
    QStringList readFiles;
    {
        std::scoped_lock lock(m_mutex);
        layout = m_layout;
        readFiles = m_seen.readFiles();
    }
    if (layout.suffix.isEmpty()) {
        std::scoped_lock lock(m_mutex);
        for (const FirstLook& folder : folders) {
            if (periodic || folder.reportNew)
                emitSearchHit(folder.path, EventFlag::MUST_SCAN_SUB_DIRS);
        }
        flushOutbox();
        return;
    }
    const QHash<QString, PackageLook> looks = lookBelow(folders, layout, readFiles);
    // Packages looked at last time but not found now: gone, unless they are only out of these
    // folders' reach now (watched, or renamed to a hidden name, which the look tells).
    std::vector<QString> gone;
    if (periodic) {
        // m_unwatchedLooks is only written on this thread.
        std::vector<QString> notFound;
        for (auto it = m_unwatchedLooks.cbegin(); it != m_unwatchedLooks.cend(); ++it) {
            if (!looks.contains(it.key()))
                notFound.push_back(it.key());
        }
        QSet<QString> searched;
        if (!notFound.empty()) {
            for (const FirstLook& folder : folders)
                searched.insert(folder.path);
        }
        for (const QString& package : notFound) {
            if (isInOrBelow(package, searched) && !looker(readFiles).look(package).exists)
                gone.push_back(package);
        }
    }
    std::scoped_lock lock(m_mutex);
    QSet<QString> reportNew;
    for (const FirstLook& folder : folders) {
        if (folder.reportNew)
            reportNew.insert(folder.path);
    }
    qsizetype present = 0;
    for (auto it = looks.cbegin(); it != looks.cend(); ++it) {
        const PackageLook& look = it.value();
        present += look.exists ? 1 : 0;
        const auto last = m_unwatchedLooks.constFind(it.key());
        // Times a file system keeps coarsely are compared all the same: a change within one tick is
        // missed here as it would be by any look.
        const bool same =
            last != m_unwatchedLooks.cend() && look.sameFolderAs(*last) && look.digest == last->digest;
        // Most packages: nothing to report, and nothing new to keep.
        if (same && look.known == last->known && look.othersDigest == last->othersDigest)
            continue;
        const bool report =
            last != m_unwatchedLooks.cend() ? !same : periodic || isInOrBelow(it.key(), reportNew);
        if (report && (look.exists || last != m_unwatchedLooks.cend()))
            emitSearchHit(it.key(), (look.exists ? EventFlag::ITEM_MODIFIED : EventFlag::ITEM_REMOVED) |
                                        EventFlag::ITEM_IS_DIR);
        if (look.exists) {
            m_unwatchedLooks.insert(it.key(), look);
            m_seen.adopt(it.key(), look);
        } else {
            m_unwatchedLooks.remove(it.key());
        }
    }
    for (const QString& package : gone) {
        emitSearchHit(package, EventFlag::ITEM_REMOVED | EventFlag::ITEM_IS_DIR);
        m_unwatchedLooks.remove(package);
    }
    // What is no longer below an unwatched folder is watched now, or left the monitored folders.
    if (periodic) {
        ++m_unwatchedSearchesForTesting;
        if (m_unwatchedFolders.size() > looks.size()) {
            for (auto it = m_unwatchedFolders.begin(); it != m_unwatchedFolders.end();) {
                if (!looks.contains(it.key()))
                    it = m_unwatchedFolders.erase(it);
                else
                    ++it;
            }
        }
        // Every package there now has its look kept: any more are no longer there.
        if (m_unwatchedLooks.size() > present) {
            for (auto it = m_unwatchedLooks.begin(); it != m_unwatchedLooks.end();) {
                if (!looks.contains(it.key()) && !isInOrBelow(it.key(), m_unwatchedPaths))
                    it = m_unwatchedLooks.erase(it);
                else
                    ++it;
            }
        }
    }
    flushOutbox();
}

// Any thread. A package the unwatched folders' looks cover has its client's own write looked at by
// the reader (takeOwnWrites()); a watched one's events tell the record of it.
void InotifyEventService::noteOwnWrite(const QString& path, const FileStamp& stamp)
{
    std::scoped_lock lock(m_mutex);
    const QString package = m_layout.packageFolderOf(path);
    if (package.isEmpty() || !m_unwatchedLooks.contains(package))
        return;
    m_ownWrites.push_back(OwnWrite{package, path.mid(package.size() + 1), stamp});
    wakeReader();
}

// Reader thread, no lock held. Takes the client's own writes as seen: a package whose look now
// differs from the last only by the file written, and has that file as the client left it, gets
// the new look, so the next search and the record do not report it. Anything else (a change of
// anyone else's, the file replaced or written again since) leaves the last look, to be reported.
void InotifyEventService::takeOwnWrites()
{
    std::vector<OwnWrite> writes;
    QStringList readFiles;
    {
        std::scoped_lock lock(m_mutex);
        writes.swap(m_ownWrites);
        readFiles = m_seen.readFiles();
    }
    if (writes.empty())
        return;
    PackageLooker& packageLooker = looker(readFiles);
    std::vector<PackageLook> looks;
    looks.reserve(writes.size());
    for (const OwnWrite& write : writes)
        looks.push_back(packageLooker.look(write.package));
    std::scoped_lock lock(m_mutex);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const PackageLook& look = looks[i];
        const auto last = m_unwatchedLooks.find(writes[i].package);
        const std::optional<quint64> written =
            packageLooker.ownDigestWith(writes[i].relative, writes[i].stamp);
        if (last == m_unwatchedLooks.end() || !written || look.ownDigest != *written ||
            !look.sameFolderAs(*last) || look.othersDigest != last->othersDigest || look.known != last->known)
            continue;
        *last = look;
        m_seen.adopt(writes[i].package, look);
    }
}

// m_mutex held.
void InotifyEventService::reportWatchLimit()
{
    ORVELLE_ASSERT_HELD(m_mutex);
    if (m_watchLimitReported)
        return;
    m_watchLimitReported = true;
    const int limit = m_watchLimitForTesting > 0 ? m_watchLimitForTesting : systemWatchLimit();
    const QString message =
        QStringLiteral("The folder watch limit is reached: the system allows %1 watches and %2 are in use. "
                       "Folders left unwatched are searched for changes every %3 seconds, and watched "
                       "as soon as the limit allows.")
            .arg(QString::number(limit), QString::number(m_tree.size()),
                 QString::number(m_settings.unwatchedSearchMs / 1000));
    qCWarning(lcEvents).noquote() << message;
    showWarningError(
        QCoreApplication::translate("InotifyEventService", "Not every monitored folder is watched"),
        Vorn::Exception(message));
}

} // namespace Vorn
