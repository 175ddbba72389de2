#pragma once

#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/constants.h"

namespace Vorn {

class FileSystemKinds;

// Finds the project packages under a folder: every folder whose name ends in a package extension
// (case-sensitive), at any depth, in the listing's order. The folders are listed by FolderListing,
// whose rules hold for every walk: links are not followed, hidden entries are skipped, a name that
// does not decode exactly is left out with a warning. A package is not entered: its contents are
// the project's own files, never another package, and a library's packages hold most of its
// folders. Any thread.
class PackageWalk
{
public:
    // A package as its folder's listing gave it.
    struct Found
    {
        // The folder's path joined to the name by "/".
        QString path;
        // The listed entry's identity, on the folder's device: a package is never a mount point, so
        // no file-status call per package. Not known where the listing cannot tell (a file system
        // that gives no entry types, or whose listing numbers entries otherwise than their status
        // does).
        bool identityKnown = false;
        quint64 device = 0;
        quint64 inode = 0;
        // The open folder that holds the package and its name there, for a look that walks no path;
        // valid while the package is visited.
        int folder = -1;
        QByteArray name;
    };

    // `suffixes`: the endings that make a folder a package.
    explicit PackageWalk(QStringList suffixes = projectFileExtensions);

    // `kinds`, when given, saves a read per folder on file systems whose listing fills each read.
    void useFileSystemKinds(FileSystemKinds* kinds) { m_kinds = kinds; }

    // Calls `visit` with each package until it returns false. Returns false when `visit` ended the
    // walk. `beforeListing`, when given, is called before each folder is listed, so what it reads is
    // never newer than the listing.
    bool forEach(const QString& root, const std::function<bool(const Found&)>& visit,
                 const std::function<void()>& beforeListing = {}) const;

    // The same with the program's own package extensions, each package by its path.
    static bool forEachPackage(const QString& root, const std::function<bool(const QString&)>& visit);
    static bool forEachListedPackage(const QString& root, const std::function<bool(const Found&)>& visit,
                                     const std::function<void()>& beforeListing = {});

private:
    bool isPackageName(const QString& name) const;

    QStringList m_suffixes;
    FileSystemKinds* m_kinds = nullptr;
};

} // namespace Vorn
