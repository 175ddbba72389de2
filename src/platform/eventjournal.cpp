/*
 * Holds entries in id order in a bounded deque, with a floor at or above which replay is complete.
 * append merges pure modifications and evicts entries past capacity, markLoss raises the floor and
 * drops entries, and entriesAfter finds its start by binary search, which needs the ids to grow.
 */
#include "eventjournal.h"

#include <algorithm>
#include <utility>

#include "platform/fileevent.h"

namespace Vorn {

EventJournal::EventJournal(quint64 floor, std::size_t capacity)
    : m_capacity(std::max<std::size_t>(1, capacity)), m_floor(floor)
{}

void EventJournal::append(Entry entry)
{
    if (!m_entries.empty()) {
        Entry& last = m_entries.back();
        if (!last.rootKey && !entry.rootKey && last.path == entry.path && isPureModification(last.flags) &&
            isPureModification(entry.flags)) {
            entry.flags |= last.flags;
            // Keeps the earlier file id when the newer entry lacks one.
            if (!entry.fileId)
                entry.fileId = last.fileId;
            last = std::move(entry);
            return;
        }
    }
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > m_capacity) {
        // Evicting raises the floor: with floor 5 and front id 9 dropped, covers(8) turns false.
        m_floor = std::max(m_floor, m_entries.front().id);
        m_entries.pop_front();
    }
}

void EventJournal::markLoss(quint64 id)
{
    m_floor = std::max(m_floor, id);
    while (!m_entries.empty() && m_entries.front().id <= id)
        m_entries.pop_front();
}

std::vector<EventJournal::Entry> EventJournal::entriesAfter(quint64 id) const
{
    const auto first = std::upper_bound(m_entries.begin(), m_entries.end(), id,
                                        [](quint64 value, const Entry& entry) { return value < entry.id; });
    return std::vector<Entry>(first, m_entries.end());
}

} // namespace Vorn
