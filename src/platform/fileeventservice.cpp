/*
 * Keeps the process-wide service behind one mutex, creating the inotify one on first use when none
 * is installed, and finds a path's package folder by its suffix.
 */
#include "fileeventservice.h"

#include <mutex>
#include <utility>

#include "platform/inotifyeventservice.h"

namespace Vorn {

namespace {

std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The service the process uses. Held shared so streams can outlive a replaced or exiting service.
std::shared_ptr<FileEventService>& installedService()
{
    static std::shared_ptr<FileEventService> service;
    return service;
}

std::shared_ptr<FileEventService> makeDefaultService()
{
    return InotifyEventService::create();
}

} // namespace

FileEventService::~FileEventService() = default;

void FileEventService::noteOwnWrite(const QString&, const FileStamp&)
{}

std::shared_ptr<FileEventService> FileEventService::instance()
{
    std::scoped_lock lock(instanceMutex());
    std::shared_ptr<FileEventService>& service = installedService();
    // Creation is lazy and under the lock, so concurrent first callers get one service; after
    // setInstance(nullptr) the next call creates a fresh one.
    if (!service)
        service = makeDefaultService();
    return service;
}

QString FileEventService::PackageLayout::packageFolderOf(const QString& path) const
{
    if (suffix.isEmpty())
        return QString();
    qsizetype from = 0;
    while (true) {
        const qsizetype found = path.indexOf(suffix, from);
        if (found < 0)
            return QString();
        const qsizetype end = found + suffix.size();
        // A match counts only at a component end: with suffix ".pkg", "/a/b.pkg/c" gives
        // "/a/b.pkg", while "/a/b.pkgx" is skipped by searching again one character on.
        if (end == path.size() || path.at(end) == QLatin1Char('/'))
            return path.left(end);
        from = found + 1;
    }
}

void FileEventService::setInstance(std::shared_ptr<FileEventService> service)
{
    std::scoped_lock lock(instanceMutex());
    installedService() = std::move(service);
}

} // namespace Vorn
