#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "platform/filestamp.h"
#include "platform/packagelook.h"
#include "platform/seenrecord.h"

namespace Vorn {

// Keeps the record of the packages seen up to date as a file-event service runs, and writes it in
// batches: once the service has handed out no event id for a quiet while and nothing has changed in
// a package for a short delay. A client that reports what it has acted on (noteApplied) also holds
// the record back until it has acted on every id handed out: the record then never vouches for a
// change its client has not stored. A write looks again only at the packages something happened
// in, or that are new to it. Not thread-safe: the service guards it with its lock; the looks
// themselves are taken without it.
class SeenRecordKeeper
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings
    {
        QString filePath;
        int quietMs = 30000; // no event id handed out for this long before a write
        int delayMs = 2000;  // nothing touched in a package for this long before a write
        int mostPackages = 1'000'000;
    };

    explicit SeenRecordKeeper(Settings settings);

    // The record the previous run left, as loaded at construction.
    const std::optional<SeenRecord>& recordAtStart() const { return m_atStart; }
    const QString& filePath() const { return m_settings.filePath; }

    // What the client reads in a package; an empty list keeps no record.
    void setLayout(const QString& suffix, const QStringList& readFiles);
    bool isEnabled() const { return !m_readFiles.isEmpty(); }
    quint64 layoutKey() const { return m_layoutKey; }
    const QStringList& readFiles() const { return m_readFiles; }

    // Whether a stream over `root` started `since` an id of an earlier run (below `sessionStart`)
    // may be answered from the record that run left.
    bool canReplay(const QString& root, quint64 since, quint64 sessionStart) const;

    // The latest event id handed out, noted on every round of the service.
    void noteEventId(quint64 current, Clock::time_point now);
    // The client has acted on every event up to `eventId`; from the first call on, a record covers
    // no more than that.
    void noteApplied(quint64 eventId);
    // Something changed in the package (or to it).
    void touch(const QString& packagePath, Clock::time_point now);
    // Events were lost: every package is looked at again.
    void touchAll(Clock::time_point now);
    // A look a replay took; the package is not looked at again for the next write unless touched.
    // One that differs from the look held is written at the next write.
    void adopt(const QString& packagePath, const PackageLook& look);

    // The last listing known of the folder `inPackage` of the package `package`: one this run took,
    // or one the record at start holds; null when none is.
    const SeenRecord::Listing* listing(const SeenRecord::PackageIdentity& package,
                                       const QByteArray& inPackage) const;
    // A listing this run took, kept for the records it writes.
    void noteListing(const SeenRecord::PackageIdentity& package, SeenRecord::Listing listing);
    // The same for the folders that hold packages. A record keeps the listings of those this run
    // listed (noteFolderListing) or found as their last listing had them (keepFolderListing).
    const SeenRecord::Listing* folderListing(const SeenRecord::FolderIdentity& folder) const;
    void noteFolderListing(const SeenRecord::FolderIdentity& folder, SeenRecord::Listing listing);
    void keepFolderListing(const SeenRecord::FolderIdentity& folder, SeenRecord::Listing listing);

    // When the next write is due; nothing when there is nothing to write, or when it waits for the
    // client to act on what it was handed.
    std::optional<Clock::time_point> dueAt() const;
    bool isWritten() const { return !m_changed; }
    // The record complete() gave could not be saved: it is written again at a later write.
    void writeFailed() { m_changed = true; }

    // A write, in three steps: plan() under the lock gives the packages to look at; the caller
    // looks at them without it, then reads what events came meanwhile; complete() under the lock
    // gives the record to save, or nothing when an event id was handed out meanwhile or when the
    // file holds that record already (a run that saw nothing change writes nothing). The caller
    // saves it, then tells savedAs().
    struct Plan
    {
        std::vector<QString> packages; // every package below `roots`
        QStringList roots;
        QStringList carried;
        std::vector<QString> toLook;
        quint64 generation = 0;
        quint64 eventId = 0;
    };
    // `packages`: every package below the covered `roots`. `carried`: folders this run could not
    // look at (missing the whole while): what the record at start holds of them is kept as it was,
    // so the record written is as complete as that one. `atExit`: no delay for the last touch.
    std::optional<Plan> plan(Clock::time_point now, std::vector<QString> packages, QStringList roots,
                             QStringList carried, bool atExit);
    // `onFile`: the file's stamp now (nothing when it is not there).
    std::optional<SeenRecord> complete(const Plan& plan, const std::vector<PackageLook>& looks,
                                       const std::optional<FileStamp>& onFile);
    // The record complete() gave is in the file, which now has `stamp`.
    void savedAs(SeenRecord record, const std::optional<FileStamp>& stamp);
    // The file's stamp now, nothing when it is not there. Any thread.
    std::optional<FileStamp> stampOnFile() const;

private:
    const SeenRecord* usableAtStart() const;
    bool clientIsBehind(quint64 eventId) const;
    const std::vector<SeenRecord::Listing>* listingsOf(const SeenRecord::PackageIdentity& package) const;
    bool fileHolds(const Plan& plan, const std::optional<FileStamp>& onFile) const;
    template <typename TouchedSince>
    bool keepIfOnFile(const Plan& plan, const QHash<QString, PackageLook>& fresh,
                      const TouchedSince& touchedSince);
    void writtenThrough(const Plan& plan);

    Settings m_settings;
    std::optional<SeenRecord> m_atStart;
    // What the file holds, as this run left it or found it, and the file's stamp then.
    std::optional<SeenRecord> m_onFile;
    std::optional<FileStamp> m_onFileStamp;
    QStringList m_readFiles;
    quint64 m_layoutKey = 0;

    QHash<QString, PackageLook> m_looks;
    QHash<SeenRecord::PackageIdentity, std::vector<SeenRecord::Listing>> m_listings; // taken in this run
    QHash<SeenRecord::FolderIdentity, SeenRecord::Listing> m_folderListings;         // noted in this run
    bool m_listingsTaken = false;      // listings taken since the last record: the file lacks them
    QHash<QString, quint64> m_touched; // package -> generation of its last touch
    quint64 m_generation = 0;
    quint64 m_allTouchedAt = 0; // generation of the last touchAll()
    quint64 m_eventId = 0;
    std::optional<quint64> m_applied;     // nothing: the client does not report
    Clock::time_point m_eventIdChangedAt; // the clock's epoch: long ago
    Clock::time_point m_lastTouch;
    bool m_changed = false;
    bool m_tooLargeReported = false;
};

} // namespace Vorn
