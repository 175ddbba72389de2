#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "platform/filedescriptor.h"
#include "platform/folderentries.h"

namespace Vorn {

// A folder inside a package, opened from the package folder without following symbolic links
// (NoFollowOpen). Files are read, staged and replaced relative to it (FolderEntries), so a link
// swapped in after a check cannot redirect a read or a write elsewhere. Any thread; one owner; the
// descriptor is closed with the object.
class PackageFolder
{
public:
    // Opens `relative` (such as "Resources" or "Alternatives/000"; empty for the package folder
    // itself) below `packagePath`. With `create`, a missing last component is made first.
    PackageFolder(const QString& packagePath, const QString& relative, bool create = false);
    ~PackageFolder();
    PackageFolder(const PackageFolder&) = delete;
    PackageFolder& operator=(const PackageFolder&) = delete;

    bool isOpen() const { return m_descriptor.isValid(); }
    int descriptor() const { return m_descriptor.get(); }
    // Why the folder or the last operation failed.
    QString errorString() const { return m_error; }
    // The error number of a folder that could not be opened: ELOOP for a link on the way (the
    // package folder itself included), else what the open gave; 0 when open.
    int openError() const { return m_openError; }
    // The folder's own path, and the path of `name` in it.
    QString path() const { return m_path; }
    QString filePath(const QString& name) const;

    // Opens `relative` (such as "Resources/ProjectInformation.plist") beneath this folder for
    // reading, without following a link on the way and without blocking on a pipe. Invalid on
    // failure, with errno set: NoFollowOpen::isLinkError tells a link on the way.
    FileDescriptor openBeneath(const QString& relative) const;

    // Size of the regular file `name`; nothing when it is absent. -1 when it is a link, a folder or
    // anything else that is no regular file.
    std::optional<qint64> fileSize(const QString& name) const;
    // True when `name` is a symbolic link itself.
    bool isLink(const QString& name) const;

    // Whether staged files are flushed to disk before they are handed out (default: yes).
    void setFlushToDisk(bool flush) { m_flushToDisk = flush; }

    // Writes `bytes`, or copies the regular file `name` of `source`, into a new file of this folder
    // named after `target` ("<target>.<random>", so that whatever skips the target by name skips it
    // too). Returns the new file's name, or an empty text on failure.
    QString stage(const QString& target, const QByteArray& bytes);
    QString stageCopy(const QString& target, const PackageFolder& source, const QString& name);
    // The same for a file outside the package, such as a copy kept by a repair.
    QString stageOutsideCopy(const QString& target, const QString& path);

    // Copies the regular file `name` to `target`, an ordinary path outside the package.
    bool copyOut(const QString& name, const QString& target);

    // Renames `from` over `to` within this folder (renameat); removes `name` (unlinkat).
    bool replace(const QString& from, const QString& to);
    bool remove(const QString& name);

    // Renames `from` to `to` within this folder only while nothing has the name `to`, in one call.
    using Placed = FolderEntries::Placed;
    Placed placeNew(const QString& from, const QString& to);

private:
    // Opens `name` of this folder for reading; invalid after setting the error when it is no
    // regular file.
    FileDescriptor openRegularFile(const QString& name) const;
    QString writeStaged(const QString& target, const FileDescriptor& input, const QByteArray* bytes);
    bool fail(const QString& action, const QString& name, int error) const;

    QString m_path;
    FileDescriptor m_descriptor;
    int m_openError = 0;
    bool m_flushToDisk = true;
    mutable QString m_error;
};

} // namespace Vorn
