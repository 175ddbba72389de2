// InotifyEventService: the folders the watch limit left unwatched. They are reported once to the user,
// searched on a timer for packages that are new or changed (PackageStamps stands in for their
// watches), and watched as soon as the limit allows.

#include "inotifyeventservice.h"

#include <memory>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/threadcheck.h"
#include "platform/filestatus.h"

namespace Vorn {

namespace {

int systemWatchLimit()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().trimmed().toInt();
}

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Any thread, no lock: the packages in and below `folder`, without entering them or following links.
void collectPackages(const QString& folder, const QString& suffix, QStringList* packages)
{
    std::vector<QString> pending{folder};
    while (!pending.empty()) {
        const QString current = pending.back();
        pending.pop_back();
        const std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(current).constData()));
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir.get())) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            const QString path = current + QLatin1Char('/') + name;
            bool isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN)
                isDir = S_ISDIR(FileStatus::of(path).mode);
            if (!isDir)
                continue;
            if (name.endsWith(suffix))
                packages->append(path);
            else
                pending.push_back(path);
        }
    }
}

} // namespace

// m_mutex held. Remembers a folder the watch limit left unwatched and arms the timer that searches it.
void InotifyEventService::noteUnwatched(Unwatched unwatched)
{
    ORVELLE_ASSERT_HELD(m_mutex);
    if (m_unwatchedPaths.contains(unwatched.path))
        return;
    m_unwatchedPaths.insert(unwatched.path);
    m_unwatched.push_back(std::move(unwatched));
    if (!m_nextUnwatchedSearch)
        m_nextUnwatchedSearch = Clock::now() + std::chrono::milliseconds(m_settings.unwatchedSearchMs);
}

// Reader thread, m_mutex held. Tries to watch the folders left unwatched again (the limit may have
// been raised); returns every one still there, since what changed while unwatched must be found.
QStringList InotifyEventService::retryUnwatched()
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
    std::vector<Unwatched> unwatched;
    unwatched.swap(m_unwatched);
    m_unwatchedPaths.clear();
    m_nextUnwatchedSearch.reset();
    QStringList toSearch;
    for (const Unwatched& folder : unwatched) {
        // A parent that has gone or moved took the folder along; its own scan handles it.
        if (!m_tree.contains(folder.parentWd) ||
            m_tree.path(folder.parentWd) + QLatin1Char('/') + folder.name != folder.path)
            continue;
        if (!QFileInfo(folder.path).isDir())
            continue;
        watchFolder(QFile::encodeName(folder.path), folder.parentWd, folder.name, false, folder.role);
        toSearch.append(folder.path);
    }
    for (const std::shared_ptr<Root>& root : m_missingRoots) {
        if (QFileInfo(root->path).isDir())
            toSearch.append(root->path);
    }
    return toSearch;
}

// Reader thread, no lock held. Reports each package in or below the folders that is new to these
// searches or changed since the last one, so the client checks it; without a package layout, asks
// for a search of each folder.
void InotifyEventService::searchUnwatched(const QStringList& folders)
{
    PackageLayout layout;
    {
        std::scoped_lock lock(m_mutex);
        layout = m_layout;
    }
    const QString& suffix = layout.suffix;
    QStringList packages;
    QStringList others;
    for (const QString& folder : folders) {
        const QString package = layout.packageFolderOf(folder);
        if (!package.isEmpty())
            packages.append(package);
        else if (suffix.isEmpty())
            others.append(folder);
        else
            collectPackages(folder, suffix, &packages);
    }
    packages.removeDuplicates();
    // Reading every unwatched package again at every search would keep a large library busy.
    packages = m_unwatchedStamps.changed(packages, layout);
    std::scoped_lock lock(m_mutex);
    for (const QString& package : std::as_const(packages))
        emitSearchHit(package, EventFlag::ITEM_MODIFIED | EventFlag::ITEM_IS_DIR);
    for (const QString& folder : std::as_const(others))
        emitSearchHit(folder, EventFlag::MUST_SCAN_SUB_DIRS);
    flushOutbox();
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
    qWarning().noquote() << message;
    showWarningError(
        QCoreApplication::translate("InotifyEventService", "Not every monitored folder is watched"),
        Vorn::Exception(message));
}

} // namespace Vorn
