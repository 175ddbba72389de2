#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QtGlobal>

namespace Vorn {

// How far the catalogue has taken in the events the stream delivered: the id of the last batch
// whose work is all done and whose writes have committed. That id, not the last one received, is
// what the monitor stores as "lastEventId" and tells its file-event service, so a start finds
// whatever came after it.
//
// The work a batch starts (a package check, a re-check, a search it asks for, a place it leaves
// unresolved) holds the batch back while it lives. Work that is dropped unfinished, and any write
// batch that fails to commit, hold everything not yet applied back until a search that read every
// package afterwards has completed. An id is claimed in two steps: candidate() names what may be
// applied now, and confirm() takes it once the writes made before it are known to have committed.
//
// Any thread; its lock is taken after any of the monitor's, and it takes none of theirs.
class AppliedEvents
{
private:
    struct State;

public:
    // While it lives, no batch from its id on counts as applied. One owner at a time.
    class Hold
    {
    public:
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        quint64 eventId() const { return m_eventId; }
        // The work gave up unfinished (the queue dropped it): what it held back stays held back.
        void drop();

    private:
        friend class AppliedEvents;
        Hold(std::shared_ptr<State> state, quint64 eventId);
        void release(bool dropped);

        std::shared_ptr<State> m_state;
        const quint64 m_eventId;
        bool m_released = false;
    };

    // `commitFailures`: how many write batches failed to commit so far (the task queue's count).
    explicit AppliedEvents(std::function<quint64()> commitFailures);
    ~AppliedEvents();
    AppliedEvents(const AppliedEvents&) = delete;
    AppliedEvents& operator=(const AppliedEvents&) = delete;

    // Work that acts on events up to `eventId` (the batch it came with, or the last one handled
    // when it began).
    std::shared_ptr<Hold> hold(quint64 eventId);
    // The batch that ends with `eventId` has been acted on: what it started holds it back.
    void handled(quint64 eventId);
    // The oldest event after which a place left unresolved was seen; nothing when none is left.
    void setUnresolvedFrom(std::optional<quint64> eventId);
    // A search that read every package after the event `eventId` completed, with no commit failing
    // since it began: the catalogue holds everything up to that event, what was dropped or failed
    // before it included.
    void coverThrough(quint64 eventId);
    // The ids started again from lower values: all that was known goes.
    void restart();

    // What may be claimed as applied now: the last batch handled before all that is held back.
    quint64 candidate() const;
    // Takes `candidate` as applied once the writes made before it was named have committed
    // (`committed`: the commit that followed it succeeded, and none failed since the last claim).
    // True when the applied id moved on.
    bool confirm(quint64 candidate, bool committed);
    // The last id taken as applied; 0 before any.
    quint64 appliedThrough() const;

    // Called, on the releasing thread and with no lock of this class held, whenever a hold goes:
    // something may be claimed again. Cleared with nothing; once that returns, no listener runs.
    void setListener(std::function<void()> listener);

private:
    std::shared_ptr<State> m_state;
};

} // namespace Vorn
