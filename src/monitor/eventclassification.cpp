/*
 * Turns one file event into the action the monitor should take and the rule that chose it. An
 * event on a root search folder itself is decided first. Next, any event inside a package is
 * sorted by its flags. Last, a folder rename that carries a file ID becomes a folder move, and
 * everything else is ignored.
 */
#include "monitor/eventclassification.h"

#include "platform/fileeventflags.h"
#include "projects/orvelleplist.h"
#include "projects/projectdetails.h"

namespace Vorn {

namespace {

bool isRootSearchPath(const QString& path, const QStringList& rootSearchPaths)
{
    for (const QString& root : rootSearchPaths) {
        // Roots end with '/' and event paths do not, so only the root itself matches. For example,
        // /home/u/Music matches the root /home/u/Music/, while /home/u/Music/A does not.
        if (root.size() == path.size() + 1 && root.startsWith(path) && root.endsWith(QLatin1Char('/')))
            return true;
    }
    return false;
}

EventClassification packageEvent(const QString& path, quint32 flags, QString packagePath)
{
    using Kind = EventClassification::Kind;
    using Rule = EventClassification::Rule;
    EventClassification result;
    result.packagePath = std::move(packagePath);
    // Checked before the flags, so any event on a marker file stays IGNORED with its own rule,
    // even a rename.
    if (path.contains(markerFileName()))
        result.rule = Rule::MARKER_FILE;
    else if ((flags & EventFlag::ITEM_RENAMED) && path == result.packagePath)
        result = {Kind::PACKAGE_MOVED, Rule::PACKAGE_RENAMED, result.packagePath};
    else if (flags & EventFlag::ITEM_RENAMED)
        result = {Kind::PACKAGE_CHANGED, Rule::FILE_IN_PACKAGE_RENAMED, result.packagePath};
    else if (flags & EventFlag::ITEM_CREATED)
        result = {Kind::PACKAGE_CHANGED, Rule::CREATED_IN_PACKAGE, result.packagePath};
    else if (flags == EventFlag::NONE || (flags & EventFlag::ITEM_MODIFIED))
        result = {Kind::PACKAGE_CHANGED, Rule::CHANGED_IN_PACKAGE, result.packagePath};
    else if (flags & EventFlag::ITEM_REMOVED)
        result = {Kind::PACKAGE_CHANGED, Rule::REMOVED_IN_PACKAGE, result.packagePath};
    else
        result.rule = Rule::OTHER_IN_PACKAGE;
    return result;
}

} // namespace

EventClassification EventClassification::classify(const QString& path, quint32 flags, qint64 fileId,
                                                  const QStringList& rootSearchPaths)
{
    if (isRootSearchPath(path, rootSearchPaths)) {
        const bool renamed = flags & EventFlag::ITEM_RENAMED;
        // Any event on a root other than a rename is ignored, with no package path.
        return {renamed ? Kind::ROOT_RENAMED : Kind::IGNORED, Rule::ROOT, {}};
    }
    QString packagePath = packagePathOf(path);
    if (!packagePath.isEmpty())
        return packageEvent(path, flags, std::move(packagePath));
    const quint32 folderRenamed = EventFlag::ITEM_IS_DIR | EventFlag::ITEM_RENAMED;
    // Without a file ID a rename cannot be tied into a history, so it falls through to IGNORED
    // with the rule OUTSIDE.
    if (fileId != 0 && (flags & folderRenamed) == folderRenamed)
        return {Kind::FOLDER_MOVED, Rule::FOLDER_RENAMED, {}};
    return {};
}

QString EventClassification::packagePathOf(const QString& path)
{
    return Vorn::packagePathOf(path);
}

} // namespace Vorn
