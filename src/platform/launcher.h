#pragma once

#include <functional>

#include <QString>

namespace Vorn {

// Hands a path to the desktop: opens it with the program the desktop associates with it, or shows
// it in the file manager. Every path travels as one argument of its own; no shell is involved.
//
// Both operations return at once; the helper programs run on their own and the GUI thread never
// waits for them. `done` runs later from the caller's event loop (never inside the call) with the
// outcome:
// - TAKEN: the desktop has the item (status 0);
// - NO_HANDLER: nothing on this system opens such an item (no opener installed, or each one said
//   it has no application for it);
// - REFUSED: a helper failed otherwise: `status` is its wait status (256 times its exit code), or
//   -1 when it did not end normally.
// GUI thread.
class Launcher
{
public:
    enum class Outcome
    {
        TAKEN,
        NO_HANDLER,
        REFUSED
    };

    struct Result
    {
        Outcome outcome = Outcome::TAKEN;
        int status = 0;
    };

    using Done = std::function<void(const Result&)>;

    virtual ~Launcher();

    virtual void open(const QString& path, Done done) = 0;
    // Shows the item selected in its folder.
    virtual void reveal(const QString& path, Done done) = 0;
};

} // namespace Vorn
