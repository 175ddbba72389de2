#pragma once

// Thread sanitizer's build only: a call of ours into Qt that may post an event (emitting a signal,
// a queued call, a deferred deletion, a future's report). The blocks Qt allocates meanwhile are
// candidates; the events among them are released on when Qt wakes the receiving thread's loop, or
// at the latest when the outermost such call returns. Posting thread.
class PostingCall
{
public:
    PostingCall();
    ~PostingCall();

    PostingCall(const PostingCall&) = delete;
    PostingCall& operator=(const PostingCall&) = delete;
};
