#include "inotifyeventservice.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "platform/inotifyeventstream.h"

namespace Vorn {

namespace {

constexpr quint32 WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                               IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// The two halves of a rename are queued back to back; a "from" still alone after this was moved out.
constexpr auto MOVE_PAIRING_WAIT = std::chrono::milliseconds(5);
constexpr int MOVE_PAIRING_POLL_MS = 2;
// Events seldom come alone (a save writes several files, a search a marker into every package):
// after a read that found some, the next waits this long, so that one wake-up takes many.
constexpr auto EVENT_GATHERING = std::chrono::milliseconds(2);
// Folders set up per round of the reader loop, so the descriptor is read between them (a round
// also ends early for another thread waiting for the lock).
constexpr int SCAN_SLICE = 128;
// What a lookout on a missing root's parent waits for: the root (or a folder on its way) arriving,
// or the parent itself going.
constexpr quint32 LOOKOUT_MASK = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

struct Status
{
    bool ok = false;
    mode_t mode = 0;
    quint64 inode = 0;
    quint64 device = 0;
};

Status statusAt(int folderDescriptor, const char* path)
{
    struct stat buffer;
    Status status;
    if (::fstatat(folderDescriptor, path, &buffer, AT_SYMLINK_NOFOLLOW) != 0)
        return status;
    status.ok = true;
    status.mode = buffer.st_mode;
    status.inode = buffer.st_ino;
    status.device = buffer.st_dev;
    return status;
}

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

Status statusOf(const QString& path)
{
    return statusAt(AT_FDCWD, QFile::encodeName(path).constData());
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

// The package folder that holds `path` (the first component ending with `suffix`), or nothing.
QString packageFolderOf(const QString& path, const QString& suffix)
{
    if (suffix.isEmpty())
        return QString();
    qsizetype from = 0;
    while (true) {
        const qsizetype found = path.indexOf(suffix, from);
        if (found < 0)
            return QString();
        const qsizetype end = found + suffix.size();
        if (end == path.size() || path.at(end) == QLatin1Char('/'))
            return path.left(end);
        from = found + 1;
    }
}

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
                isDir = S_ISDIR(statusOf(path).mode);
            if (!isDir)
                continue;
            if (name.endsWith(suffix))
                packages->append(path);
            else
                pending.push_back(path);
        }
    }
}

SeenRecordKeeper::Settings recordSettings(const InotifyEventService::Settings& settings,
                                          const QString& idFilePath)
{
    SeenRecordKeeper::Settings record;
    record.filePath = settings.seenRecordPath.isEmpty()
                          ? QFileInfo(idFilePath).absolutePath() + QStringLiteral("/file-event-packages")
                          : QFileInfo(settings.seenRecordPath).absoluteFilePath();
    record.quietMs = settings.seenRecordQuietMs;
    record.delayMs = settings.seenRecordDelayMs;
    return record;
}

QString idFilePathOf(const InotifyEventService::Settings& settings)
{
    return settings.idFilePath.isEmpty() ? EventIdAllocator::defaultFilePath() : settings.idFilePath;
}

} // namespace

std::shared_ptr<InotifyEventService> InotifyEventService::create()
{
    return create(Settings());
}

std::shared_ptr<InotifyEventService> InotifyEventService::create(Settings settings)
{
    std::shared_ptr<InotifyEventService> service(new InotifyEventService(std::move(settings)));
    if (service->isValid())
        service->m_reader = std::thread([raw = service.get()] { raw->readerLoop(); });
    return service;
}

InotifyEventService::InotifyEventService(Settings settings)
    : m_settings(std::move(settings)), m_ids(idFilePathOf(m_settings)),
      m_journal(m_ids.current(), m_settings.journalCapacity),
      m_seen(recordSettings(m_settings, idFilePathOf(m_settings)))
{
    m_inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotifyFd < 0) {
        qCritical() << "Could not open inotify:" << std::strerror(errno);
        return;
    }
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        qCritical() << "Could not open the event service's wake-up descriptor:" << std::strerror(errno);
        ::close(m_inotifyFd);
        m_inotifyFd = -1;
    }
    // Without it a missing root is still found again, by the timer alone.
    m_lookoutFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

InotifyEventService::~InotifyEventService()
{
    m_stopping = true;
    if (m_wakeFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
    if (m_reader.joinable())
        m_reader.join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_inotifyFd >= 0)
        ::close(m_inotifyFd);
    if (m_lookoutFd >= 0)
        ::close(m_lookoutFd);
}

std::shared_ptr<FileEventStream> InotifyEventService::createStream(const FileEventStream::Context& context,
                                                                   FileEventStream::Callback callback,
                                                                   const QStringList& paths,
                                                                   quint64 sinceWhen, double latencySeconds,
                                                                   quint32 options)
{
    if (!isValid()) {
        qWarning() << "No file event stream: inotify is not available";
        return nullptr;
    }
    auto subscription = std::make_shared<Subscription>();
    subscription->sinceWhen = sinceWhen;
    subscription->options = options;
    {
        std::scoped_lock lock(m_mutex);
        subscription->roots = rootsFor(paths);
        flushOutbox();
    }
    // The reader sets the watches below new roots.
    wakeReader();
    if (subscription->roots.empty())
        return nullptr;

    EventDelivery::Settings settings;
    settings.context = context;
    settings.callback = std::move(callback);
    settings.latencySeconds = latencySeconds;
    settings.noDefer = (options & StreamOption::NO_DEFER) != 0;
    m_unreleased->add();
    const std::shared_ptr<ReleaseCounter> unreleased = m_unreleased;
    subscription->delivery =
        EventDelivery::create(std::move(settings), [unreleased] { unreleased->remove(); });
    {
        std::scoped_lock lock(m_mutex);
        m_subscriptions.push_back(subscription);
    }
    return std::make_shared<InotifyEventStream>(shared_from_this(), subscription);
}

bool InotifyEventService::watchAhead(const QStringList& paths, int timeoutMs)
{
    if (!isValid())
        return false;
    std::vector<std::shared_ptr<Root>> roots;
    {
        std::scoped_lock lock(m_mutex);
        for (auto& [given, root] : rootsFor(paths))
            roots.push_back(std::move(root));
        flushOutbox();
    }
    wakeReader();
    // A missing root has nothing to watch yet; a stream asks for its search when it is back.
    const auto watched = [&roots] {
        return std::all_of(roots.begin(), roots.end(),
                           [](const std::shared_ptr<Root>& root) { return root->wd < 0 || root->settled; });
    };
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        {
            std::scoped_lock lock(m_mutex);
            if (watched())
                return true;
        }
        if (deadline.hasExpired())
            return false;
        // Seldom: the reader, which sets the watches, gives way to every waiter of the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

quint64 InotifyEventService::currentEventId() const
{
    return m_ids.current();
}

bool InotifyEventService::waitForAllReleased(int timeoutMs)
{
    return m_unreleased->waitForZero(timeoutMs);
}

int InotifyEventService::unreleasedStreamCount() const
{
    return m_unreleased->count();
}

int InotifyEventService::watchCount() const
{
    std::scoped_lock lock(m_mutex);
    return m_tree.size();
}

bool InotifyEventService::waitUntilSettled(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        {
            std::scoped_lock lock(m_mutex);
            const bool settled =
                m_scans.empty() &&
                std::all_of(m_roots.begin(), m_roots.end(), [](const auto& root) { return root->settled; });
            if (settled)
                return true;
        }
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool InotifyEventService::waitUntilRecordWritten(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        {
            std::scoped_lock lock(m_mutex);
            if (!m_seen.isEnabled() || m_seen.isWritten())
                return true;
        }
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Any thread, no lock needed.
void InotifyEventService::wakeReader()
{
    if (m_wakeFd < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void InotifyEventService::simulateQueueOverflow()
{
    m_overflowRequested = true;
    wakeReader();
}

void InotifyEventService::setWatchLimitForTesting(int maxWatches)
{
    std::scoped_lock lock(m_mutex);
    m_watchLimitForTesting = maxWatches;
}

void InotifyEventService::allowScansForTesting(int folders)
{
    {
        std::scoped_lock lock(m_mutex);
        m_scansAllowedForTesting = folders;
    }
    wakeReader();
}

void InotifyEventService::holdEventsForTesting(bool hold)
{
    m_eventsHeldForTesting = hold;
    wakeReader();
}

bool InotifyEventService::startSubscription(const std::shared_ptr<Subscription>& subscription)
{
    std::scoped_lock lock(m_mutex);
    if (subscription->invalidated)
        return false;
    if (subscription->started)
        return true;
    subscription->delivery->setActive(true);
    if (!subscription->everStarted) {
        subscription->everStarted = true;
        if (subscription->sinceWhen == EVENT_ID_SINCE_NOW) {
            subscription->resumeFrom = m_ids.current();
        } else {
            subscription->resumeFrom = subscription->sinceWhen;
            replay(*subscription, subscription->sinceWhen);
            subscription->delivery->enqueue(FileEvent{QString(), EventFlag::HISTORY_DONE, m_ids.next(), {}});
        }
    } else {
        replay(*subscription, std::max(subscription->resumeFrom, subscription->delivery->latestEventId()));
    }
    subscription->started = true;
    return true;
}

void InotifyEventService::stopSubscription(const std::shared_ptr<Subscription>& subscription)
{
    // Never waits for a callback in flight: the delivery only drops its queue.
    subscription->delivery->setActive(false);
    std::scoped_lock lock(m_mutex);
    subscription->started = false;
    subscription->resumeFrom = std::max(subscription->resumeFrom, subscription->delivery->latestEventId());
}

void InotifyEventService::invalidateSubscription(const std::shared_ptr<Subscription>& subscription)
{
    stopSubscription(subscription);
    std::scoped_lock lock(m_mutex);
    subscription->invalidated = true;
}

void InotifyEventService::releaseSubscription(const std::shared_ptr<Subscription>& subscription)
{
    invalidateSubscription(subscription);
    {
        std::scoped_lock lock(m_mutex);
        m_subscriptions.erase(std::remove(m_subscriptions.begin(), m_subscriptions.end(), subscription),
                              m_subscriptions.end());
    }
    subscription->delivery->finish();
}

// Reader thread.
void InotifyEventService::readerLoop()
{
    // A working folder of this thread's own lets it name the folders it sets up in a word or two:
    // the system then walks a short name instead of a whole path for every watch and listing.
    // Nothing else on this thread takes a relative path.
    m_hasWorkingFolder = m_settings.ownWorkingFolder && ::unshare(CLONE_FS) == 0;
    while (!m_stopping) {
        int timeout = -1;
        {
            std::scoped_lock lock(m_mutex);
            if (!m_scans.empty() && m_scansAllowedForTesting != 0)
                timeout = 0;
            else if (!m_pendingMoves.empty())
                timeout = MOVE_PAIRING_POLL_MS;
            const int untilTimer = msUntilNextTimer(Clock::now());
            if (untilTimer >= 0 && (timeout < 0 || untilTimer < timeout))
                timeout = untilTimer;
        }
        const bool eventsHeld = m_eventsHeldForTesting;
        m_eventsHeldSeenForTesting = eventsHeld;
        pollfd descriptors[3] = {
            {eventsHeld ? -1 : m_inotifyFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {m_lookoutFd, POLLIN, 0}};
        if (::poll(descriptors, m_lookoutFd >= 0 ? 3 : 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            qCritical() << "File event service: poll failed:" << std::strerror(errno);
            return;
        }
        if (descriptors[1].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
        }
        if (m_stopping)
            break;
        const bool eventsRead = (descriptors[0].revents & POLLIN) && readAvailable();
        const bool lookoutFired = m_lookoutFd >= 0 && (descriptors[2].revents & POLLIN);
        if (lookoutFired)
            readLookouts();
        QStringList unwatchedToSearch;
        bool listing = false;
        {
            // Taken once per slice: callers waiting for the lock (a stream being made) go first.
            const std::unique_lock lock = m_mutex.lockWhenNoneWaiting();
            if (m_overflowRequested.exchange(false))
                handleOverflow();
            flushPendingMoves(false);
            scanSome(SCAN_SLICE);
            if (m_scans.empty()) {
                leaveWorkingFolder();
                settleRoots();
            }
            const Clock::time_point now = Clock::now();
            m_seen.noteEventId(m_ids.current(), now);
            if (lookoutFired || (m_nextRootCheck && now >= *m_nextRootCheck))
                checkMissingRoots();
            if (m_nextUnwatchedSearch && now >= *m_nextUnwatchedSearch)
                unwatchedToSearch = retryUnwatched();
            flushOutbox();
            listing = !m_scans.empty();
        }
        // Listing the folders needs no lock; the GUI thread may be making a stream meanwhile.
        if (!unwatchedToSearch.isEmpty())
            searchUnwatched(unwatchedToSearch);
        runRecordReplays();
        keepRecord(false);
        // Watches still to be set are not kept waiting.
        if (eventsRead && !listing && !m_stopping)
            std::this_thread::sleep_for(EVENT_GATHERING);
    }
    // What this run saw is left for the next one.
    keepRecord(true);
}

// Reader thread, m_mutex held. Milliseconds until the next timer is due (0 when overdue), or -1.
int InotifyEventService::msUntilNextTimer(Clock::time_point now) const
{
    int result = -1;
    std::optional<Clock::time_point> recordDue = m_seen.dueAt();
    if (recordDue && m_recordRetryAt)
        recordDue = std::max(*recordDue, *m_recordRetryAt);
    for (const std::optional<Clock::time_point>& due : {m_nextRootCheck, m_nextUnwatchedSearch, recordDue}) {
        if (!due)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - now).count();
        const int ms = static_cast<int>(std::max<qint64>(0, left));
        if (result < 0 || ms < result)
            result = ms;
    }
    return result;
}

// Reader thread: empties the lookout descriptor; what it said is looked at by checkMissingRoots().
void InotifyEventService::readLookouts()
{
    constexpr std::size_t bufferSize = 4096;
    std::vector<char> buffer(bufferSize);
    while (true) {
        const ssize_t length = ::read(m_lookoutFd, buffer.data(), buffer.size());
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return;
    }
}

// Reader thread: reads what the descriptor holds. A read that left room for more events took them
// all: a further read would only find it empty, and what comes meanwhile wakes the next poll.
// Returns whether it read any.
bool InotifyEventService::readAvailable()
{
    bool any = false;
    constexpr std::size_t bufferSize = 64 * 1024;
    constexpr std::size_t largestEvent = sizeof(inotify_event) + NAME_MAX + 1;
    std::vector<char> buffer(bufferSize);
    while (true) {
        const ssize_t length = ::read(m_inotifyFd, buffer.data(), buffer.size());
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return any;
        any = true;
        const bool drained = std::size_t(length) + largestEvent <= bufferSize;
        const std::unique_lock lock = m_mutex.lockWhenNoneWaiting();
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const char* name = buffer.data() + offset + sizeof event;
            offset += static_cast<ssize_t>(sizeof event + event.len);
            QString decoded;
            if (event.len == 0)
                processEvent(event, QString());
            else if (decodesExactly(name, &decoded))
                processEvent(event, decoded);
            else
                reportUndecodable(m_tree.path(event.wd), name);
        }
        flushOutbox();
        if (drained)
            return any;
    }
}

// Reader thread, m_mutex held.
void InotifyEventService::processEvent(const inotify_event& event, const QString& name)
{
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
    // A device number freed by the unmount may come back for another file system.
    m_fillingDevices.clear();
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
    if (!(mask & (IN_MOVE_SELF | IN_DELETE_SELF)) || !m_tree.isTop(wd))
        return;
    forgetSubtree(wd, true);
    checkRoots();
}

// Reader thread, m_mutex held.
void InotifyEventService::processChildEvent(int wd, quint32 mask, quint32 cookie, const QString& name)
{
    const QString path = m_tree.path(wd) + QLatin1Char('/') + name;
    // The client's own writes too: what it wrote is what the record must show.
    if (m_seen.isEnabled()) {
        const QString package = packageFolderOf(path, m_layout.suffix);
        if (!package.isEmpty())
            m_seen.touch(package, Clock::now());
    }
    // A client's own files (a marker and its staged copy) are dropped here, before the file
    // status that typing their events would cost; a rename keeps its halves to pair them.
    constexpr quint32 renamed = IN_MOVED_FROM | IN_MOVED_TO;
    if (!(mask & (IN_ISDIR | renamed)) && isIgnored(EventFlag::ITEM_IS_FILE, path))
        return;
    std::optional<quint64> inode;
    const int role = m_tree.node(wd)->role;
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
    qWarning() << "File event service: the kernel's event queue overflowed; events were lost";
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
    const quint64 inode = m_tree.node(wd)->inode;
    return inode != 0 ? std::optional<quint64>(inode) : std::nullopt;
}

// Reader thread, m_mutex held. Whether the folder at the node's path is still the watched one. A
// folder known without an identity is asked of inotify itself: watching the same folder again
// gives the same descriptor.
bool InotifyEventService::isStillAtItsPath(int wd, const WatchTree::Node& node)
{
    const QString path = m_tree.path(wd);
    if (node.inode != 0) {
        const Status status = statusOf(path);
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

// m_mutex held. The root records for folders given by a client, each with the path as given
// (without trailing "/"); relative paths and "/" are refused.
std::vector<std::pair<QString, std::shared_ptr<InotifyEventService::Root>>>
InotifyEventService::rootsFor(const QStringList& paths)
{
    std::vector<std::pair<QString, std::shared_ptr<Root>>> roots;
    for (const QString& path : paths) {
        const QString given = withoutTrailingSlashes(path);
        if (!QDir::isAbsolutePath(given) || given == QLatin1String("/")) {
            qWarning() << "File event service: refusing to watch" << path;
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
        qWarning() << "File event service: the folder" << path
                   << "does not exist; it is followed once it appears";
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
        qWarning() << "File event service: could not watch" << path << "- it is tried again later";
        markMissing(root);
    }
    return root;
}

// m_mutex held. Watches the root's folder as a top node; what lies below follows on the reader.
bool InotifyEventService::watchRoot(const std::shared_ptr<Root>& root)
{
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
    const std::vector<std::shared_ptr<Root>> missing = m_missingRoots;
    for (const std::shared_ptr<Root>& root : missing) {
        if (!QFileInfo(root->path).isDir() || !watchRoot(root))
            continue;
        m_missingRoots.erase(std::remove(m_missingRoots.begin(), m_missingRoots.end(), root),
                             m_missingRoots.end());
        root->returned = true;
        if (root->reportedGone) {
            root->reportedGone = false;
            qWarning() << "File event service: the monitored folder" << root->path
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
                noteUnwatched({parentWd, name, path(), role});
        } else if (error != ENOENT && error != ENOTDIR) {
            qWarning() << "File event service: could not watch" << path() << std::strerror(error);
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
    Status status;
    if (listedInode && parent && (role == PACKAGE || role == PACKAGE_PART)) {
        status = {true, S_IFDIR, *listedInode, parent->device};
    } else if (parent && role == PACKAGE_PART) {
        status = {true, S_IFDIR, 0, parent->device};
    } else {
        status = statusAt(AT_FDCWD, systemPath.constData());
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
// system (already watched ones stay).
void InotifyEventService::watchSpread(int packageWd, const QByteArray& spreadPath, const QString& spreadName,
                                      bool synthesize)
{
    const QString partPrefix = spreadName + QLatin1Char('/');
    // The spread folder lies on the package's device: a package holds no mount point.
    const bool found = listFolder(
        spreadPath, packageWd, spreadName, m_tree.node(packageWd)->device, [&](const FolderEntry& entry) {
            if (entry.type != DT_DIR)
                return;
            const QString partName = partPrefix + entry.name;
            if (m_tree.child(packageWd, partName))
                return;
            if (synthesize) {
                emitEvent(EventFlag::ITEM_CREATED | EventFlag::ITEM_IS_DIR,
                          m_tree.path(packageWd) + QLatin1Char('/') + partName, entry.inode);
            }
            watchFolder(joined(spreadPath, entry.rawName), packageWd, partName, synthesize, PACKAGE_PART,
                        entry.inode);
        });
    if (!found)
        noteIfMoved(packageWd, parentOf(spreadPath), synthesize);
}

// m_mutex held. Drops the watches of the parts below the package's spread folder `spreadName`.
void InotifyEventService::forgetSpread(int packageWd, const QString& spreadName)
{
    for (const int part : m_tree.childrenStartingWith(packageWd, spreadName + QLatin1Char('/')))
        forgetSubtree(part, true);
}

// m_mutex held. Remembers a folder the watch limit left unwatched and arms the timer that searches it.
void InotifyEventService::noteUnwatched(Unwatched unwatched)
{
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
        const QString package = packageFolderOf(folder, suffix);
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

// m_mutex held. Hands an event to the started streams without keeping it for replay: it stands
// for a look at the disk, which a replay would repeat for nothing.
void InotifyEventService::emitSearchHit(const QString& path, quint32 flags)
{
    EventJournal::Entry entry;
    entry.id = m_ids.next();
    entry.flags = flags;
    entry.path = path;
    fanOut(entry);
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
        for (const QStringList* names : {&m_layout.watchedFolders, &m_layout.spreadFolders}) {
            for (const QString& name : *names)
                watchEntry(scan.wd, joined(folder, QFile::encodeName(name).constData()), name, false);
        }
        return;
    }
    const QString path = scan.synthesize ? m_tree.path(scan.wd) + QLatin1Char('/') : QString();
    const bool found = listFolder(folder, scan.wd, QString(), device, [&](const FolderEntry& entry) {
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

// m_mutex held. Something looked for in the watched folder `wd`, named `systemPath` to the system,
// was not there. Should the folder itself be gone from that path, it may have moved before its event
// was read: it is listed again should that event say so.
void InotifyEventService::noteIfMoved(int wd, const QByteArray& systemPath, bool synthesize)
{
    // The working folder is the folder itself wherever it is now.
    if (systemPath == "." || statusAt(AT_FDCWD, systemPath.constData()).ok)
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

// m_mutex held. A name that does not decode exactly could not be watched or reported faithfully:
// it is reported once and skipped.
template <typename Visit>
bool InotifyEventService::listFolder(const QByteArray& systemPath, int wd, const QString& subfolder,
                                     quint64 device, Visit&& visit)
{
    // Read straight with getdents64: opendir() adds a file-status call to every listing. A link in
    // the folder's place is not followed.
    const int descriptor = ::open(systemPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return !isNotFound(errno);
    const struct Closer
    {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    constexpr std::size_t bufferSize = 32 * 1024;
    constexpr std::size_t largestEntry = offsetof(dirent64, d_name) + NAME_MAX + 1 + alignof(dirent64);
    alignas(dirent64) char buffer[bufferSize];
    bool atEnd = false;
    while (!atEnd) {
        const ssize_t length = ::getdents64(descriptor, buffer, bufferSize);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return true;
        // A read that stopped with room for any entry left stopped at the folder's end, where the
        // file system fills each read as far as it can.
        atEnd = std::size_t(length) + largestEntry <= bufferSize && listingFillsEachRead(descriptor, device);
        for (ssize_t offset = 0; offset < length;) {
            dirent64 raw;
            std::memcpy(&raw, buffer + offset,
                        std::min<std::size_t>(sizeof raw, std::size_t(length - offset)));
            FolderEntry entry;
            entry.rawName = buffer + offset + offsetof(dirent64, d_name);
            offset += raw.d_reclen;
            if (std::strcmp(entry.rawName, ".") == 0 || std::strcmp(entry.rawName, "..") == 0)
                continue;
            if (!decodesExactly(entry.rawName, &entry.name)) {
                const QString folder = m_tree.path(wd);
                reportUndecodable(subfolder.isEmpty() ? folder : folder + QLatin1Char('/') + subfolder,
                                  entry.rawName);
                continue;
            }
            entry.type = raw.d_type;
            if (entry.type == DT_UNKNOWN) {
                const Status status = statusAt(descriptor, entry.rawName);
                entry.type = S_ISDIR(status.mode) ? DT_DIR : S_ISLNK(status.mode) ? DT_LNK : DT_REG;
            }
            entry.inode = static_cast<quint64>(raw.d_ino);
            visit(entry);
        }
    }
    return true;
}

// m_mutex held. Whether the file system of `device` (open as `descriptor`) lists as much of a
// folder as fits in each read: the local ones named here do. Others are read until a read finds
// nothing more. Asked once per device.
bool InotifyEventService::listingFillsEachRead(int descriptor, quint64 device)
{
    const auto known = m_fillingDevices.find(device);
    if (known != m_fillingDevices.end())
        return known->second;
    struct statfs system = {};
    bool fills = false;
    if (::fstatfs(descriptor, &system) == 0) {
        switch (system.f_type) {
        case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            fills = true;
            break;
        default:
            break;
        }
    }
    m_fillingDevices.emplace(device, fills);
    return fills;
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

// m_mutex held. A root whose folder is no longer watched at its path has moved or vanished; it is
// looked for from then on.
void InotifyEventService::checkRoots()
{
    const std::vector<std::shared_ptr<Root>> roots = m_roots;
    for (const std::shared_ptr<Root>& root : roots) {
        if (m_tree.contains(root->wd) && m_tree.path(root->wd) == root->path)
            continue;
        m_roots.erase(std::remove(m_roots.begin(), m_roots.end(), root), m_roots.end());
        emitRootGone(root);
        if (m_tree.isTop(root->wd))
            forgetSubtree(root->wd, true);
        qWarning() << "File event service: the monitored folder" << root->path
                   << "is gone; it is followed again when it is back";
        root->reportedGone = true;
        markMissing(root);
    }
}

// m_mutex held.
void InotifyEventService::reportWatchLimit()
{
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

void InotifyEventService::ignoreFilesNamed(const QString& prefix)
{
    std::scoped_lock lock(m_mutex);
    m_ignoredFilePrefix = prefix;
}

void InotifyEventService::setPackageLayout(const PackageLayout& layout)
{
    std::scoped_lock lock(m_mutex);
    m_layout = layout;
    m_seen.setLayout(layout.suffix, layout.readFiles);
}

// m_mutex held.
bool InotifyEventService::isIgnored(quint32 flags, const QString& path) const
{
    if (m_ignoredFilePrefix.isEmpty() || (flags & EventFlag::ITEM_IS_DIR))
        return false;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return QStringView(path).mid(slash + 1).startsWith(m_ignoredFilePrefix);
}

// m_mutex held. Numbers, journals and hands out one event, unless it is one to ignore.
void InotifyEventService::emitEvent(quint32 flags, const QString& path, std::optional<quint64> fileId)
{
    if (isIgnored(flags, path))
        return;
    EventJournal::Entry entry;
    entry.id = m_ids.next();
    entry.flags = flags;
    entry.path = path;
    entry.fileId = fileId;
    fanOut(entry);
    m_journal.append(std::move(entry));
}

// m_mutex held.
void InotifyEventService::emitRootGone(const std::shared_ptr<Root>& root)
{
    EventJournal::Entry entry;
    entry.id = m_ids.next();
    entry.flags = EventFlag::ITEM_RENAMED | EventFlag::ITEM_IS_DIR;
    entry.path = root->path;
    entry.fileId = root->inode;
    entry.rootKey = root;
    root->goneId = entry.id;
    fanOut(entry);
    m_journal.append(std::move(entry));
}

// m_mutex held.
void InotifyEventService::fanOut(const EventJournal::Entry& entry)
{
    for (const std::shared_ptr<Subscription>& subscription : m_subscriptions) {
        if (!subscription->started)
            continue;
        std::optional<FileEvent> event = mapEntry(*subscription, entry);
        if (!event)
            continue;
        auto box = std::find_if(m_outbox.begin(), m_outbox.end(),
                                [&subscription](const auto& item) { return item.first == subscription; });
        if (box == m_outbox.end())
            box = m_outbox.insert(m_outbox.end(), {subscription, FileEventBatch()});
        appendUnlessRepeatedRootMove(box->second, std::move(*event), entry.rootKey != nullptr);
    }
}

// A root inside another root of the same stream that moves is already reported by the rename's old
// half, on the same path with the same flags and inode; the stream gets that one event, not two.
void InotifyEventService::appendUnlessRepeatedRootMove(FileEventBatch& batch, FileEvent event, bool rootEvent)
{
    if (rootEvent) {
        constexpr int renameHalves = 2;
        for (int i = batch.size() - 1; i >= 0 && i >= batch.size() - renameHalves; --i) {
            const FileEvent& earlier = batch.at(i);
            if (earlier.path == event.path && (earlier.flags & EventFlag::ITEM_RENAMED) &&
                earlier.fileId == event.fileId)
                return;
        }
    }
    batch.append(std::move(event));
}

// m_mutex held. Hands the mapped events to their streams; a stream that has fallen too far behind
// is told to rescan instead. Every path that releases the lock after emitting calls this first.
void InotifyEventService::flushOutbox()
{
    std::vector<std::pair<std::shared_ptr<Subscription>, FileEventBatch>> outbox;
    outbox.swap(m_outbox);
    for (const auto& [subscription, events] : outbox) {
        if (!subscription->started)
            continue;
        if (subscription->delivery->pendingCount() + static_cast<std::size_t>(events.size()) >
            m_settings.streamQueueLimit)
            enqueueRescan(*subscription, EventFlag::USER_DROPPED);
        else
            subscription->delivery->enqueue(events);
    }
}

// m_mutex held. Replaces what the stream has not delivered by one rescan request per root.
void InotifyEventService::enqueueRescan(Subscription& subscription, quint32 extraFlags)
{
    for (auto& [boxed, events] : m_outbox) {
        if (boxed.get() == &subscription)
            events.clear();
    }
    subscription.delivery->dropPending();
    std::vector<const Root*> done;
    for (const auto& [given, root] : subscription.roots) {
        if (root->wd < 0 || root->goneId != 0 || std::count(done.begin(), done.end(), root.get()) > 0)
            continue;
        done.push_back(root.get());
        subscription.delivery->enqueue(
            FileEvent{given, EventFlag::MUST_SCAN_SUB_DIRS | extraFlags, m_ids.next(), {}});
    }
}

// m_mutex held. Hands the stream what happened after `since`: the journal's events, and one rescan
// request for each root the journal cannot answer for.
void InotifyEventService::replay(Subscription& subscription, quint64 since)
{
    flushOutbox();
    if (since < m_ids.current()) {
        FileEventBatch replayed;
        for (const EventJournal::Entry& entry : m_journal.entriesAfter(since)) {
            if (std::optional<FileEvent> event = mapEntry(subscription, entry))
                appendUnlessRepeatedRootMove(replayed, std::move(*event), entry.rootKey != nullptr);
        }
        subscription.delivery->enqueue(replayed);
    }
    std::vector<const Root*> done;
    for (const auto& [given, root] : subscription.roots) {
        if (root->wd < 0 || (root->goneId != 0 && root->goneId <= since) ||
            std::count(done.begin(), done.end(), root.get()) > 0)
            continue;
        done.push_back(root.get());
        if (!root->settled) {
            // Searching before every folder is watched could miss a change made in between.
            subscription.awaitingSettle.emplace_back(root.get(), since);
            continue;
        }
        if ((!m_journal.covers(since) || since < root->watchStartId) &&
            !scheduleRecordReplay(subscription, given, root, since))
            subscription.delivery->enqueue(FileEvent{given, EventFlag::MUST_SCAN_SUB_DIRS, m_ids.next(), {}});
    }
}

// m_mutex held. Answers the history of a stream over `root` from the record the last run left,
// once the root's folders are all watched, when that record can answer it. False when it cannot:
// the caller asks for a search instead.
bool InotifyEventService::scheduleRecordReplay(const Subscription& subscription, const QString& given,
                                               const std::shared_ptr<Root>& root, quint64 since)
{
    if (!m_seen.canReplay(root->path, since, m_ids.sessionStart()) || hasUnwatchedBelow(*root))
        return false;
    const auto found =
        std::find_if(m_subscriptions.begin(), m_subscriptions.end(),
                     [&subscription](const auto& item) { return item.get() == &subscription; });
    if (found == m_subscriptions.end())
        return false;
    m_recordReplays.push_back(RecordReplay{*found, given, root});
    wakeReader();
    return true;
}

// m_mutex held. Folders below the root that the watch limit or a move left unwatched hold packages
// the tree does not.
bool InotifyEventService::hasUnwatchedBelow(const Root& root) const
{
    for (const QString& path : m_unwatchedPaths) {
        if (SeenRecord::isBelow(path, root.path))
            return true;
    }
    for (const auto& [wd, synthesize] : m_unreached) {
        if (m_tree.contains(wd) && m_tree.isAncestorOrSelf(root.wd, wd))
            return true;
    }
    return false;
}

// Reader thread, no lock held.
void InotifyEventService::runRecordReplays()
{
    std::vector<RecordReplay> replays;
    {
        std::scoped_lock lock(m_mutex);
        replays.swap(m_recordReplays);
    }
    for (const RecordReplay& replay : replays)
        answerFromRecord(replay);
}

// Reader thread, no lock held. Looks at every package below the root and hands the stream, as
// history, those that are new, gone, moved or changed since the record was taken, then a
// history-done event. A root no longer in place is searched instead.
void InotifyEventService::answerFromRecord(const RecordReplay& replay)
{
    const Root& root = *replay.root;
    std::vector<QString> packages;
    QStringList readFiles;
    {
        std::scoped_lock lock(m_mutex);
        const std::shared_ptr<Subscription> subscription = replay.subscription.lock();
        if (!subscription || !subscription->started)
            return; // its restart asks again
        if (!root.settled || root.wd < 0 || root.goneId != 0 || hasUnwatchedBelow(root)) {
            flushOutbox();
            subscription->delivery->enqueue(
                FileEvent{replay.given, EventFlag::MUST_SCAN_SUB_DIRS, m_ids.next(), {}});
            return;
        }
        packages = packagesBelow({root.path});
        readFiles = m_seen.readFiles();
    }
    const std::vector<PackageLook> looks = lookAt(packages, readFiles);
    QHash<QString, PackageLook> now;
    now.reserve(qsizetype(packages.size()));
    for (std::size_t i = 0; i < packages.size(); ++i)
        now.insert(packages[i], looks[i]);

    std::scoped_lock lock(m_mutex);
    const std::shared_ptr<Subscription> subscription = replay.subscription.lock();
    if (!subscription || !subscription->started)
        return;
    flushOutbox();
    if (root.wd < 0 || root.goneId != 0 || !m_seen.recordAtStart()) {
        subscription->delivery->enqueue(
            FileEvent{replay.given, EventFlag::MUST_SCAN_SUB_DIRS, m_ids.next(), {}});
        return;
    }
    const std::vector<SeenRecord::Change> changes = m_seen.recordAtStart()->changesBelow(root.path, now);
    const Clock::time_point time = Clock::now();
    FileEventBatch history;
    // Kept for replay as any event: a stream made again from an id after them gets them too.
    const auto add = [&](quint32 flags, const QString& path, quint64 inode) {
        EventJournal::Entry entry{m_ids.next(), flags | EventFlag::ITEM_IS_DIR, path, inode, nullptr};
        if (std::optional<FileEvent> event = mapEntry(*subscription, entry))
            history.append(std::move(*event));
        m_journal.append(std::move(entry));
    };
    for (const SeenRecord::Change& change : changes) {
        switch (change.kind) {
        case SeenRecord::Change::MOVED:
            add(EventFlag::ITEM_RENAMED, change.from, change.inode);
            add(EventFlag::ITEM_RENAMED, change.path, change.inode);
            break;
        case SeenRecord::Change::REMOVED:
            add(EventFlag::ITEM_REMOVED, change.path, change.inode);
            break;
        case SeenRecord::Change::CREATED:
            add(EventFlag::ITEM_CREATED, change.path, change.inode);
            break;
        case SeenRecord::Change::MODIFIED:
            add(EventFlag::ITEM_MODIFIED, change.path, change.inode);
            break;
        }
        m_seen.touch(change.path, time);
    }
    history.append(FileEvent{QString(), EventFlag::HISTORY_DONE, m_ids.next(), {}});
    subscription->delivery->enqueue(history);
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        m_seen.adopt(it.key(), it.value());
    m_seen.noteEventId(m_ids.current(), time);
    qInfo().noquote() << QStringLiteral("File event service: %1 answered from the record of the last run: %2 "
                                        "change(s) among %3 packages")
                             .arg(replay.given, QString::number(changes.size()),
                                  QString::number(packages.size()));
}

// Reader thread, no lock held. Writes the record of the packages seen when it is due (see
// SeenRecordKeeper); `atExit`: the service is ending.
void InotifyEventService::keepRecord(bool atExit)
{
    std::optional<SeenRecordKeeper::Plan> plan;
    QStringList readFiles;
    // What was changed up to now marks its package first: at exit the last events may be unread.
    if (atExit && m_inotifyFd >= 0)
        readAvailable();
    const Clock::time_point now = Clock::now();
    {
        std::scoped_lock lock(m_mutex);
        const std::optional<Clock::time_point> due = m_seen.dueAt();
        if (!due || (!atExit && (now < *due || (m_recordRetryAt && now < *m_recordRetryAt))))
            return;
        m_seen.noteEventId(m_ids.current(), now);
        // Folders still being set up or moved hold packages the tree does not know yet.
        const bool settling = !m_scans.empty() || !m_pendingMoves.empty() || !m_recordReplays.empty();
        if (!settling)
            plan = m_seen.plan(now, packagesBelow(coveredRoots()), coveredRoots(), atExit);
        m_recordRetryAt.reset();
        if (!plan) {
            // Tried again a little later, not at every round while it is held up.
            if (m_seen.dueAt() && *m_seen.dueAt() <= now)
                m_recordRetryAt = now + std::chrono::milliseconds(500);
            return;
        }
        readFiles = m_seen.readFiles();
    }
    const std::vector<PackageLook> looks = lookAt(plan->toLook, readFiles);
    // A change made before those looks has its event queued by now: read, it marks its package.
    if (m_inotifyFd >= 0)
        readAvailable();
    std::optional<SeenRecord> record;
    {
        std::scoped_lock lock(m_mutex);
        record = m_seen.complete(*plan, looks);
    }
    if (record)
        record->save(m_seen.filePath());
}

// m_mutex held. The roots whose every package the tree holds.
QStringList InotifyEventService::coveredRoots() const
{
    QStringList roots;
    for (const std::shared_ptr<Root>& root : m_roots) {
        if (root->settled && root->wd >= 0 && root->goneId == 0 && m_tree.contains(root->wd) &&
            !hasUnwatchedBelow(*root) && !roots.contains(root->path))
            roots.append(root->path);
    }
    return roots;
}

// m_mutex held. The watched packages at or below any of the folders.
std::vector<QString> InotifyEventService::packagesBelow(const QStringList& roots) const
{
    std::vector<QString> packages;
    if (roots.isEmpty())
        return packages;
    for (const int wd : m_tree.watches()) {
        if (m_tree.node(wd)->role != PACKAGE)
            continue;
        QString path = m_tree.path(wd);
        for (const QString& root : roots) {
            if (SeenRecord::isBelow(path, root)) {
                packages.push_back(std::move(path));
                break;
            }
        }
    }
    return packages;
}

// Reader thread, no lock held.
std::vector<PackageLook> InotifyEventService::lookAt(const std::vector<QString>& packages,
                                                     const QStringList& readFiles)
{
    if (!m_looker || m_looker->readFiles() != readFiles)
        m_looker.emplace(readFiles, m_settings.coarseTimesForTesting);
    std::vector<PackageLook> looks;
    looks.reserve(packages.size());
    for (const QString& package : packages)
        looks.push_back(m_looker->look(package));
    return looks;
}

std::optional<FileEvent> InotifyEventService::mapEntry(const Subscription& subscription,
                                                       const EventJournal::Entry& entry)
{
    if (entry.rootKey) {
        for (const auto& [given, root] : subscription.roots) {
            if (root.get() != entry.rootKey.get())
                continue;
            quint32 flags = entry.flags;
            if (subscription.options & StreamOption::WATCH_ROOT)
                flags |= EventFlag::ROOT_CHANGED;
            return FileEvent{given, flags, entry.id, entry.fileId};
        }
        return std::nullopt;
    }
    for (const auto& [given, root] : subscription.roots) {
        if (root->wd < 0 || (root->goneId != 0 && entry.id > root->goneId))
            continue;
        const QString& base = root->path;
        if (entry.path == base)
            return FileEvent{given, entry.flags, entry.id, entry.fileId};
        if (entry.path.startsWith(base) && entry.path.at(base.size()) == QLatin1Char('/'))
            return FileEvent{given + entry.path.mid(base.size()), entry.flags, entry.id, entry.fileId};
    }
    return std::nullopt;
}

// The type flag of an item, from the event or, when it still exists, from the disk; `inode` is set
// when the item could be examined.
quint32 InotifyEventService::typeFlags(quint32 mask, const QString& path, std::optional<quint64>* inode)
{
    const Status status = statusOf(path);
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
bool InotifyEventService::decodesExactly(const char* raw, QString* name)
{
    // Most names are plain ASCII, which decodes exactly.
    const char* end = raw;
    while (*end != 0 && static_cast<unsigned char>(*end) < 0x80)
        ++end;
    if (*end == 0) {
        *name = QString::fromLatin1(raw, end - raw);
        return true;
    }
    *name = QFile::decodeName(raw);
    return QFile::encodeName(*name) == raw;
}

// m_mutex held. Warns once per path.
void InotifyEventService::reportUndecodable(const QString& folder, const char* raw)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + raw;
    if (m_undecodablePathsReported.contains(path))
        return;
    m_undecodablePathsReported.insert(path);
    qWarning() << "File event service: cannot follow" << path << "- its name is not valid UTF-8";
}

} // namespace Vorn
