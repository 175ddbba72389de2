#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QtGlobal>

namespace Vorn {

// The bounded in-memory history of a file-event service, from which a stream started "since" an id
// is replayed. Not thread-safe: the service guards it with its own lock.
class EventJournal
{
public:
    struct Entry
    {
        quint64 id = 0;
        quint32 flags = 0;
        // The path as the service sees it (symlinks in the root resolved). For a root event it is the
        // root's own path and `rootKey` names the root.
        QString path;
        std::optional<quint64> fileId;
        std::shared_ptr<const void> rootKey;
    };

    // `floor`: every event with an id above it is held, until entries are dropped.
    EventJournal(quint64 floor, std::size_t capacity);

    // Appends (ids must grow). A pure modification right after a pure modification of the same
    // path replaces it, so a long write costs one entry. Drops the oldest entry when full.
    void append(Entry entry);
    // Nothing up to `id` can be replayed any more (events were lost).
    void markLoss(quint64 id);

    // True when every event after `id` is still held.
    bool covers(quint64 id) const { return id >= m_floor; }
    quint64 floor() const { return m_floor; }
    std::vector<Entry> entriesAfter(quint64 id) const;
    std::size_t size() const { return m_entries.size(); }

private:
    std::deque<Entry> m_entries;
    std::size_t m_capacity;
    quint64 m_floor;
};

} // namespace Vorn
