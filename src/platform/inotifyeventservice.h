#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/threadaffinity.h"
#include "platform/yieldingmutex.h"
#include "platform/eventdelivery.h"
#include "platform/eventidallocator.h"
#include "platform/eventjournal.h"
#include "platform/fileeventservice.h"
#include "platform/filesystemkinds.h"
#include "platform/packagelook.h"
#include "platform/releasecounter.h"
#include "platform/seenrecordkeeper.h"
#include "platform/watchtree.h"

struct inotify_event;

namespace Vorn {

// The Linux file-event service over inotify. It watches every folder under the roots it was asked
// for (inside a package only what the package layout names; symbolic links never followed) and
// keeps those watches and a bounded journal of events for as long as it lives, across stream stops
// and starts. A reader thread of its own drains the inotify descriptor and sets the watches below
// each new root, so making a stream never waits for a large tree; each stream delivers on a thread
// of its own. A root that is missing or goes away is watched for from its nearest existing parent
// and followed again when it is back. Folders left unwatched because the user's watch budget is
// spent are searched on a timer and watched as soon as the budget allows. Paths are text: an item
// whose name is not valid UTF-8 is left out, with a warning.
//
// Options: NO_DEFER and WATCH_ROOT are honoured; IGNORE_SELF and MARK_SELF are accepted but cannot
// be honoured (inotify does not say who wrote), so a client sees its own writes; the others only
// name what this service always does.
//
// Its members are defined across inotify*.cpp, one concern to a file, each named at its top; the
// private declarations below are grouped the same way.
class InotifyEventService : public FileEventService, public std::enable_shared_from_this<InotifyEventService>
{
public:
    struct Settings
    {
        QString idFilePath;                    // empty: EventIdAllocator::defaultFilePath()
        std::size_t journalCapacity = 50000;   // events held for replay
        std::size_t streamQueueLimit = 100000; // undelivered events per stream before it is told to rescan
        int missingRootCheckMs = 2000;         // a mount makes no event: missing roots are also polled
        int unwatchedSearchMs = 60000;         // how often folders left unwatched are searched
        // The reader thread names the folders it sets up relative to a working folder of its own
        // (off: by their whole paths, as where the system refuses the thread one).
        bool ownWorkingFolder = true;
        // The record of the packages seen (see SeenRecordKeeper); empty: beside the id file.
        QString seenRecordPath;
        int seenRecordQuietMs = 30000;
        int seenRecordDelayMs = 2000;
        // Every file system is taken to keep coarse times, so no package can be vouched for.
        bool coarseTimesForTesting = false;
    };

    // A watched root folder, shared by every stream that names the same folder.
    struct Root
    {
        QString path; // with symlinks resolved, no trailing "/"
        int wd = -1;  // -1: missing or not watchable
        quint64 inode = 0;
        quint64 watchStartId = 0; // events after this id are journaled for it
        quint64 goneId = 0;       // id of the event that said it moved or vanished; 0 while in place
        bool settled = false;     // every folder below it is watched (or found unwatchable)
        bool returned = false;    // back after it was missing: searched once settled
        bool reportedGone = false;
    };

    // What a stream holds inside the service. The service's lock guards the plain fields.
    struct Subscription
    {
        std::shared_ptr<EventDelivery> delivery;
        std::vector<std::pair<QString, std::shared_ptr<Root>>> roots; // as given (no trailing "/")
        quint64 sinceWhen = EVENT_ID_SINCE_NOW;
        quint32 options = 0;
        bool started = false;
        bool everStarted = false;
        bool invalidated = false;
        quint64 resumeFrom = 0;
        // Roots whose rescan, asked for by the start, waits until their folders are watched, each
        // with the id the history was asked from.
        std::vector<std::pair<const Root*, quint64>> awaitingSettle;
    };

    static std::shared_ptr<InotifyEventService> create();
    static std::shared_ptr<InotifyEventService> create(Settings settings);
    ~InotifyEventService() override;

    std::shared_ptr<FileEventStream> createStream(const FileEventStream::Context& context,
                                                  FileEventStream::Callback callback,
                                                  const QStringList& paths, quint64 sinceWhen,
                                                  double latencySeconds, quint32 options) override;
    bool watchAhead(const QStringList& paths, int timeoutMs) override;
    quint64 currentEventId() const override;
    void noteApplied(quint64 eventId) override;
    bool waitForAllReleased(int timeoutMs) override;
    int unreleasedStreamCount() const override;
    void ignoreFilesNamed(const QString& prefix) override;
    void setPackageLayout(const PackageLayout& layout) override;
    void noteOwnWrite(const QString& path, const FileStamp& stamp) override;

    // False when inotify could not be opened; such a service makes no streams.
    bool isValid() const { return m_inotifyFd >= 0; }

    // InotifyEventStream's operations; any thread.
    bool startSubscription(const std::shared_ptr<Subscription>& subscription);
    void stopSubscription(const std::shared_ptr<Subscription>& subscription);
    void invalidateSubscription(const std::shared_ptr<Subscription>& subscription);
    void releaseSubscription(const std::shared_ptr<Subscription>& subscription);

private:
    // Tests and benchmarks reach the service's state and its test hooks through this class alone.
    friend class InotifyEventServiceTestAccess;

    using Clock = std::chrono::steady_clock;

    // The two halves of a rename are queued back to back; a "from" still alone after this was moved
    // out. While one waits, the reader polls this often.
    static constexpr auto MOVE_PAIRING_WAIT = std::chrono::milliseconds(5);
    static constexpr int MOVE_PAIRING_POLL_MS = 2;

    struct PendingMove
    {
        quint32 cookie = 0;
        QString path;
        bool isDir = false;
        std::optional<int> childWd;
        std::optional<quint64> inode;
        Clock::time_point seen;
    };

    struct Scan
    {
        int wd = -1;
        bool synthesize = false;
    };

    // What a folder is to the package layout; stored as the watch tree's role.
    enum Role
    {
        ORDINARY = 0,     // outside packages: watched with all its subfolders
        PACKAGE = 1,      // watched, with only the subfolders the layout names
        PACKAGE_PART = 2, // a folder inside a package the layout names: watched, nothing below
        SPREAD = 3,       // not watched itself; each of its subfolders is a package part
        UNWATCHED = 4,
    };

    // A folder whose watch failed for the watch limit.
    struct Unwatched
    {
        int parentWd = -1;
        QString name;
        QString path;
        int role = ORDINARY;
    };

    // A folder the watch limit left unwatched, to be looked at once before its roots settle (see
    // lookAtUnwatched()); `reportNew`: it arrived while watched, so the packages in it are new.
    struct FirstLook
    {
        QString path;
        bool reportNew = false;
        bool isPackage = false;     // `path` is a package folder's (not one in a package, nor above)
        bool folderWatched = false; // of a package: its own folder is watched
    };

    // A package in or below a folder left unwatched, as the searches of those folders keep it: its
    // name as the system is given it (in its parent folder), what the looks at it remember of the
    // folders they listed, its look at the last search (none until one found it there) and the
    // look that found it last.
    struct UnwatchedPackage
    {
        QByteArray systemName;
        PackageLooker::Remembered remembered;
        PackageLook look;
        quint64 foundBy = 0;
        // Its own folder is watched (a part of it is not): the watches give it to the record.
        bool folderWatched = false;
    };

    // A file the client wrote in a package left (partly) unwatched, as it reported it.
    struct OwnWrite
    {
        QString package;
        QString relative; // the file's path in the package
        FileStamp stamp;
    };

    // A stream's history answered from the record of the last run, once its root is watched.
    struct RecordReplay
    {
        std::weak_ptr<Subscription> subscription;
        QString given;
        std::shared_ptr<Root> root;
    };

    explicit InotifyEventService(Settings settings);

    // Life cycle and the reader loop (inotifyeventservice.cpp).
    void readerLoop();
    int msUntilNextTimer(Clock::time_point now) const;
    void applyTestRequests();
    void readLookouts();
    bool readAvailable();
    void wakeReader();
    // Any thread, m_mutex not held. Waits until `done` (called with m_mutex held) is true, at most
    // `timeoutMs` milliseconds: the state it reads changes on the reader, which wakes the waiters
    // at the end of each round. False on time-out.
    template <typename Done> bool waitForReader(int timeoutMs, Done&& done) const
    {
        std::unique_lock lock(m_mutex);
        return m_roundDone.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                    std::forward<Done>(done));
    }

    // Raw events into file events (inotifyeventtranslation.cpp).
    void processEvent(const inotify_event& event, const QString& name);
    void processUnmount(int wd);
    void processSelfEvent(int wd, quint32 mask);
    void processChildEvent(int wd, quint32 mask, quint32 cookie, const QString& name);
    void processMovedTo(int wd, quint32 mask, quint32 cookie, const QString& name);
    void flushPendingMoves(bool all);
    void handleOverflow();
    std::optional<quint64> knownInode(int wd) const;
    bool isIgnored(quint32 flags, const QString& path) const;
    static quint32 typeFlags(quint32 mask, const QString& path, std::optional<quint64>* inode);
    void reportUndecodable(const QString& folder, const char* raw);

    // Laying the watches and listing folders (inotifywatchsetup.cpp).
    bool isStillAtItsPath(int wd, const WatchTree::Node& node);
    void scanSome(int maxFolders);
    // `listedInode`: the folder's file identity as its parent's listing gave it.
    // `systemPath`: how the calling thread names the folder to the system (see reachFolder()); a top
    // node's `name` is its absolute path.
    std::optional<int> watchFolder(const QByteArray& systemPath, int parentWd, const QString& name,
                                   bool synthesize, int role, std::optional<quint64> listedInode = {});
    int childRole(int parentWd, const QString& name) const;
    void watchEntry(int parentWd, const QString& name, bool synthesize);
    void watchEntry(int parentWd, const QByteArray& systemPath, const QString& name, bool synthesize,
                    std::optional<quint64> listedInode = {});
    void noteIdentity(int parentWd, const QString& name, std::optional<quint64> inode);
    void watchSpread(int packageWd, const QByteArray& spreadSystemPath, const QString& spreadName,
                     bool synthesize, std::vector<QByteArray>* listed = nullptr,
                     SeenRecord::Listing* taken = nullptr, std::optional<FileStamp>* stamp = nullptr);
    void watchSpreadAtSetUp(int packageWd, const QByteArray& spreadSystemPath, const QString& spreadName,
                            const QByteArray& systemName, std::vector<QByteArray>* listed);
    void watchListedParts(int packageWd, const QByteArray& spreadSystemPath, const QString& spreadName,
                          const SeenRecord::Listing& listing, std::vector<QByteArray>* listed);
    bool looksWhileSettingUp() const;
    void lookWhileSettingUp(int packageWd, const QByteArray& systemPath, PackageLooker::Listed& listed);
    void forgetSpread(int packageWd, const QString& spreadName);
    void scanFolder(const Scan& scan);
    void scanFolderAtSetUp(int wd, const QByteArray& folder);
    void noteIfMoved(int wd, const QByteArray& systemPath, bool synthesize);
    QByteArray reachFolder(int wd);
    bool enterFolder(int wd);
    void leaveWorkingFolder();
    // Lists the folder `systemPath`, which is `wd`'s folder or its subfolder `subfolder`.
    // False when nothing was found at `systemPath` to list. `stamp`, when given, gets the folder's
    // stamp as it was listed; nothing when the listing failed.
    template <typename Visit>
    bool listFolder(const QByteArray& systemPath, int wd, const QString& subfolder, quint64 device,
                    Visit&& visit, std::optional<FileStamp>* stamp = nullptr);
    void forgetSubtree(int wd, bool removeWatches);
    void dropWatches(const std::vector<int>& removed);
    void listAgainBelow(int wd);

    // Folders the watch limit left unwatched (inotifyunwatched.cpp).
    void noteUnwatched(Unwatched unwatched, bool synthesize);
    std::vector<FirstLook> retryUnwatched();
    const std::vector<FirstLook>& unwatchedSearch();
    void lookAtUnwatched(const std::vector<FirstLook>& folders, bool periodic);
    // A package a look at the unwatched folders found, whose look differs from the last.
    struct UnwatchedChange
    {
        QString package;
        PackageLook look;
        bool report = false;
    };
    std::vector<UnwatchedChange> lookBelow(const std::vector<FirstLook>& folders,
                                           const FileEventService::PackageLayout& layout,
                                           const QStringList& readFiles, bool periodic);
    std::vector<QString> goneFromUnwatched(const std::vector<FirstLook>& folders,
                                           const QStringList& readFiles);
    void forgetUnwatchedNotFound();
    void takeOwnWrites();
    void reportWatchLimit();

    // Roots and their lookouts (inotifyroots.cpp); m_mutex held.
    std::vector<std::pair<QString, std::shared_ptr<Root>>> rootsFor(const QStringList& paths);
    std::shared_ptr<Root> rootFor(const QString& path);
    bool watchRoot(const std::shared_ptr<Root>& root);
    void markMissing(const std::shared_ptr<Root>& root);
    void checkMissingRoots();
    void updateLookouts();
    void settleRoots();
    void checkRoots();
    bool hasUnreachedBelow(const Root& root) const;
    bool awaitsFirstLookBelow(const Root& root) const;
    QStringList coveredRoots() const;
    std::vector<QString> packagesBelow(const QStringList& roots) const;
    std::vector<std::pair<int, QString>> watchedPackagesBelow(const QString& root) const;

    // History from the record of the last run, and keeping that record (inotifyrecordreplay.cpp).
    bool scheduleRecordReplay(const Subscription& subscription, const QString& given,
                              const std::shared_ptr<Root>& root, quint64 since);
    void runRecordReplays();
    void answerFromRecord(const RecordReplay& replay);
    void dropSetupLooks();
    void keepRecord(bool atExit);
    bool hasLookedAtEveryRoot() const;
    std::vector<PackageLook> lookAt(const std::vector<QString>& packages, const QStringList& readFiles);
    PackageLooker& looker(const QStringList& readFiles);

    // The journal and the hand-out to the streams (inotifysubscriptions.cpp); m_mutex held.
    void emitEvent(quint32 flags, const QString& path, std::optional<quint64> fileId);
    void emitRootGone(const std::shared_ptr<Root>& root);
    void emitSearchHit(const QString& path, quint32 flags);
    void fanOut(const EventJournal::Entry& entry);
    void flushOutbox();
    static void appendUnlessRepeatedRootMove(FileEventBatch& batch, FileEvent event, bool rootEvent);
    void enqueueRescan(Subscription& subscription, quint32 extraFlags);
    void replay(Subscription& subscription, quint64 since);
    static std::optional<FileEvent> mapEntry(const Subscription& subscription,
                                             const EventJournal::Entry& entry);

    const Settings m_settings;
    int m_inotifyFd = -1;
    int m_wakeFd = -1;
    int m_lookoutFd = -1; // watches the nearest existing parents of missing roots
    std::thread m_reader;
    ThreadAffinity m_readerThread{ThreadAffinity::Bind::LATER};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_overflowRequested{false};
    std::shared_ptr<ReleaseCounter> m_unreleased = std::make_shared<ReleaseCounter>();

    EventIdAllocator m_ids;
    // The reader thread's own, no lock: what it knows of the file systems it lists and looks at
    // (forgotten on an unmount), and its looks.
    FileSystemKinds m_kinds;
    std::optional<PackageLooker> m_looker;
    // Every package in or below a folder left unwatched that a look found, by its path (the reader
    // thread's own: the searches of those folders look each up once), and the number of the last
    // look (see lookAtUnwatched()).
    QHash<QString, UnwatchedPackage> m_unwatchedPackages;
    quint64 m_unwatchedLookNumber = 0;
    std::optional<Clock::time_point> m_recordRetryAt; // the reader thread's own

    mutable YieldingMutex m_mutex;                   // guards everything below
    mutable std::condition_variable_any m_roundDone; // see waitForReader()
    WatchTree m_tree;
    EventJournal m_journal;
    SeenRecordKeeper m_seen;
    bool m_recordBeingSaved = false; // the keeper took a record the reader is saving now
    std::vector<RecordReplay> m_recordReplays;
    std::vector<std::shared_ptr<Root>> m_roots;        // watched roots still in place
    std::vector<std::shared_ptr<Root>> m_missingRoots; // roots not there (or not watchable) now
    std::map<QString, int> m_lookouts;                 // parent folder -> its watch on m_lookoutFd
    std::optional<Clock::time_point> m_nextRootCheck;
    std::vector<Unwatched> m_unwatched;
    QSet<QString> m_unwatchedPaths;
    std::vector<FirstLook> m_unwatchedToLook; // noted since their first look
    // What a search of the unwatched folders looks at (see unwatchedSearch()), and whether
    // m_unwatched changed since it was worked out.
    std::vector<FirstLook> m_unwatchedSearch;
    bool m_unwatchedSearchChanged = false;
    // The packages of m_unwatchedPackages that have a look: a write of the client's there is
    // looked at by the reader (see noteOwnWrite()).
    QSet<QString> m_unwatchedLooked;
    // The client's own writes in those packages, for the reader to look at (see takeOwnWrites()).
    std::vector<OwnWrite> m_ownWrites;
    std::optional<Clock::time_point> m_nextUnwatchedSearch;
    // Looks taken as packages were set up at the start, by the package's watch, for the answer
    // from the record (see lookWhileSettingUp()); the first was taken after the event
    // m_setupLooksFrom. Once every root is settled they are kept a while for a stream made late. A
    // package with a part left unwatched has its look in m_unwatchedPackages instead, taken once
    // every folder is set up.
    std::unordered_map<int, PackageLook> m_setupLooks;
    quint64 m_setupLooksFrom = 0;
    std::optional<Clock::time_point> m_setupLooksUntil;
    PackageLayout m_layout;
    // The layout's folders as the system names them, in the layout's order.
    struct
    {
        QList<QByteArray> watched;
        QList<QByteArray> spread;
    } m_layoutSystemNames;
    std::vector<std::shared_ptr<Subscription>> m_subscriptions;
    // Events mapped for each started stream, handed over in one go per round of reading.
    std::vector<std::pair<std::shared_ptr<Subscription>, FileEventBatch>> m_outbox;
    std::deque<Scan> m_scans;
    std::vector<PendingMove> m_pendingMoves;
    QString m_ignoredFilePrefix;
    // Set through InotifyEventServiceTestAccess: a watch limit of its own (0: the system's), how
    // many more folders the reader may set up (negative: no limit), the kernel's queue left unread
    // while held (the reader says when it has seen the hold), and an unmount or a file system
    // keeping coarse times made up for the first root (cleared once the reader has acted).
    int m_watchLimitForTesting = 0;
    int m_unwatchedSearchesForTesting = 0; // searches of the unwatched folders done
    int m_scansAllowedForTesting = -1;
    std::atomic<bool> m_eventsHeldForTesting{false};
    std::atomic<bool> m_unmountRequestedForTesting{false};
    std::atomic<bool> m_coarseTimesPretendedForTesting{false};
    std::atomic<bool> m_eventsHeldSeenForTesting{false};
    // Folders whose set-up found them gone from their path (moved before their event was read),
    // with how they were to be listed: listed again when their move, or an ancestor's, is read.
    std::unordered_map<int, bool> m_unreached;
    bool m_watchLimitReported = false;
    QSet<QByteArray> m_undecodablePathsReported;
    // The reader thread's own: whether it has a working folder of its own, and the watched folder
    // that is it now (-1: none to rely on).
    bool m_hasWorkingFolder = false;
    int m_workingFolderWd = -1;
};

} // namespace Vorn
