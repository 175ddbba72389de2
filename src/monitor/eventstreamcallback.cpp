#include "monitor/eventstreamcallback.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

#include "core/logcaught.h"
#include "monitor/eventclassification.h"
#include "monitor/monitorlogging.h"
#include "monitor/projectmonitor.h"
#include "platform/fileeventflags.h"

namespace Vorn {

namespace {

using Kind = EventClassification::Kind;
using Rule = EventClassification::Rule;

struct BatchNotes
{
    bool searchNeeded = false;
    bool idsWrapped = false;
    // In the order first seen, each with the id of its first event; the set keeps a batch of many
    // packages linear.
    QStringList packagesToCheck;
    QHash<QString, quint64> packagesSeen;
    // The place at which each renamed object (by file id) was last seen in the batch.
    QHash<qint64, QString> lastPlaceOf;
};

// Expects the monitor's mutex held. The two places a rename reports for one file id make one move
// of the log.
void logMove(MoveLog& moves, BatchNotes& notes, const FileEvent& event, const QString& path, qint64 fileId,
             qint64 now)
{
    if (fileId == 0)
        return;
    const auto seen = notes.lastPlaceOf.constFind(fileId);
    if (seen != notes.lastPlaceOf.constEnd())
        moves.addMove(*seen, path, event.id, now);
    notes.lastPlaceOf.insert(fileId, path);
}

// Expects the monitor's mutex held. A listed package gone from its place by the batch's end was
// renamed or moved after its change, itself or a folder above it: its check goes to where it is now.
// Nothing is left of a package the batch removed.
QStringList reaimedChecks(const MoveLog& moves, const BatchNotes& notes)
{
    QStringList checks;
    QSet<QString> listed;
    for (const QString& path : notes.packagesToCheck) {
        QString target = path;
        if (!QFileInfo::exists(path)) {
            const std::optional<QString> now = moves.follow(path, notes.packagesSeen.value(path));
            if (!now) {
                qCDebug(lcMonitor) << "Changed project was removed since:" << path;
                continue;
            }
            if (*now != path && QFileInfo::exists(*now)) {
                qCDebug(lcMonitor) << "Changed project moved on since:" << path << "now" << *now;
                target = *now;
            }
        }
        if (!listed.contains(target)) {
            listed.insert(target);
            checks.append(target);
        }
    }
    return checks;
}

// The events worth a debug line, each with its line's headline.
struct EventLine
{
    Rule rule;
    const char* headline;
};
constexpr EventLine eventLines[] = {
    {Rule::PACKAGE_RENAMED, "Project was moved or renamed! "},
    {Rule::FILE_IN_PACKAGE_RENAMED, "Project file was moved or renamed! "},
    {Rule::CREATED_IN_PACKAGE, "Project file was created: "},
    {Rule::CHANGED_IN_PACKAGE, "Project was changed! Path: "},
    {Rule::REMOVED_IN_PACKAGE, "Project was removed!"},
    {Rule::FOLDER_RENAMED, "Folder moved/renamed! "},
};

void logEvent(const EventClassification& classification, const FileEvent& event, qint64 fileId, int index)
{
    const Rule rule = classification.rule;
    const auto line = std::find_if(std::begin(eventLines), std::end(eventLines),
                                   [rule](const EventLine& candidate) { return candidate.rule == rule; });
    if (line == std::end(eventLines))
        return;
    if (!lcMonitor().isDebugEnabled())
        return;
    const quint64 docId = 0; // no document ids on this platform
    QDebug debug =
        QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).debug(lcMonitor());
    debug << line->headline << event.path << (rule == Rule::FOLDER_RENAMED ? "fileID: " : " fileID: ")
          << static_cast<quint64>(fileId) << " docID: " << docId;
    if (rule == Rule::CHANGED_IN_PACKAGE) {
        debug << " eventFlag:" << event.flags;
        return;
    }
    debug << " idx:" << index;
    if (rule == Rule::FOLDER_RENAMED)
        debug << " eventID:" << event.id;
}

} // namespace

// Stream delivery thread. Holds the monitor's mutex while it acts on the batch, then claims what
// is applied now (the batch itself once the work it started is done); lets nothing escape.
void eventStreamCallback(ProjectMonitor& monitor, const FileEventBatch& events)
{
    try {
        std::scoped_lock lock(monitor.mutex);
        if (monitor.m_shutDown)
            return;

        BatchNotes notes;
        const qint64 now = monitor.m_clock();
        notes.searchNeeded = monitor.startBatch(now);

        for (int index = 0; index < events.size(); ++index) {
            const FileEvent& event = events.at(index);
            if (event.flags & EventFlag::EVENT_IDS_WRAPPED)
                notes.idsWrapped = true;
            QString path = event.path;
            if (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            const qint64 fileId = static_cast<qint64>(event.fileId.value_or(0));

            const EventClassification classification =
                EventClassification::classify(path, event.flags, fileId, monitor.rootSearchPaths);
            logEvent(classification, event, fileId, index);
            switch (classification.kind) {
            case Kind::ROOT_RENAMED:
                emit monitor.rootSearchPathChanged(path);
                break;
            case Kind::PACKAGE_CHANGED:
                if (!notes.packagesSeen.contains(classification.packagePath)) {
                    notes.packagesSeen.insert(classification.packagePath, event.id);
                    notes.packagesToCheck.append(classification.packagePath);
                }
                break;
            case Kind::PACKAGE_MOVED:
            case Kind::FOLDER_MOVED:
                if (monitor.historyAt(fileId, now).addEntry(path, event.id, fileId))
                    monitor.restartHistoryClock(fileId, now);
                logMove(monitor.m_moves, notes, event, path, fileId, now);
                break;
            case Kind::IGNORED:
                break;
            }
            const quint32 folderRemoved = EventFlag::ITEM_REMOVED | EventFlag::ITEM_IS_DIR;
            if ((event.flags & folderRemoved) == folderRemoved && !(event.flags & EventFlag::ITEM_RENAMED))
                monitor.m_moves.addRemoval(path, event.id, now);
            if ((event.flags & EventFlag::MUST_SCAN_SUB_DIRS) && !monitor.rescanIsCovered(event.id))
                notes.searchNeeded = true;
        }

        monitor.m_moves.expire(now, MoveLog::lifetimeNanoseconds);
        if (notes.idsWrapped) {
            monitor.m_applied.restart();
            monitor.m_lastHandledEventId = 0;
            std::scoped_lock eventIdLock(monitor.m_eventIdMutex);
            monitor.m_eventIdsRestarted = true;
        }
        if (!events.isEmpty())
            monitor.m_lastHandledEventId = std::max(monitor.m_lastHandledEventId, events.constLast().id);
        // Each step has its own guard, so one failure neither hides the others nor repeats itself
        // in every later batch.
        try {
            monitor.updateMovedOrRenamedPaths();
        } catch (...) {
            logCaughtException(lcMonitor(), "Could not resolve moved or renamed paths!");
        }
        for (const QString& packagePath : reaimedChecks(monitor.m_moves, notes)) {
            try {
                monitor.checkChanged(packagePath, true, monitor.m_lastHandledEventId);
            } catch (...) {
                logCaughtException(lcMonitor(), "Updating new/changed project failed.");
            }
        }
        if (notes.searchNeeded)
            monitor.searchForProjects(monitor.m_applied.hold(monitor.m_lastHandledEventId));
        monitor.endBatch();
        // Whatever the batch started holds it back from here on.
        if (!events.isEmpty() && events.constLast().id != 0)
            monitor.m_applied.handled(events.constLast().id);
    } catch (...) {
        logCaughtException(lcMonitor(), "Event callback failed!");
        // Not acted on: neither it nor a later batch counts as applied until a search has covered it.
        if (!events.isEmpty())
            monitor.m_applied.hold(events.constFirst().id)->drop();
        return;
    }
    monitor.claimApplied();
}

} // namespace Vorn
