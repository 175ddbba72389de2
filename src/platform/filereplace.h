#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace Vorn {

// Puts new content in a file's place whole, or leaves the file as it was. The content goes to a new
// file beside it, which is written, synced to the disk and closed, each step checked, and only then
// renamed over the file: a disk that fills up midway, a sync or a close that fails (as on a network
// file system) ends the write with an error and the file untouched; the staged file is removed.
// Links are followed to the file, as a save of any editor does. Any thread.
class FileReplace
{
public:
    enum class Step
    {
        CREATE,
        WRITE,
        SYNC,
        CLOSE,
        RENAME,
    };

    // True once `path` holds `content`. Otherwise false, with `error` (when given) saying which
    // step failed and why; the caller says what the file was for.
    static bool replace(const QString& path, const QByteArray& content, QString* error = nullptr);

    // Tests: every later replace fails at `step` as the system would, until cleared with nothing.
    static void failStepForTesting(std::optional<Step> step);
};

} // namespace Vorn
