#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Vorn {

// What one file-system event means to the monitor. The rules are tried in order; the first that
// applies wins.
struct EventClassification
{
    enum class Kind
    {
        IGNORED,         // nothing to do
        ROOT_RENAMED,    // a root search folder itself was renamed or moved
        PACKAGE_CHANGED, // something inside a package changed: check `packagePath`
        PACKAGE_MOVED,   // the package itself was renamed or moved: extend its rename history
        FOLDER_MOVED,    // a folder outside any package was renamed or moved: extend its history
    };

    // Which branch decided, for the log line that goes with it.
    enum class Rule
    {
        ROOT,
        MARKER_FILE,
        PACKAGE_RENAMED,
        FILE_IN_PACKAGE_RENAMED,
        CREATED_IN_PACKAGE,
        CHANGED_IN_PACKAGE,
        REMOVED_IN_PACKAGE,
        OTHER_IN_PACKAGE,
        FOLDER_RENAMED,
        OUTSIDE,
    };

    Kind kind = Kind::IGNORED;
    Rule rule = Rule::OUTSIDE;
    // The package folder (the path up to and including the package's name) for events inside one.
    QString packagePath;

    // `path` without a trailing "/"; `rootSearchPaths` each ending with "/". Comparisons are
    // case-sensitive, as Linux file names are.
    static EventClassification classify(const QString& path, quint32 flags, qint64 fileId,
                                        const QStringList& rootSearchPaths);

    // The package folder that holds `path`, or an empty text when no component of the path is a
    // package (a component ending with a project extension).
    static QString packagePathOf(const QString& path);
};

} // namespace Vorn
