#pragma once

#include <functional>

#include <QString>

#include "projects/systemuniquefileid.h"

namespace Vorn {

// Finds the project packages under a folder: every folder whose name ends in a package extension
// (case-sensitive), at any depth. Links are not followed and hidden entries are skipped. A package
// is not entered: its contents are the project's own files, never another package, and a library's
// packages hold most of its folders.
class PackageWalk
{
public:
    // A package as its folder's listing gave it.
    struct Found
    {
        // The folder's path joined to the name by "/".
        QString path;
        // The listed entry's inode on the folder's device: a package is never a mount point, so no
        // file-status call per package. Invalid where the listing cannot tell (a file system that
        // gives no entry types, or whose listing numbers entries otherwise than their status does).
        SystemUniqueFileID identity;
    };

    // Calls `visit` with each package's path until it returns false. Returns false when `visit`
    // ended the walk. Any thread.
    static bool forEachPackage(const QString& root, const std::function<bool(const QString&)>& visit);
    // The same with what the listing tells of each package. `beforeListing`, when given, is called
    // before each folder is listed, so what it reads is never newer than the listing.
    static bool forEachListedPackage(const QString& root, const std::function<bool(const Found&)>& visit,
                                     const std::function<void()>& beforeListing = {});
};

} // namespace Vorn
