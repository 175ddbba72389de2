// InotifyEventService: the streams' side. A subscription is started, stopped and released here; every
// event is numbered, kept in the journal for replay, mapped onto each started stream's roots and
#include "core/threadcheck.h"
// handed over through the outbox; a start from an earlier id replays the journal, and what it cannot
// answer becomes a rescan. Expects the service's lock held unless said otherwise.

#include "inotifyeventservice.h"

#include <algorithm>

namespace Vorn {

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

// m_mutex held. Hands an event to the started streams without keeping it for replay: it stands
// for a look at the disk, which a replay would repeat for nothing.
void InotifyEventService::emitSearchHit(const QString& path, quint32 flags)
{
    ORVELLE_ASSERT_HELD(m_mutex);
    EventJournal::Entry entry;
    entry.id = m_ids.next();
    entry.flags = flags;
    entry.path = path;
    fanOut(entry);
}

// m_mutex held. Numbers, journals and hands out one event, unless it is one to ignore.
void InotifyEventService::emitEvent(quint32 flags, const QString& path, std::optional<quint64> fileId)
{
    ORVELLE_ASSERT_HELD(m_mutex);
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
    ORVELLE_ASSERT_HELD(m_mutex);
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
    ORVELLE_ASSERT_HELD(m_mutex);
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
    ORVELLE_ASSERT_HELD(m_mutex);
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
    ORVELLE_ASSERT_HELD(m_mutex);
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
    ORVELLE_ASSERT_HELD(m_mutex);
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

} // namespace Vorn
