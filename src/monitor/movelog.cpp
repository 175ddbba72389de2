/*
 * Logs moves and removals in order, bounded by age and count, and replays the later ones over a
 * path to find where it is now.
 */
#include "monitor/movelog.h"

#include <utility>

#include "monitor/pathprefix.h"

namespace Vorn {

void MoveLog::addMove(const QString& from, const QString& to, quint64 eventId, qint64 now)
{
    // A move onto the same path is not logged.
    if (from != to)
        append({from, to, eventId, now});
}

void MoveLog::addRemoval(const QString& path, quint64 eventId, qint64 now)
{
    append({path, QString(), eventId, now});
}

void MoveLog::append(Entry entry)
{
    m_entries.push_back(std::move(entry));
    if (m_entries.size() > capacity)
        m_entries.pop_front();
}

void MoveLog::expire(qint64 now, qint64 maxAge)
{
    // Only the front is tested, since entries are kept in the order they were appended.
    while (!m_entries.empty() && now - m_entries.front().at >= maxAge)
        m_entries.pop_front();
}

std::optional<QString> MoveLog::follow(QString path, quint64 seenAt) const
{
    for (const Entry& entry : m_entries) {
        // Entries up to seenAt already show in the path given.
        if (entry.eventId <= seenAt || !isAtOrBelow(path, entry.from))
            continue;
        if (entry.to.isEmpty())
            return std::nullopt;
        // With "/a" moved to "/b", "/a/x/p" becomes "/b/x/p", and later entries test that
        // rewritten path.
        path = entry.to + path.mid(entry.from.size());
    }
    return path;
}

} // namespace Vorn
