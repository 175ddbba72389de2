#pragma once

#include <deque>
#include <optional>

#include <QString>
#include <QtGlobal>

namespace Vorn {

// The renames, moves and removals of folders and packages that the stream reported lately, in the
// order they happened, so that a place seen before them can be followed to where it is now: a
// package whose check was aimed at its old place, a folder renamed again before its first rename
// was resolved. Not thread-safe: the monitor's mutex guards it.
class MoveLog
{
public:
    // What was at `from` (no trailing "/") is at `to` from the event `eventId` on; `now` in
    // monotonic nanoseconds.
    void addMove(const QString& from, const QString& to, quint64 eventId, qint64 now);
    // What was at `path` is gone from the event `eventId` on: removed, or moved out of every
    // monitored folder.
    void addRemoval(const QString& path, quint64 eventId, qint64 now);
    // Drops what was logged `maxAge` nanoseconds or more before `now`.
    void expire(qint64 now, qint64 maxAge);

    // Where what lay at `path` just after the event `seenAt` is now, through every later move of
    // it or of a folder above it; nothing when a later removal took it away.
    std::optional<QString> follow(QString path, quint64 seenAt) const;

    bool isEmpty() const { return m_entries.empty(); }

    // How long a move is kept to follow a place through (10 min, monotonic nanoseconds): longer
    // than any check waits in the queue. The stream's callback expires what is older after each batch.
    static constexpr qint64 lifetimeNanoseconds = 600'000'000'000;
    // More is never kept: a long copy of a large tree must not grow it without end.
    static constexpr std::size_t capacity = 20000;

private:
    struct Entry
    {
        QString from;
        QString to; // empty for a removal
        quint64 eventId = 0;
        qint64 at = 0;
    };

    void append(Entry entry);

    std::deque<Entry> m_entries;
};

} // namespace Vorn
