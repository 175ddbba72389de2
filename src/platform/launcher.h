#pragma once

#include <QString>

namespace Vorn {

// Hands a path to the desktop: opens it with the program the desktop associates with it, or shows
// it in the file manager. Every path travels as one argument of its own; no shell is involved.
//
// Both operations return the status of the launch: 0 once the desktop has taken the item, the wait
// status of the helper program that refused it (256 times its exit code), or -1 when no helper
// could be started or one did not end normally. GUI thread; each call returns within a bound.
class Launcher
{
public:
    virtual ~Launcher();

    virtual int open(const QString& path) = 0;
    // Shows the item selected in its folder.
    virtual int reveal(const QString& path) = 0;
};

} // namespace Vorn
