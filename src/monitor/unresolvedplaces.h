#pragma once

#include <map>
#include <optional>

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Vorn {

class MoveLog;

// Places where the stream's latest batches left something unresolved: a package gone from its place
// before or while its check ran, a rename whose new place was not found, a folder renamed again
// before its first rename was resolved, a package whose identity could not be told yet. Once the
// stream is quiet, the quiet-time search follows them to where they are now and searches there, as
// a watcher searches again after it lost events. Not thread-safe: the monitor's mutex guards it.
class UnresolvedPlaces
{
public:
    // `path`: a package or folder (no trailing "/") as it was just after the event `seenAt`.
    // `decide`: a package whose check could only be settled by taking another package's record
    // (by its marker) or by removing a replaced one, which waits until a search has settled every
    // package found by its own identity.
    void add(const QString& path, quint64 seenAt, bool decide = false);
    bool isEmpty() const { return m_places.empty() && !m_overflowed; }
    // The oldest event after which a place waiting now was seen; nothing when none waits.
    std::optional<quint64> oldestSeenAt() const { return m_oldestSeenAt; }
    // Too many to keep: the monitored folders are searched whole.
    bool hasOverflowed() const { return m_overflowed; }

    // Takes the places to search now, followed through `moves` to where they are now; those a
    // removal took away are left out. After an overflow, `roots` instead. The places to decide are
    // taken only when there is nothing else to search, or when `deciding` is given true (the last
    // search before the places would be dropped); on return `deciding` says whether they were.
    QStringList take(const MoveLog& moves, const QStringList& roots, bool& deciding);

    // Any thread, no lock (it looks at the disk). What to search for `places`: a package that is
    // there is checked alone; otherwise the nearest folder at or above the place that exists, within
    // `roots` (each ending with "/"). Places outside every root and places inside a folder that is
    // searched anyway are left out.
    static QStringList searchTargets(const QStringList& places, const QStringList& roots);

    // Past this many places, the whole monitored folders are searched instead.
    static constexpr std::size_t capacity = 5000;
    // A place waits until the stream has been quiet (ProjectMonitor::defaultQuietDelayMs) with no
    // check, move look-up, search or walk running. A quiet-time search whose own checks leave places
    // unresolved again is followed by a few more, not by an endless round of them: after this many
    // without a new batch of events, what is left is dropped with a warning.
    static constexpr int maxSweepsWithoutBatch = 3;

private:
    struct Place
    {
        // The oldest and the newest event after which it was seen: a place removed after the
        // first and then taken by another package is still followed from the last.
        quint64 seenAt = 0;
        quint64 lastSeenAt = 0;
        bool decide = false;
    };

    std::map<QString, Place> m_places;
    bool m_overflowed = false;
    std::optional<quint64> m_oldestSeenAt;
};

} // namespace Vorn
