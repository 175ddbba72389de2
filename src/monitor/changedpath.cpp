/*
 * Keeps the rename history of one file-system object and tells which of its recorded places holds
 * it now. Each Entry probes the file system when it is made, recording whether something exists at
 * the path, with its inode and birth time. addEntry ties entries to the history's file ID. It
 * starts the history over when the path's package status, or a found object's birth time, shows
 * the inode now belongs to another object. Readers sort the entries by event id lazily, only after
 * an append has set needsSort.
 */
#include "monitor/changedpath.h"

#include <algorithm>
#include <limits>

#include <QFile>

#include "core/exception.h"
#include "monitor/monitorlogging.h"
#include "projects/projectdetails.h"

namespace Vorn {

namespace {

// As the event classification sees it: a component of the path ends with a package extension.
// A folder such as "Old.logicx backups" is no package, so its history must be a folder's.
bool liesInPackage(const QString& path)
{
    // Only whether an extension was found matters here; the extension itself is discarded.
    QString extension;
    return isLogicProjectAssetPath(path, extension);
}

} // namespace

ChangedPath::Entry::Entry(QString seenPath, quint64 seenEventId)
    : eventID(seenEventId), path(std::move(seenPath))
{
    // encodeName converts the path to the local 8-bit file-name encoding before the look-up.
    const SystemUniqueFileID found = SystemUniqueFileID::ifPresent(QFile::encodeName(path).constData());
    exists = found.valid;
    inode = found.inode;
    birth = found.birth;
}

ProjectDetails ChangedPath::Entry::getProjectDetails() const
{
    ProjectDetails details(path);
    if (!details.valid)
        throw Exception(QStringLiteral("Incorrect usage of ChangedPath Entry. Entry is not a logic project "
                                       "path! Cannot get project details"));
    return details;
}

bool ChangedPath::addEntry(QString path, quint64 eventId, qint64 entryFileId)
{
    if (fileID == 0) {
        fileID = entryFileId;
        isProject = liesInPackage(path);
    }
    if (fileID != entryFileId) {
        qCWarning(lcMonitor) << "Incorrect mismatched fileID for new entry to ChangedPath: " << path;
        qCWarning(lcMonitor).nospace()
            << "\tExpected:" << fileID << " Got:" << entryFileId << ". Entry will not be added.";
        return false;
    }
    Entry entry(std::move(path), eventId);
    // True when the object now at the path carries the history's own inode, so its birth time can
    // be compared.
    const bool found = entry.exists && entry.inode == static_cast<quint64>(fileID);
    // An empty history has nothing to contradict, and file ID 0 ties nothing together. Example: in
    // a history of the package /A/X.logicx, an entry for a plain folder /A/Y that reused the inode
    // gives a different liesInPackage, so the entries are cleared.
    const bool another = fileID != 0 && !entries.isEmpty() &&
                         (liesInPackage(entry.path) != isProject ||
                          (found && SystemUniqueFileID::bornApart(birth, entry.birth)));
    if (another) {
        qCDebug(lcMonitor) << "File ID" << fileID
                           << "now names another object; its history starts anew:" << entry.path;
        entries.clear();
        isProject = liesInPackage(entry.path);
        // Both fields described the old object; birth is taken again just below when this entry
        // found the new one.
        birth = 0;
        lookedUpThrough = 0;
    }
    if (found && birth == 0)
        birth = entry.birth;
    entries.append(std::move(entry));
    // Entries can arrive out of event order, so the next reader must sort again.
    needsSort = true;
    return another;
}

void ChangedPath::sortIfNeeded()
{
    if (!needsSort)
        return;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.eventID < b.eventID; });
    needsSort = false;
}

std::optional<ChangedPath::Entry> ChangedPath::getLatestPath()
{
    sortIfNeeded();
    if (entries.isEmpty())
        return std::nullopt;
    return entries.constLast();
}

QList<ChangedPath::Entry> ChangedPath::getPriorPaths()
{
    sortIfNeeded();
    // Newest first; the newest entry that still exists is where the object is now.
    QList<Entry> prior;
    bool skippedLatestFound = false;
    // Walks newest first, so the result is newest first too. Only the newest existing entry is
    // left out; older existing ones stay. Example: entries 1 (gone), 2 (exists) and 3 (gone) give
    // [3, 1].
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->exists && !skippedLatestFound) {
            skippedLatestFound = true;
            continue;
        }
        prior.append(*it);
    }
    return prior;
}

quint64 ChangedPath::getOldestEventID()
{
    sortIfNeeded();
    // On an empty history the oldest id is the largest quint64, and the newest id (below) is 0.
    return entries.isEmpty() ? std::numeric_limits<quint64>::max() : entries.constFirst().eventID;
}

quint64 ChangedPath::getNewestEventID()
{
    sortIfNeeded();
    return entries.isEmpty() ? 0 : entries.constLast().eventID;
}

std::optional<ChangedPath::Entry> ChangedPath::getLatestPathFound()
{
    sortIfNeeded();
    for (auto it = entries.crbegin(); it != entries.crend(); ++it)
        if (it->exists)
            return *it;
    return std::nullopt;
}

QDebug operator<<(QDebug debug, const ChangedPath& changedPath)
{
    QDebugStateSaver saver(debug);
    debug << "ChangedPath (isProject:" << (changedPath.isProject ? "true" : "false")
          << ", fileID:" << changedPath.fileID << ")";
    return debug;
}

} // namespace Vorn
