#pragma once

#include <QString>

namespace Vorn {

// True when `path`, with every symbolic link on the way resolved, lands outside the package folder
// `packagePath`. A dangling link counts as outside, since writing to it would create its target;
// a path whose folder does not exist leads nowhere and counts as inside. Any thread.
bool leadsOutsidePackage(const QString& packagePath, const QString& path);

// True when `path` itself is a symbolic link (it is not followed). A link is never a project
// package: it is not checked, not written through and never the new place of a moved record, as the
// search never follows one either. Any thread.
bool isSymbolicLink(const QString& path);

// True when a folder or file on the way from the package `packagePath` down to `path` (the path
// itself included) is a symbolic link. Links inside a package are not read through, as links to
// packages are not: what they lead to is not the package's own. Any thread.
bool passesThroughLink(const QString& packagePath, const QString& path);

} // namespace Vorn
