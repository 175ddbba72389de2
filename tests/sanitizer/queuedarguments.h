#pragma once

class QEvent;

// Thread sanitizer's build only: the copies of a queued signal's or call's arguments that Qt makes
// into the event it posts, and drops on the receiving thread once the call is done. Qt's reference
// counts order the drop of a copy of implicitly shared data (a string, a byte array, a list of
// them) before the last drop of that data, wherever the last is made; Qt drops its copy out of the
// sanitizer's sight. The receiving thread releases on each such count whenever a function of ours
// returns to Qt during the delivery, until Qt begins to destroy the copies: never after Qt's own
// drop. The thread that drops the data last, in our code, acquires on the count as it does.
namespace QueuedArguments {

// Receiving thread, as Qt delivers `event`. Not instrumented.
void watchDelivery(QEvent* event);
// Any thread, before `block` is freed. Not instrumented.
void noteFreed(const void* block);

} // namespace QueuedArguments
