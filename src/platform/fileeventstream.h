#pragma once

#include <functional>

#include <QtGlobal>

#include "platform/fileevent.h"

namespace Vorn {

// A subscription to a FileEventService over a set of root folders, made by
// FileEventService::createStream. Life: created (stopped) → start() → stop() → start() ... →
// invalidate() → release(). Every operation may be called from any thread.
class FileEventStream
{
public:
    // The client's reference count on its own data: retain runs once when the stream is created,
    // release once after the stream is released AND its delivery thread has ended (no callback is
    // running or will run). Either may run on any thread.
    struct Context
    {
        std::function<void()> retain;
        std::function<void()> release;
    };

    // Receives one batch at a time, in id order, on the stream's own delivery thread (never the GUI
    // thread); the callbacks of one stream never overlap. An exception thrown by it is logged and
    // swallowed.
    using Callback = std::function<void(const FileEventBatch& batch)>;

    virtual ~FileEventStream();

    // Starts delivering: first what the "since" id of creation asks for (a replay, or one
    // MUST_SCAN_SUB_DIRS event per root the service cannot replay), then live events. After a
    // stop() it goes on from the last event it delivered. False when invalidated or released.
    virtual bool start() = 0;
    // Stops delivering and drops what is not yet delivered. Returns at once: it never waits for a
    // callback in flight, which may still finish after stop() has returned.
    virtual void stop() = 0;
    // Stops for good; start() fails afterwards.
    virtual void invalidate() = 0;
    // The client is done with the stream; implies invalidate(). The context's release follows when
    // the delivery thread has ended. The handle must not be used after this.
    virtual void release() = 0;

    // Id of the last event handed to the callback; 0 before the first.
    virtual quint64 latestEventId() const = 0;
    // Events handed to the stream wait for the callback (gathered for the latency).
    virtual bool hasPendingEvents() const = 0;
    virtual bool isStarted() const = 0;

protected:
    FileEventStream() = default;
    FileEventStream(const FileEventStream&) = delete;
    FileEventStream& operator=(const FileEventStream&) = delete;
};

} // namespace Vorn
