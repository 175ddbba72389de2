#include "platform/platformlogging.h"
#include "platform/seenrecordkeeper.h"

#include <utility>

#include <QDebug>
#include <QSet>

namespace Vorn {

SeenRecordKeeper::SeenRecordKeeper(Settings settings)
    : m_settings(std::move(settings)), m_atStart(SeenRecord::load(m_settings.filePath))
{}

void SeenRecordKeeper::setLayout(const QString& suffix, const QStringList& readFiles)
{
    m_readFiles = suffix.isEmpty() ? QStringList() : readFiles;
    m_layoutKey = SeenRecord::keyOfLayout(suffix, m_readFiles);
    m_looks.clear();
    m_touched.clear();
    m_listings.clear();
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
    const auto taken = m_listings.constFind(package);
    if (taken != m_listings.cend())
        return &*taken;
    if (!m_atStart || m_atStart->layoutKey != m_layoutKey)
        return nullptr;
    const auto recorded = m_atStart->listings.constFind(package);
    return recorded != m_atStart->listings.cend() ? &*recorded : nullptr;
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
    std::vector<SeenRecord::Listing>& listings = m_listings[package];
    for (SeenRecord::Listing& held : listings) {
        if (held.inPackage == listing.inPackage) {
            held = std::move(listing);
            return;
        }
    }
    listings.push_back(std::move(listing));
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

std::optional<SeenRecord> SeenRecordKeeper::complete(const Plan& plan, const std::vector<PackageLook>& looks)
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
    m_looks.swap(kept);
    // Touches of packages outside the covered folders are looked at once those are listed.
    QHash<QString, quint64> stillTouched;
    for (auto it = m_touched.cbegin(); it != m_touched.cend(); ++it) {
        if (it.value() > plan.generation)
            stillTouched.insert(it.key(), it.value());
    }
    m_touched.swap(stillTouched);
    m_changed = !m_touched.isEmpty() || m_allTouchedAt > plan.generation;
    return record;
}

} // namespace Vorn
