// Linked into every program of the thread sanitizer's build, and only there. Nothing here is
// instrumented: it runs at every entry to and exit from a function of ours.

#include "returnwatch.h"

namespace {

// Per thread, without a constructor (read at every function entry).
__thread ReturnWatch* innermost;
// A watch's own call: the functions of ours it might reach are not counted.
__thread bool inReturned;

} // namespace

__attribute__((no_sanitize_thread)) void ReturnWatch::open(ReturnWatch& watch)
{
    watch.framesOfOurs = 0;
    watch.outer = innermost;
    innermost = &watch;
}

__attribute__((no_sanitize_thread)) void ReturnWatch::close(ReturnWatch& watch)
{
    if (innermost == &watch)
        innermost = watch.outer;
}

__attribute__((no_sanitize_thread)) void ReturnWatch::frameEntered()
{
    if (innermost && !inReturned)
        ++innermost->framesOfOurs;
}

__attribute__((no_sanitize_thread)) void ReturnWatch::frameLeft()
{
    ReturnWatch* const watch = innermost;
    if (!watch || inReturned || --watch->framesOfOurs != 0)
        return;
    inReturned = true;
    watch->returned(*watch);
    inReturned = false;
}
