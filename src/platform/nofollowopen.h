#pragma once

#include <QByteArray>

namespace Vorn {

// Opens files and folders without following a symbolic link on the way, so that a link swapped in
// after a check cannot redirect a read or a write elsewhere: openat2 with RESOLVE_NO_SYMLINKS (and
// RESOLVE_BENEATH below a folder) where the kernel has it, else openat with O_NOFOLLOW one
// component at a time. Every descriptor is opened close-on-exec and owned by the caller; -1 with
// errno set on failure, ELOOP (or EXDEV, see isLinkError) when a link is on the way. Any thread.
class NoFollowOpen
{
public:
    // The folder at `path`, no link anywhere on its way; -1 also when the kernel has no openat2 or
    // the path steps back up: the caller then takes the folder's way in steps.
    static int wholeFolder(const QByteArray& path);
    // The folder at `path` itself not a link (the way to it may hold links).
    static int folder(const QByteArray& path);
    // The folder `name` of `parent`, not a link.
    static int childFolder(int parent, const QByteArray& name);
    // Makes the folder `name` of `parent`; true when made or already there.
    static bool makeFolder(int parent, const QByteArray& name);
    // `relative` beneath `parent`, with `flags` (O_RDONLY, O_DIRECTORY, ...): no link followed and
    // no way out of `parent`.
    static int beneath(int parent, const QByteArray& relative, int flags);
    // The file `name` of `parent` for reading, not a link, without blocking on a pipe.
    static int fileForReading(int parent, const QByteArray& name);
    // A new file `name` of `parent` for writing; fails when the name is taken, by a link too.
    static int newFile(int parent, const QByteArray& name);
    // A file at an ordinary path outside any package, for reading; links on its way are followed.
    static int plainFile(const QByteArray& path);
    // True when the open `descriptor` is a regular file (no folder, pipe or device).
    static bool isRegularFile(int descriptor);

    // True for the error numbers with which a link on the way refuses an open.
    static bool isLinkError(int error);
    // Tests: false takes the way of kernels without openat2, one component at a time.
    static void useOpenat2ForTesting(bool use);
};

} // namespace Vorn
