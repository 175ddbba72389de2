// InotifyEventService: the record of the packages seen (SeenRecordKeeper). A stream started "since" an
// event of an earlier run has its history answered from the record that run left, by looking at each
#include "core/threadcheck.h"
// package below the root once it is watched; the reader thread writes the record again when it is
// due, and at the end of the run.

#include "inotifyeventservice.h"

#include <algorithm>

#include <QHash>

#include "platform/platformlogging.h"

namespace Vorn {

namespace {

// How long the looks taken at the set-up wait for a stream to answer from them.
constexpr auto SETUP_LOOKS_KEPT = std::chrono::seconds(60);

} // namespace

// m_mutex held. Answers the history of a stream over `root` from the record the last run left,
// once the root's folders are all watched, when that record can answer it. False when it cannot:
// the caller asks for a search instead.
bool InotifyEventService::scheduleRecordReplay(const Subscription& subscription, const QString& given,
                                               const std::shared_ptr<Root>& root, quint64 since)
{
    if (!m_seen.canReplay(root->path, since, m_ids.sessionStart()) || hasUnreachedBelow(*root))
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

// Reader thread, no lock held.
void InotifyEventService::runRecordReplays()
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_CHECK_THREAD(!m_mutex.isHeldByCurrentThread(), "m_mutex not held");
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
// history-done event. A root no longer in place is searched instead. The packages set up at this
// start were looked at as their watches were laid, and those below folders the watch limit left
// unwatched before the root settled: only the others are looked at now.
void InotifyEventService::answerFromRecord(const RecordReplay& replay)
{
    const Root& root = *replay.root;
    std::vector<QString> toLook;
    QStringList readFiles;
    QHash<QString, PackageLook> now;
    {
        std::scoped_lock lock(m_mutex);
        const std::shared_ptr<Subscription> subscription = replay.subscription.lock();
        if (!subscription || !subscription->started)
            return; // its restart asks again
        if (!root.settled || root.wd < 0 || root.goneId != 0 || hasUnreachedBelow(root) ||
            awaitsFirstLookBelow(root)) {
            flushOutbox();
            subscription->delivery->enqueue(
                FileEvent{replay.given, EventFlag::MUST_SCAN_SUB_DIRS, m_ids.next(), {}});
            return;
        }
        const std::vector<std::pair<int, QString>> watched = watchedPackagesBelow(root.path);
        now.reserve(qsizetype(watched.size()));
        // A change after a look came as an event, replayed to the stream with its history; should
        // the journal have lost one since, the looks miss it.
        if (!m_journal.covers(m_setupLooksFrom))
            m_setupLooks.clear();
        for (const auto& [wd, path] : watched) {
            const auto looked = m_setupLooks.find(wd);
            if (looked != m_setupLooks.end()) {
                now.insert(path, looked->second);
                m_setupLooks.erase(looked);
            } else if (const auto unwatched = m_unwatchedPackages.constFind(path);
                       unwatched == m_unwatchedPackages.cend() || !unwatched->look.exists) {
                toLook.push_back(path);
            }
        }
        // A package whose parts the watch limit left unwatched is looked at once every folder is
        // set up (not as it is set up): a look taken earlier would miss what changed in between,
        // which no event tells and the looks on the timer measure from.
        for (auto it = m_unwatchedPackages.cbegin(); it != m_unwatchedPackages.cend(); ++it) {
            if (it->look.exists && SeenRecord::isBelow(it.key(), root.path))
                now.insert(it.key(), it->look);
        }
        readFiles = m_seen.readFiles();
    }
    const std::vector<PackageLook> looks = lookAt(toLook, readFiles);
    for (std::size_t i = 0; i < toLook.size(); ++i)
        now.insert(toLook[i], looks[i]);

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
    qCInfo(lcEvents).noquote() << QStringLiteral("%1 answered from the record of the last run: %2 "
                                                 "change(s) among %3 packages")
                                      .arg(replay.given, QString::number(changes.size()),
                                           QString::number(now.size()));
}

// Reader thread, no lock held. Writes the record of the packages seen when it is due (see
// SeenRecordKeeper); `atExit`: the service is ending.
void InotifyEventService::keepRecord(bool atExit)
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_CHECK_THREAD(!m_mutex.isHeldByCurrentThread(), "m_mutex not held");
    std::optional<SeenRecordKeeper::Plan> plan;
    QStringList readFiles;
    // What was changed up to now marks its package first: at exit the last events may be unread.
    if (atExit && m_inotifyFd >= 0)
        readAvailable();
    const Clock::time_point now = Clock::now();
    {
        std::scoped_lock lock(m_mutex);
        // Ids handed out since the round began (the last searches, the events read just now) count.
        m_seen.noteEventId(m_ids.current(), now);
        // The client's own writes are taken first (see takeOwnWrites()): the record then holds them.
        if (!atExit && !m_ownWrites.empty())
            return;
        const std::optional<Clock::time_point> due = m_seen.dueAt();
        if (!due || (!atExit && (now < *due || (m_recordRetryAt && now < *m_recordRetryAt))))
            return;
        // Folders still being set up or moved hold packages the tree does not know yet; until this
        // run has looked at every root it was given, the record it started from says more.
        const bool looked = hasLookedAtEveryRoot();
        if (looked) {
            QStringList missing;
            for (const std::shared_ptr<Root>& root : m_missingRoots)
                missing.append(root->path);
            const QStringList covered = coveredRoots();
            plan = m_seen.plan(now, packagesBelow(covered), covered, missing, atExit);
        }
        m_recordRetryAt.reset();
        if (!plan) {
            // Tried again a little later, not at every round while it is held up; a run with no root
            // to look at (none given yet, or all missing) may stay so for long.
            const auto retry = looked || !m_roots.empty()
                                   ? std::chrono::milliseconds(500)
                                   : std::chrono::milliseconds(std::max(m_settings.seenRecordQuietMs, 2000));
            if (m_seen.dueAt() && *m_seen.dueAt() <= now)
                m_recordRetryAt = now + retry;
            return;
        }
        readFiles = m_seen.readFiles();
    }
    const std::vector<PackageLook> looks = lookAt(plan->toLook, readFiles);
    // A change made before those looks has its event queued by now: read, it marks its package.
    if (m_inotifyFd >= 0)
        readAvailable();
    // Compared with what the file held: an unchanged record is not written again.
    const std::optional<FileStamp> onFile = m_seen.stampOnFile();
    std::optional<SeenRecord> record;
    {
        std::scoped_lock lock(m_mutex);
        record = m_seen.complete(*plan, looks, onFile);
        if (!record)
            return;
        m_recordBeingSaved = true;
    }
    const bool saved = record->save(m_seen.filePath());
    const std::optional<FileStamp> written = saved ? m_seen.stampOnFile() : std::nullopt;
    std::scoped_lock lock(m_mutex);
    m_recordBeingSaved = false;
    if (saved) {
        m_seen.savedAs(std::move(*record), written);
        return;
    }
    // The previous record stays; a disk that filled up is not asked again at once.
    m_seen.writeFailed();
    m_recordRetryAt = Clock::now() + std::chrono::milliseconds(std::max(m_settings.seenRecordQuietMs, 1000));
}

// m_mutex held. Whether this run has its own look at every root it was given: each one is there,
// watched whole and answered (from the record or by a search), and no folder is still being set up.
// A root missing all along has no look to give. Looks taken at the set-up are kept for an answer
// still to come: a record written before it would vouch for what no stream was told.
bool InotifyEventService::hasLookedAtEveryRoot() const
{
    if (m_roots.empty() || !m_scans.empty() || !m_pendingMoves.empty() || !m_recordReplays.empty() ||
        !m_setupLooks.empty())
        return false;
    return std::all_of(m_roots.begin(), m_roots.end(),
                       [](const std::shared_ptr<Root>& root) { return root->settled; });
}

// Reader thread, no lock held.
std::vector<PackageLook> InotifyEventService::lookAt(const std::vector<QString>& packages,
                                                     const QStringList& readFiles)
{
    ORVELLE_ASSERT_THREAD(m_readerThread);
    ORVELLE_CHECK_THREAD(!m_mutex.isHeldByCurrentThread(), "m_mutex not held");
    PackageLooker& packageLooker = looker(readFiles);
    std::vector<PackageLook> looks;
    looks.reserve(packages.size());
    for (const QString& package : packages)
        looks.push_back(packageLooker.look(package));
    return looks;
}

// Reader thread. The looker for the client's files, sharing what the thread knows of file systems;
// it tells the client's own files (ignoreFilesNamed(), given before the first stream) apart.
PackageLooker& InotifyEventService::looker(const QStringList& readFiles)
{
    if (!m_looker || m_looker->readFiles() != readFiles)
        m_looker.emplace(readFiles, &m_kinds, m_settings.coarseTimesForTesting, m_ignoredFilePrefix);
    return *m_looker;
}

// Reader thread, no lock held. The looks taken at the set-up serve the answers from the record:
// once every root is settled and none is left to answer, they are kept a while for a stream made
// after the set-up, then they go (and at once when the journal lost an event since the first).
void InotifyEventService::dropSetupLooks()
{
    std::scoped_lock lock(m_mutex);
    if (m_setupLooks.empty() || !m_journal.covers(m_setupLooksFrom)) {
        m_setupLooks.clear();
        m_setupLooksUntil.reset();
        return;
    }
    const bool allSettled =
        std::all_of(m_roots.begin(), m_roots.end(), [](const auto& root) { return root->settled; });
    const bool awaited =
        std::any_of(m_subscriptions.begin(), m_subscriptions.end(),
                    [](const auto& subscription) { return !subscription->awaitingSettle.empty(); });
    if (!m_recordReplays.empty() || !m_scans.empty() || !allSettled || awaited) {
        m_setupLooksUntil.reset();
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!m_setupLooksUntil) {
        m_setupLooksUntil = now + SETUP_LOOKS_KEPT;
    } else if (now >= *m_setupLooksUntil) {
        m_setupLooks.clear();
        m_setupLooksUntil.reset();
    }
}

} // namespace Vorn
