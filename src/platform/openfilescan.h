#pragma once

#include <QString>
#include <QStringList>

namespace Vorn {

// What this process holds open, read from /proc/self/fd. A database whose files move while a
// connection holds them goes on reading and writing the moved or deleted files; the backup asks
// this first and refuses to move them.
class OpenFileScan
{
public:
    // Those of `paths` that some descriptor of this process has open (the same file, whatever
    // name it was opened under). Paths that do not exist are never open.
    static QStringList openAmong(const QStringList& paths);
};

} // namespace Vorn
