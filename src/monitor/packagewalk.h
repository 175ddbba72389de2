#pragma once

#include <functional>

#include <QString>

namespace Vorn {

// Finds the project packages under a folder: every folder whose name ends in a package extension
// (case-sensitive), at any depth. Links are not followed and hidden entries are skipped. A package
// is not entered: its contents are the project's own files, never another package, and a library's
// packages hold most of its folders.
class PackageWalk
{
public:
    // Calls `visit` with each package's path, the folder's path joined to the names by "/", until
    // it returns false. Returns false when `visit` ended the walk. Any thread.
    static bool forEachPackage(const QString& root, const std::function<bool(const QString&)>& visit);
};

} // namespace Vorn
