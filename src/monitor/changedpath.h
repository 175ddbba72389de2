#pragma once

#include <optional>

#include <QDebug>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace Vorn {

class ProjectDetails;

// The rename history of one file-system object (a project package or a folder), tied together by
// the file ID (inode) the event stream reports for it. It has no lock of its own: the monitor keeps
// its histories in a map guarded by its mutex. Its names (`eventID`, `fileID`, `getOldestEventID`,
// `getNewestEventID`) are those the design fixes for it; the rest of the monitor writes `eventId`
// and `fileId`.
class ChangedPath
{
public:
    // One location at which an event saw the object.
    class Entry
    {
    public:
        // Tests now, while the batch is handled, whether something exists at the path, and takes
        // its inode and birth time.
        Entry(QString seenPath, quint64 seenEventId);

        // The details of the package that holds the path; throws Vorn::Exception when the path
        // lies in no package.
        ProjectDetails getProjectDetails() const;

        quint64 eventID = 0;
        QString path;
        bool exists = false;
        // Of what exists at the path now; 0 when nothing does, or no birth time is kept.
        quint64 inode = 0;
        quint64 birth = 0;
    };

    ChangedPath() = default;

    // Refuses (with two warning lines) an entry whose file ID differs from the history's. A
    // history under file ID 0 accepts every entry and takes isProject from each new path.
    //
    // The file system hands a removed object's inode to the next one made: an entry of another
    // object (another birth time, or a folder where the history is a package's, or the other way
    // round) starts the history anew, and true is returned.
    bool addEntry(QString path, quint64 eventId, qint64 entryFileId);

    // The readers sort the entries by event id on first use, so they are not const.
    std::optional<Entry> getLatestPath();
    QList<Entry> getPriorPaths();
    quint64 getOldestEventID();
    quint64 getNewestEventID();
    std::optional<Entry> getLatestPathFound();

    QList<Entry> entries;
    bool needsSort = false;
    bool isProject = false;
    qint64 fileID = 0;
    // The object's birth time, from the first entry that found it at its place; 0 while not known.
    quint64 birth = 0;
    // Monotonic nanoseconds when the monitor made the history; it expires `lifetimeNanoseconds`
    // later, and all histories do when no batch came for that long.
    qint64 madeAt = 0;
    // A history no check or move look-up resolved within this time (60 s) is dropped, and a search
    // asked for instead.
    static constexpr qint64 lifetimeNanoseconds = 60'000'000'000;
    // The newest event id whose look-ups have been queued: they are not queued again for the same
    // entries.
    quint64 lookedUpThrough = 0;

private:
    void sortIfNeeded();
};

QDebug operator<<(QDebug debug, const ChangedPath& changedPath);

} // namespace Vorn
