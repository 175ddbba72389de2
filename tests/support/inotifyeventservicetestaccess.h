#pragma once

#include "platform/inotifyeventservice.h"

namespace Vorn {

// What tests and benchmarks may see and steer of an InotifyEventService beyond what its clients
// can: its watches, its settling, and hooks that make the kernel's failures and the reader's
// timing happen on cue. Any thread.
class InotifyEventServiceTestAccess
{
public:
    explicit InotifyEventServiceTestAccess(InotifyEventService& service);

    int watchCount() const;
    // Folders the watch limit left unwatched.
    int unwatchedFolderCount() const;
    QStringList unwatchedFolders() const;
    // Searches of those folders done so far (on the timer).
    int unwatchedSearchCount() const;
    // Waits until every root present is settled: all its folders are watched or known to be
    // unwatchable. False on time-out.
    bool waitUntilSettled(int timeoutMs) const;
    // Waits until the record of the packages seen holds all there is to write. False on time-out.
    bool waitUntilRecordWritten(int timeoutMs) const;

    // The reader thread handles a simulated kernel queue overflow as a real one.
    void simulateQueueOverflow();
    // Every further watch fails as at the kernel's limit (0: no limit of its own); raising it lets
    // the next search of the unwatched folders watch them.
    void setWatchLimit(int maxWatches);
    // The reader sets up at most `folders` more folders, then leaves the rest waiting while it goes
    // on reading events (negative: no limit), so a test can change the disk in the midst.
    void allowScans(int folders);
    // How many of the folders allowScans() allowed are still to be set up.
    int scansAllowed() const;
    // While held, the reader leaves the kernel's queue unread (the set-up goes on), so a test can
    // have the set-up meet a change whose event it has not read yet. The hold begins once
    // eventsHeld() says so.
    void holdEvents(bool hold);
    bool eventsHeld() const;

    // The reader takes the file system of the first root to keep coarse times, as if it had asked
    // (until an unmount makes it ask again), so the looks there cannot vouch for a package. Returns
    // once it has, false on time-out.
    bool pretendCoarseTimes(int timeoutMs);
    // The reader handles an unmount of the first root's file system as a real one. Returns once it
    // has, false on time-out.
    bool simulateUnmount(int timeoutMs);

    // Ends every watch and forgets every root, so another process may take the watch budget. The
    // service watches nothing more after it.
    void dropAllWatches();

private:
    InotifyEventService& m_service;
};

} // namespace Vorn
