#pragma once

#include <optional>

#include <QByteArray>

namespace Vorn {

// The entries of an open folder, named relative to its descriptor, so that a folder renamed or a
// link swapped in on the way meanwhile changes nothing: their kind and size, renames and removals.
// Failures leave errno set. Any thread.
class FolderEntries
{
public:
    // Size of the regular file `name` of `folder`; nothing when it is absent. -1 when it is a link,
    // a folder or anything else that is no regular file.
    static std::optional<qint64> fileSize(int folder, const QByteArray& name);
    // True when `name` of `folder` is a symbolic link itself.
    static bool isLink(int folder, const QByteArray& name);

    // Renames `from` over `to` within `folder`.
    static bool rename(int folder, const QByteArray& from, const QByteArray& to);

    enum class Placed
    {
        YES,
        // Something, a link too, already has the name; nothing changed.
        NAME_TAKEN,
        // The file system or the kernel cannot rename without replacing; nothing changed.
        UNSUPPORTED,
        FAILED,
    };
    // Renames `from` to `to` within `folder` only while nothing has the name `to`, in one call.
    static Placed renameNoReplace(int folder, const QByteArray& from, const QByteArray& to);
    // Tests: false takes the way of file systems that cannot rename without replacing.
    static void useNoReplaceRenameForTesting(bool use);

    // Removes the file `name` of `folder`.
    static bool remove(int folder, const QByteArray& name);
};

} // namespace Vorn
