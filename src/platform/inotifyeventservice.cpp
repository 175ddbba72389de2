// InotifyEventService's life cycle and its reader thread: opening and closing the descriptors,
// making streams, the loop that polls the inotify descriptor, the wake-up and the lookouts and runs
// each round's work (set-up slices, timers, the record), and the reads of the event queue. What an
// event means is worked out in inotifyeventtranslation.cpp; the watches are laid in
// inotifywatchsetup.cpp.

#include "inotifyeventservice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "core/threadcheck.h"
#include "platform/folderlisting.h"
#include "platform/inotifyeventstream.h"
#include "platform/platformlogging.h"

namespace Vorn {

namespace {

// Events seldom come alone (a save writes several files, a search a marker into every package):
// after a read that found some, the next waits this long, so that one wake-up takes many.
constexpr auto EVENT_GATHERING = std::chrono::milliseconds(2);

// Folders set up per round of the reader loop, so the descriptor is read between them (a round
// also ends early for another thread waiting for the lock).
constexpr int SCAN_SLICE = 128;

// One read of the non-blocking `descriptor` into `buffer`, made again when a signal cut it short.
ssize_t readRetrying(int descriptor, std::vector<char>& buffer)
{
    ssize_t length = 0;
    do {
        length = ::read(descriptor, buffer.data(), buffer.size());
    } while (length < 0 && errno == EINTR);
    return length;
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
        qCCritical(lcEvents) << "Could not open inotify:" << std::strerror(errno);
        return;
    }
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        qCCritical(lcEvents) << "Could not open the event service's wake-up descriptor:"
                             << std::strerror(errno);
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
        qCWarning(lcEvents) << "No file event stream: inotify is not available";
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
    ORVELLE_CHECK_THREAD(!m_readerThread.isCurrent() && !m_mutex.isHeldByCurrentThread(),
                         "off the reader thread, m_mutex not held");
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
    return waitForReader(timeoutMs, watched);
}

quint64 InotifyEventService::currentEventId() const
{
    return m_ids.current();
}

void InotifyEventService::noteApplied(quint64 eventId)
{
    {
        std::scoped_lock lock(m_mutex);
        m_seen.noteApplied(eventId);
    }
    // A record held back for it may be due now.
    wakeReader();
}

bool InotifyEventService::waitForAllReleased(int timeoutMs)
{
    ORVELLE_CHECK_THREAD(!m_readerThread.isCurrent() && !m_mutex.isHeldByCurrentThread(),
                         "off the reader thread, m_mutex not held");
    return m_unreleased->waitForZero(timeoutMs);
}

int InotifyEventService::unreleasedStreamCount() const
{
    return m_unreleased->count();
}

// Any thread, no lock needed.
void InotifyEventService::wakeReader()
{
    if (m_wakeFd < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

// Reader thread.
void InotifyEventService::readerLoop()
{
    m_readerThread.bindToCurrentThread();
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
            qCCritical(lcEvents) << "Poll failed:" << std::strerror(errno);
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
        std::vector<FirstLook> unwatchedToSearch;
        std::vector<FirstLook> firstLooks;
        bool listing = false;
        {
            // Taken once per slice: callers waiting for the lock (a stream being made) go first.
            const std::unique_lock lock = m_mutex.lockWhenNoneWaiting();
            if (m_overflowRequested.exchange(false))
                handleOverflow();
            applyTestRequests();
            flushPendingMoves(false);
            scanSome(SCAN_SLICE);
            if (m_scans.empty()) {
                leaveWorkingFolder();
                // Roots settle once what the watch limit left unwatched below them has been looked at.
                firstLooks.swap(m_unwatchedToLook);
                if (firstLooks.empty())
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
        if (!firstLooks.empty()) {
            lookAtUnwatched(firstLooks, false);
            const std::unique_lock lock = m_mutex.lockWhenNoneWaiting();
            if (m_scans.empty() && m_unwatchedToLook.empty())
                settleRoots();
            flushOutbox();
        }
        if (!unwatchedToSearch.empty())
            lookAtUnwatched(unwatchedToSearch, true);
        takeOwnWrites();
        runRecordReplays();
        dropSetupLooks();
        keepRecord(false);
        // Watches still to be set are not kept waiting.
        m_roundDone.notify_all();
        if (eventsRead && !listing && !m_stopping)
            std::this_thread::sleep_for(EVENT_GATHERING);
    }
    // What this run saw is left for the next one.
    takeOwnWrites();
    keepRecord(true);
    m_roundDone.notify_all();
}

// Reader thread, m_mutex held. What a test asked of the reader through InotifyEventServiceTestAccess.
void InotifyEventService::applyTestRequests()
{
    const WatchTree::Node* first = !m_roots.empty() ? m_tree.node(m_roots.front()->wd) : nullptr;
    if (m_coarseTimesPretendedForTesting && first) {
        // Looks taken before vouched for what times so coarse cannot.
        m_kinds.pretend(static_cast<dev_t>(first->device), FileSystemKinds::Kind{false, true});
        m_setupLooks.clear();
    }
    if (m_unmountRequestedForTesting && first)
        processUnmount(m_roots.front()->wd);
    m_coarseTimesPretendedForTesting = false;
    m_unmountRequestedForTesting = false;
}

// Reader thread, m_mutex held. Milliseconds until the next timer is due (0 when overdue), or -1.
int InotifyEventService::msUntilNextTimer(Clock::time_point now) const
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_ASSERT_HELD(m_mutex);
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
    ORVELLE_ASSERT_THREAD(m_readerThread);
    constexpr std::size_t bufferSize = 4096;
    std::vector<char> buffer(bufferSize);
    while (readRetrying(m_lookoutFd, buffer) > 0) {
    }
}

// Reader thread: reads what the descriptor holds. A read that left room for more events took them
// all: a further read would only find it empty, and what comes meanwhile wakes the next poll.
// Returns whether it read any.
bool InotifyEventService::readAvailable()
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    bool any = false;
    constexpr std::size_t bufferSize = 64 * 1024;
    constexpr std::size_t largestEvent = sizeof(inotify_event) + NAME_MAX + 1;
    std::vector<char> buffer(bufferSize);
    while (true) {
        const ssize_t length = readRetrying(m_inotifyFd, buffer);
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
            else if (FolderListing::decodesExactly(name, &decoded))
                processEvent(event, decoded);
            else
                reportUndecodable(m_tree.path(event.wd), name);
        }
        flushOutbox();
        if (drained)
            return any;
    }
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
    m_layoutSystemNames = {};
    for (const QString& name : layout.watchedFolders)
        m_layoutSystemNames.watched.append(QFile::encodeName(name));
    for (const QString& name : layout.spreadFolders)
        m_layoutSystemNames.spread.append(QFile::encodeName(name));
    m_seen.setLayout(layout.suffix, layout.readFiles);
}

} // namespace Vorn
