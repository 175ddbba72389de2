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
// each lies in (or is) once, and each other folder; the packages of one folder come one after the
// other, so that it is opened once. Worked out again only when those folders changed: past the
// limit, a part of most packages of a large library is left unwatched.
const std::vector<InotifyEventService::FirstLook>& InotifyEventService::unwatchedSearch()
{
    if (!m_unwatchedSearchChanged)
        return m_unwatchedSearch;
    m_unwatchedSearch.clear();
    // The packages by the folder they lie in, in the order the folders came.
    std::vector<std::vector<FirstLook>> packagesIn;
    QHash<QString, std::size_t> folderIndex;
    for (const Unwatched& folder : m_unwatched) {
        QString package = m_layout.packageFolderOf(folder.path);
        if (package.isEmpty()) {
            m_unwatchedSearch.push_back(FirstLook{folder.path, false, false, false});
            continue;
        }
        const QString parent = package.left(package.lastIndexOf(QLatin1Char('/')));
        auto index = folderIndex.constFind(parent);
        if (index == folderIndex.cend()) {
            index = folderIndex.insert(parent, packagesIn.size());
            packagesIn.emplace_back();
        }
        // A package whose own folder is left unwatched has nothing watched below it either.
        const bool folderWatched = folder.path.size() != package.size();
        packagesIn[*index].push_back(FirstLook{std::move(package), false, true, folderWatched});
    }
    const auto byPath = [](const FirstLook& one, const FirstLook& other) { return one.path < other.path; };
    const auto samePath = [](const FirstLook& one, const FirstLook& other) { return one.path == other.path; };
    for (std::vector<FirstLook>& packages : packagesIn) {
        std::sort(packages.begin(), packages.end(), byPath);
        packages.erase(std::unique(packages.begin(), packages.end(), samePath), packages.end());
        m_unwatchedSearch.insert(m_unwatchedSearch.end(), std::make_move_iterator(packages.begin()),
                                 std::make_move_iterator(packages.end()));
    }
    m_unwatchedSearchChanged = false;
    return m_unwatchedSearch;
}

// Reader thread, no lock held. Looks at the packages in or below the folders, each kept in
// m_unwatchedPackages, and gives those whose look differs from the last (or that have none yet).
// The packages of one folder are named from that folder, opened once, so the system walks a short
// name for each file. `periodic`: a search on the timer, which reports every package new to it;
// otherwise a package new to it is reported in a folder that arrived while watched.
std::vector<InotifyEventService::UnwatchedChange>
InotifyEventService::lookBelow(const std::vector<FirstLook>& folders,
                               const FileEventService::PackageLayout& layout, const QStringList& readFiles,
                               bool periodic)
{
    PackageLooker& packageLooker = looker(readFiles);
    PackageWalk walk({layout.suffix});
    walk.useFileSystemKinds(&m_kinds);
    const quint64 number = ++m_unwatchedLookNumber;
    QSet<QString> reportNew;
    for (const FirstLook& folder : folders) {
        if (folder.reportNew)
            reportNew.insert(folder.path);
    }
    std::vector<UnwatchedChange> changes;
    // `at`: the open folder that holds the package, where it is named `systemName` (nothing: its
    // name in the path); -1: none, named by its whole path.
    const auto lookAt = [&](const QString& package, int at, const QByteArray* systemName,
                            bool folderWatched) {
        auto entry = m_unwatchedPackages.find(package);
        if (entry == m_unwatchedPackages.end()) {
            const QByteArray name =
                systemName ? *systemName
                           : QFile::encodeName(package.mid(package.lastIndexOf(QLatin1Char('/')) + 1));
            entry = m_unwatchedPackages.insert(package, UnwatchedPackage{name, {}, {}, 0, folderWatched});
        } else if (entry->foundBy == number) {
            return;
        }
        entry->foundBy = number;
        const PackageLook look =
            at >= 0 ? packageLooker.look(at, entry->systemName, nullptr, &entry->remembered)
                    : packageLooker.look(AT_FDCWD, QFile::encodeName(package), nullptr, &entry->remembered);
        const PackageLook& last = entry->look;
        // Times a file system keeps coarsely are compared all the same: a change within one tick is
        // missed here as it would be by any look.
        const bool same = last.exists && look.sameFolderAs(last) && look.digest == last.digest;
        // Most packages: nothing to report, and nothing new to keep.
        if (same && look.known == last.known && look.othersDigest == last.othersDigest)
            return;
        const bool report =
            last.exists ? !same : periodic || (!reportNew.isEmpty() && isInOrBelow(package, reportNew));
        changes.push_back(UnwatchedChange{package, look, report && (look.exists || last.exists)});
        entry->look = look;
    };
    QStringView openPath;
    QString openPathHeld;
    FileDescriptor open;
    for (const FirstLook& folder : folders) {
        const QString package = folder.isPackage ? folder.path : layout.packageFolderOf(folder.path);
        if (package.isEmpty()) {
            walk.forEach(folder.path, [&](const PackageWalk::Found& found) {
                lookAt(found.path, found.folder, &found.name, false);
                return true;
            });
            continue;
        }
        const QStringView parent = QStringView(package).left(package.lastIndexOf(QLatin1Char('/')));
        if (parent != openPath) {
            openPathHeld = parent.toString();
            openPath = openPathHeld;
            open.reset(::open(QFile::encodeName(openPathHeld).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        const bool folderWatched =
            folder.isPackage ? folder.folderWatched : package.size() != folder.path.size();
        lookAt(package, open.isValid() ? open.get() : -1, nullptr, folderWatched);
    }
    return changes;
}

// Reader thread, no lock held. The packages a search of the folders did not find that are gone
// from them: not those only out of the folders' reach now (watched, or renamed to a hidden name,
// which the look tells).
std::vector<QString> InotifyEventService::goneFromUnwatched(const std::vector<FirstLook>& folders,
                                                            const QStringList& readFiles)
{
    std::vector<QString> notFound;
    for (auto it = m_unwatchedPackages.cbegin(); it != m_unwatchedPackages.cend(); ++it) {
        if (it->foundBy != m_unwatchedLookNumber && it->look.exists)
            notFound.push_back(it.key());
    }
    std::vector<QString> gone;
    if (notFound.empty())
        return gone;
    QSet<QString> searched;
    for (const FirstLook& folder : folders)
        searched.insert(folder.path);
    for (const QString& package : notFound) {
        if (isInOrBelow(package, searched) && !looker(readFiles).look(package).exists)
            gone.push_back(package);
    }
    return gone;
}

// Reader thread, m_mutex held. After a search: a package it did not find is no longer below an
// unwatched folder (watched now, or it left the monitored folders), or its folders are listed anew
// when found again.
void InotifyEventService::forgetUnwatchedNotFound()
{
    ORVELLE_ASSERT_HELD(m_mutex);
    for (auto it = m_unwatchedPackages.begin(); it != m_unwatchedPackages.end();) {
        if (it->foundBy == m_unwatchedLookNumber) {
            ++it;
            continue;
        }
        it->remembered = {};
        if (it->look.exists && isInOrBelow(it.key(), m_unwatchedPaths)) {
            ++it;
            continue;
        }
        m_unwatchedLooked.remove(it.key());
        it = m_unwatchedPackages.erase(it);
    }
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
    const std::vector<UnwatchedChange> changes = lookBelow(folders, layout, readFiles, periodic);
    // Packages looked at last time but not found now.
    const std::vector<QString> gone =
        periodic ? goneFromUnwatched(folders, readFiles) : std::vector<QString>();
    std::scoped_lock lock(m_mutex);
    for (const UnwatchedChange& change : changes) {
        if (change.report)
            emitSearchHit(change.package,
                          (change.look.exists ? EventFlag::ITEM_MODIFIED : EventFlag::ITEM_REMOVED) |
                              EventFlag::ITEM_IS_DIR);
        if (change.look.exists) {
            m_unwatchedLooked.insert(change.package);
            m_seen.adopt(change.package, change.look);
        } else {
            m_unwatchedLooked.remove(change.package);
            m_unwatchedPackages.remove(change.package);
        }
    }
    for (const QString& package : gone) {
        emitSearchHit(package, EventFlag::ITEM_REMOVED | EventFlag::ITEM_IS_DIR);
        m_unwatchedLooked.remove(package);
        m_unwatchedPackages.remove(package);
    }
    if (periodic) {
        ++m_unwatchedSearchesForTesting;
        forgetUnwatchedNotFound();
    }
    flushOutbox();
}

// Any thread. A package the unwatched folders' looks cover has its client's own write looked at by
// the reader (takeOwnWrites()); a watched one's events tell the record of it.
void InotifyEventService::noteOwnWrite(const QString& path, const FileStamp& stamp)
{
    std::scoped_lock lock(m_mutex);
    const QString package = m_layout.packageFolderOf(path);
    if (package.isEmpty() || !m_unwatchedLooked.contains(package))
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
        const auto entry = m_unwatchedPackages.find(writes[i].package);
        if (entry == m_unwatchedPackages.end() || !entry->look.exists)
            continue;
        const PackageLook& last = entry->look;
        const std::optional<quint64> written =
            packageLooker.ownDigestWith(writes[i].relative, writes[i].stamp);
        if (!written || look.ownDigest != *written || !look.sameFolderAs(last) ||
            look.othersDigest != last.othersDigest || look.known != last.known)
            continue;
        entry->look = look;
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
