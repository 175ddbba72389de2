#include "platform/platformlogging.h"
#include "platform/seenrecordkeeper.h"

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDebug>
#include <QFile>
#include <QSet>

namespace Vorn {

namespace {

// Whether a record holding `one` for a package holds `other` too.
bool sameInRecord(const PackageLook& one, const PackageLook& other)
{
    return one.exists == other.exists && one.known == other.known && one.device == other.device &&
           one.inode == other.inode && one.birth == other.birth && one.digest == other.digest;
}

bool sameListings(const std::vector<SeenRecord::Listing>& one, const std::vector<SeenRecord::Listing>& other)
{
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const SeenRecord::Listing& a, const SeenRecord::Listing& b) {
                          return a.inPackage == b.inPackage && a.stamp == b.stamp && a.names == b.names &&
                                 a.inodes == b.inodes;
                      });
}

bool sameRoots(const QStringList& one, const QStringList& other)
{
    return one.size() == other.size() && std::all_of(one.begin(), one.end(), [&other](const QString& root) {
               return other.contains(root);
           });
}

// The entry of `key` taken in this run, else the one `atStart` holds.
template <typename Key, typename Value>
const Value* takenOrAtStart(const QHash<Key, Value>& taken, const QHash<Key, Value>* atStart, const Key& key)
{
    const auto found = taken.constFind(key);
    if (found != taken.cend())
        return &*found;
    if (!atStart)
        return nullptr;
    const auto recorded = atStart->constFind(key);
    return recorded != atStart->cend() ? &*recorded : nullptr;
}

} // namespace

SeenRecordKeeper::SeenRecordKeeper(Settings settings)
    : m_settings(std::move(settings)), m_atStart(SeenRecord::load(m_settings.filePath))
{
    if (m_atStart) {
        m_onFile = m_atStart;
        m_onFileStamp = stampOnFile();
    }
}

std::optional<FileStamp> SeenRecordKeeper::stampOnFile() const
{
    struct statx status;
    if (m_settings.filePath.isEmpty() || ::statx(AT_FDCWD, QFile::encodeName(m_settings.filePath).constData(),
                                                 AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0)
        return std::nullopt;
    return FileStamp::from(status);
}

void SeenRecordKeeper::savedAs(SeenRecord record, const std::optional<FileStamp>& stamp)
{
    m_onFile = std::move(record);
    m_onFileStamp = stamp;
}

// Whether the file may hold what the plan's record would: the record this run last knew there,
// for the same files read and folders, and the file as it was then.
bool SeenRecordKeeper::fileHolds(const Plan& plan, const std::optional<FileStamp>& onFile) const
{
    return m_onFile && onFile && m_onFileStamp && *onFile == *m_onFileStamp &&
           m_onFile->layoutKey == m_layoutKey && plan.carried.isEmpty() &&
           sameRoots(plan.roots, m_onFile->roots);
}

void SeenRecordKeeper::setLayout(const QString& suffix, const QStringList& readFiles)
{
    m_readFiles = suffix.isEmpty() ? QStringList() : readFiles;
    m_layoutKey = SeenRecord::keyOfLayout(suffix, m_readFiles);
    m_looks.clear();
    m_touched.clear();
    m_listings.clear();
    m_folderListings.clear();
    // Every run writes its own record once, after its first quiet while.
    m_changed = true;
}

bool SeenRecordKeeper::canReplay(const QString& root, quint64 since, quint64 sessionStart) const
{
    return isEnabled() && m_atStart && m_atStart->layoutKey == m_layoutKey && since < sessionStart &&
           since >= m_atStart->handedOutThrough && m_atStart->roots.contains(root);
}

void SeenRecordKeeper::noteEventId(quint64 current, Clock::time_point now)
{
    if (current == m_eventId)
        return;
    // The first id noted is where this run began, not a change.
    if (m_eventId != 0) {
        m_eventIdChangedAt = now;
        // Folders may have moved: the packages below the roots are listed again at the next write.
        m_changed = true;
    }
    m_eventId = current;
}

void SeenRecordKeeper::noteApplied(quint64 eventId)
{
    m_applied = std::max(m_applied.value_or(0), eventId);
}

bool SeenRecordKeeper::clientIsBehind(quint64 eventId) const
{
    return m_applied && *m_applied < eventId;
}

void SeenRecordKeeper::touch(const QString& packagePath, Clock::time_point now)
{
    m_touched.insert(packagePath, ++m_generation);
    m_lastTouch = now;
    m_changed = true;
}

void SeenRecordKeeper::touchAll(Clock::time_point now)
{
    m_looks.clear();
    m_touched.clear();
    m_allTouchedAt = ++m_generation;
    m_lastTouch = now;
    m_changed = true;
}

void SeenRecordKeeper::adopt(const QString& packagePath, const PackageLook& look)
{
    if (m_touched.contains(packagePath))
        return;
    const auto held = m_looks.find(packagePath);
    if (held != m_looks.end() && held->known == look.known && held->sameFolderAs(look) &&
        held->digest == look.digest)
        return;
    m_looks.insert(packagePath, look);
    // A look that differs from the one held (a write of the client's taken as seen) is written.
    m_changed = true;
}

const std::vector<SeenRecord::Listing>*
SeenRecordKeeper::listingsOf(const SeenRecord::PackageIdentity& package) const
{
    const SeenRecord* atStart = usableAtStart();
    return takenOrAtStart(m_listings, atStart ? &atStart->listings : nullptr, package);
}

const SeenRecord::Listing* SeenRecordKeeper::listing(const SeenRecord::PackageIdentity& package,
                                                     const QByteArray& inPackage) const
{
    if (const std::vector<SeenRecord::Listing>* listings = listingsOf(package)) {
        for (const SeenRecord::Listing& listing : *listings) {
            if (listing.inPackage == inPackage)
                return &listing;
        }
    }
    return nullptr;
}

void SeenRecordKeeper::noteListing(const SeenRecord::PackageIdentity& package, SeenRecord::Listing listing)
{
    m_listingsTaken = true;
    std::vector<SeenRecord::Listing>& listings = m_listings[package];
    for (SeenRecord::Listing& held : listings) {
        if (held.inPackage == listing.inPackage) {
            held = std::move(listing);
            return;
        }
    }
    listings.push_back(std::move(listing));
}

const SeenRecord::Listing* SeenRecordKeeper::folderListing(const SeenRecord::FolderIdentity& folder) const
{
    const SeenRecord* atStart = usableAtStart();
    return takenOrAtStart(m_folderListings, atStart ? &atStart->folders : nullptr, folder);
}

// The record read at start when it is of this layout: only then do its listings name what this run
// watches.
const SeenRecord* SeenRecordKeeper::usableAtStart() const
{
    return m_atStart && m_atStart->layoutKey == m_layoutKey ? &*m_atStart : nullptr;
}

void SeenRecordKeeper::noteFolderListing(const SeenRecord::FolderIdentity& folder,
                                         SeenRecord::Listing listing)
{
    m_folderListings.emplace(folder, std::move(listing));
    m_listingsTaken = true;
}

void SeenRecordKeeper::keepFolderListing(const SeenRecord::FolderIdentity& folder,
                                         SeenRecord::Listing listing)
{
    m_folderListings.emplace(folder, std::move(listing));
}

std::optional<SeenRecordKeeper::Clock::time_point> SeenRecordKeeper::dueAt() const
{
    if (!isEnabled() || !m_changed || clientIsBehind(m_eventId))
        return std::nullopt;
    return std::max(m_lastTouch + std::chrono::milliseconds(m_settings.delayMs),
                    m_eventIdChangedAt + std::chrono::milliseconds(m_settings.quietMs));
}

std::optional<SeenRecordKeeper::Plan> SeenRecordKeeper::plan(Clock::time_point now,
                                                             std::vector<QString> packages, QStringList roots,
                                                             QStringList carried, bool atExit)
{
    if (!isEnabled() || !m_changed || clientIsBehind(m_eventId))
        return std::nullopt;
    if (!atExit && now < m_lastTouch + std::chrono::milliseconds(m_settings.delayMs))
        return std::nullopt;
    if (now < m_eventIdChangedAt + std::chrono::milliseconds(m_settings.quietMs))
        return std::nullopt;
    if (packages.size() > std::size_t(m_settings.mostPackages)) {
        if (!m_tooLargeReported)
            qCWarning(lcEvents)
                << packages.size()
                << "packages are more than the record of what was seen keeps; each start reads the "
                   "monitored folders whole";
        m_tooLargeReported = true;
        m_changed = false;
        return std::nullopt;
    }
    Plan plan;
    plan.generation = m_generation;
    plan.eventId = m_eventId;
    for (const QString& package : packages) {
        if (m_touched.contains(package) || !m_looks.contains(package))
            plan.toLook.push_back(package);
    }
    plan.packages = std::move(packages);
    plan.roots = std::move(roots);
    if (m_atStart && m_atStart->layoutKey == m_layoutKey) {
        for (const QString& root : std::as_const(carried)) {
            if (m_atStart->roots.contains(root) && !plan.roots.contains(root))
                plan.carried.append(root);
        }
    }
    return plan;
}

std::optional<SeenRecord> SeenRecordKeeper::complete(const Plan& plan, const std::vector<PackageLook>& looks,
                                                     const std::optional<FileStamp>& onFile)
{
    // An event came while the packages were looked at: its client may not have had it yet.
    if (m_eventId != plan.eventId || clientIsBehind(plan.eventId))
        return std::nullopt;
    // Touched after the looks began: the look may have come before the change.
    const auto touchedSince = [&](const QString& package) {
        return m_allTouchedAt > plan.generation || m_touched.value(package, 0) > plan.generation;
    };
    QHash<QString, PackageLook> fresh;
    for (std::size_t i = 0; i < plan.toLook.size() && i < looks.size(); ++i)
        fresh.insert(plan.toLook[i], looks[i]);
    // A file that holds the same packages stays, unless this run listed folders it lacks.
    if (!m_listingsTaken && fileHolds(plan, onFile) && keepIfOnFile(plan, fresh, touchedSince))
        return std::nullopt;
    SeenRecord record;
    record.handedOutThrough = plan.eventId;
    record.layoutKey = m_layoutKey;
    record.roots = plan.roots;
    record.packages.reserve(qsizetype(plan.packages.size()));
    QHash<QString, PackageLook> kept;
    kept.reserve(qsizetype(plan.packages.size()));
    for (const QString& package : plan.packages) {
        const auto looked = fresh.constFind(package);
        const auto known = m_looks.constFind(package);
        if (looked == fresh.cend() && known == m_looks.cend())
            continue;
        PackageLook look = looked != fresh.cend() ? *looked : *known;
        if (!look.exists)
            continue;
        if (touchedSince(package)) {
            look.known = false;
        } else {
            kept.insert(package, look);
            m_touched.remove(package);
        }
        record.packages.insert(package, look);
    }
    // What the last run saw of folders this one could not look at is still the best there is.
    for (const QString& root : plan.carried) {
        record.roots.append(root);
        for (auto it = m_atStart->packages.cbegin(); it != m_atStart->packages.cend(); ++it) {
            if (SeenRecord::isBelow(it.key(), root) && !record.packages.contains(it.key()))
                record.packages.insert(it.key(), it.value());
        }
    }
    // The listings go with their packages: a record read at the next start serves its set-up.
    for (const PackageLook& look : std::as_const(record.packages)) {
        const SeenRecord::PackageIdentity identity(look.device, look.inode);
        if (const std::vector<SeenRecord::Listing>* listings = listingsOf(identity))
            record.listings.insert(identity, *listings);
    }
    record.folders = m_folderListings;
    m_listingsTaken = false;
    m_looks.swap(kept);
    writtenThrough(plan);
    return record;
}

// Whether the record the plan gives is the one on file, each package with the look held there;
// if so, what complete() keeps is kept as if it had been written.
template <typename TouchedSince>
bool SeenRecordKeeper::keepIfOnFile(const Plan& plan, const QHash<QString, PackageLook>& fresh,
                                    const TouchedSince& touchedSince)
{
    // The listings this run took go with the record: one the file does not hold is written.
    for (auto it = m_listings.cbegin(); it != m_listings.cend(); ++it) {
        const auto there = m_onFile->listings.constFind(it.key());
        if (there == m_onFile->listings.cend() || !sameListings(*there, *it))
            return false;
    }
    const QHash<QString, PackageLook>& held = m_onFile->packages;
    qsizetype matched = 0;
    qsizetype fromKnown = 0;
    for (const QString& package : plan.packages) {
        const auto looked = fresh.constFind(package);
        const PackageLook* look = looked != fresh.cend() ? &*looked : nullptr;
        if (!look) {
            const auto known = m_looks.constFind(package);
            if (known == m_looks.cend())
                continue;
            look = &*known;
            ++fromKnown;
        }
        if (!look->exists)
            continue;
        const auto there = held.constFind(package);
        // One touched since is written as not vouched for.
        if (there == held.cend() || !sameInRecord(*look, *there) || touchedSince(package))
            return false;
        ++matched;
    }
    if (matched != held.size())
        return false;
    // The looks kept are those of the packages there, as complete() would keep them.
    if (!fresh.isEmpty() || fromKnown != m_looks.size() || matched != fromKnown) {
        QHash<QString, PackageLook> kept;
        kept.reserve(matched);
        for (const QString& package : plan.packages) {
            const auto looked = fresh.constFind(package);
            if (looked != fresh.cend()) {
                if (looked->exists)
                    kept.insert(package, *looked);
                continue;
            }
            const auto known = m_looks.constFind(package);
            if (known != m_looks.cend() && known->exists)
                kept.insert(package, *known);
        }
        m_looks.swap(kept);
    }
    writtenThrough(plan);
    return true;
}

// The record of the plan is on file: the touches looked at for it are done with.
void SeenRecordKeeper::writtenThrough(const Plan& plan)
{
    // Touches of packages outside the covered folders are looked at once those are listed.
    QHash<QString, quint64> stillTouched;
    for (auto it = m_touched.cbegin(); it != m_touched.cend(); ++it) {
        if (it.value() > plan.generation)
            stillTouched.insert(it.key(), it.value());
    }
    m_touched.swap(stillTouched);
    m_changed = !m_touched.isEmpty() || m_allTouchedAt > plan.generation;
}

} // namespace Vorn
