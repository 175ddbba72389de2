#pragma once

// Thread sanitizer's build only: Qt's own work under a call of ours into Qt (posting an event,
// emitting a signal). Meanwhile the sanitizer records nothing of what Qt's code reads, writes,
// allocates or frees through the functions it intercepts (memmove, malloc...): Qt does that under
// locks of its own, out of the sanitizer's sight (its list of posted events, the events and their
// arguments). As soon as Qt calls a function of ours (a slot, an argument's copy, a hook), that
// function is recorded as usual, until it returns to Qt.
class QtRegion
{
public:
    QtRegion();
    ~QtRegion();

    QtRegion(const QtRegion&) = delete;
    QtRegion& operator=(const QtRegion&) = delete;

private:
    const bool outerInQt;
    const int outerFramesOfOurs;
};
