#pragma once

// Thread sanitizer's build only: on the thread that opens it, calls `returned` each time a function
// of ours that Qt called (with no other function of ours below it under the watch) returns to Qt,
// until the watch is closed. Watches nest: only the innermost one counts, and the outer one counts
// again once it is closed. Counted from the sanitizer's function entries and exits (qtregion.cpp),
// so a function of ours that the compiler left uninstrumented is not seen. A plain structure, so
// that a thread can keep watches in storage of its own without a constructor.
struct ReturnWatch
{
    // Runs uninstrumented, with counting stopped; may close the watch.
    void (*returned)(ReturnWatch& watch);
    int framesOfOurs;
    ReturnWatch* outer;

    // Makes `watch` the innermost one of this thread, with nothing of ours counted yet.
    static void open(ReturnWatch& watch);
    // `watch` must be the innermost one of this thread.
    static void close(ReturnWatch& watch);

    // From the sanitizer's entry to and exit from a function of ours.
    static void frameEntered();
    static void frameLeft();
};
