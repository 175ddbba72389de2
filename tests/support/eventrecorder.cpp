/*
 * Gathers file-event batches into a mutex-guarded store that it shares with the stream callback,
 * and answers test queries from a private copy taken by events(). Each query walks that copy in
 * delivery order. inodeOf reads the file system directly.
 */
#include "eventrecorder.h"

#include <sys/stat.h>

#include <QDebug>
#include <QFile>

#include "platform/fileeventflags.h"

namespace OrvelleTest {

using Vorn::FileEvent;
using Vorn::FileEventBatch;
namespace EventFlag = Vorn::EventFlag;

Vorn::FileEventStream::Callback EventRecorder::callback()
{
    // Captures the store by shared pointer rather than this, so the recorder may be destroyed
    // while the stream is still delivering.
    return [store = m_store](const FileEventBatch& batch) {
        std::scoped_lock lock(store->mutex);
        store->events.append(batch);
    };
}

FileEventBatch EventRecorder::events() const
{
    std::scoped_lock lock(m_store->mutex);
    FileEventBatch copy = m_store->events;
    // detach() forces the deep copy while the lock is still held.
    copy.detach();
    return copy;
}

FileEventBatch EventRecorder::at(const QString& path) const
{
    FileEventBatch found;
    for (const FileEvent& event : events()) {
        if (event.path == path)
            found.append(event);
    }
    return found;
}

bool EventRecorder::has(const QString& path, quint32 flags) const
{
    for (const FileEvent& event : at(path)) {
        // Every bit in flags must be set, not just one; flags of 0 match any event at the path.
        if ((event.flags & flags) == flags)
            return true;
    }
    return false;
}

int EventRecorder::countWith(quint32 flags) const
{
    int count = 0;
    for (const FileEvent& event : events())
        count += (event.flags & flags) == flags ? 1 : 0;
    return count;
}

QString EventRecorder::malformation() const
{
    quint64 previous = 0;
    for (const FileEvent& event : events()) {
        // Ids must rise strictly from above 0: ids 5 then 5, or a first id of 0, both count as
        // malformed.
        if (event.id <= previous || event.flags == 0 || event.path.endsWith(QLatin1Char('/')) ||
            event.path.contains(QLatin1String("//"))) {
            QString text;
            QDebug(&text) << event;
            return text;
        }
        previous = event.id;
    }
    return QString();
}

QStringList EventRecorder::described(const QString& library) const
{
    QStringList lines;
    for (const FileEvent& event : events()) {
        // Drops the library path and the separator after it: with library /L, the path /L/a/b
        // becomes a/b.
        const QString path = event.path.mid(library.size() + 1);
        if (event.flags & EventFlag::HISTORY_DONE)
            continue;
        // Flags are tested in this order, so an event flagged both renamed and removed reads as
        // renamed, and one with none of these flags reads as modified.
        if (event.flags & EventFlag::MUST_SCAN_SUB_DIRS)
            lines.append(QStringLiteral("rescan"));
        else if (event.flags & EventFlag::ITEM_RENAMED)
            lines.append(QStringLiteral("renamed ") + path);
        else if (event.flags & EventFlag::ITEM_REMOVED)
            lines.append(QStringLiteral("removed ") + path);
        else if (event.flags & EventFlag::ITEM_CREATED)
            lines.append(QStringLiteral("created ") + path);
        else
            lines.append(QStringLiteral("modified ") + path);
    }
    return lines;
}

quint64 EventRecorder::inodeOf(const QString& path)
{
    struct stat status;
    // lstat gives a symbolic link's own inode rather than its target's; the result is 0 when the
    // path does not exist.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

} // namespace OrvelleTest
