#include "monitor/unresolvedplaces.h"

#include <algorithm>
#include <optional>

#include <QFileInfo>
#include <QSet>

#include "monitor/movelog.h"
#include "monitor/pathprefix.h"
#include "projects/projectdetails.h"

namespace Vorn {

namespace {

// The root (without its trailing "/") that holds `path`, or an empty text.
QString rootOf(const QString& path, const QStringList& roots)
{
    for (const QString& root : roots) {
        const QString folder = root.chopped(1);
        if (isAtOrBelow(path, folder))
            return folder;
    }
    return QString();
}

bool isPackage(const QString& path)
{
    return packagePathOf(path) == path;
}

} // namespace

void UnresolvedPlaces::add(const QString& path, quint64 seenAt, bool decide)
{
    if (path.isEmpty())
        return;
    // Kept after an overflow too: the search of the whole folders answers for every place.
    m_oldestSeenAt = std::min(m_oldestSeenAt.value_or(seenAt), seenAt);
    if (m_overflowed)
        return;
    const auto [place, added] = m_places.try_emplace(path, Place{seenAt, seenAt, decide});
    if (!added) {
        place->second.seenAt = std::min(place->second.seenAt, seenAt);
        place->second.lastSeenAt = std::max(place->second.lastSeenAt, seenAt);
        place->second.decide = place->second.decide || decide;
        return;
    }
    if (m_places.size() > capacity) {
        m_places.clear();
        m_overflowed = true;
    }
}

QStringList UnresolvedPlaces::take(const MoveLog& moves, const QStringList& roots, bool& deciding)
{
    QStringList followed;
    if (m_overflowed) {
        for (const QString& root : roots)
            followed.append(root.chopped(1));
        m_places.clear();
        m_overflowed = false;
        m_oldestSeenAt.reset();
        return followed;
    }
    // Every package is first settled by its own identity, so that none of them has its record
    // taken by another through a marker.
    deciding = deciding || std::all_of(m_places.begin(), m_places.end(),
                                       [](const auto& place) { return place.second.decide; });
    for (auto place = m_places.begin(); place != m_places.end();) {
        if (place->second.decide && !deciding) {
            ++place;
            continue;
        }
        std::optional<QString> now = moves.follow(place->first, place->second.seenAt);
        if (!now)
            now = moves.follow(place->first, place->second.lastSeenAt);
        if (now)
            followed.append(*now);
        place = m_places.erase(place);
    }
    m_oldestSeenAt.reset();
    for (const auto& [path, place] : m_places)
        m_oldestSeenAt = std::min(m_oldestSeenAt.value_or(place.seenAt), place.seenAt);
    return followed;
}

QStringList UnresolvedPlaces::searchTargets(const QStringList& places, const QStringList& roots)
{
    QStringList targets;
    for (QString place : places) {
        const QString root = rootOf(place, roots);
        if (root.isEmpty())
            continue;
        // A package is checked where it is; anything else is looked for in what is left of its path.
        while (place.size() > root.size() && !QFileInfo(place).isDir())
            place = place.left(place.lastIndexOf(QLatin1Char('/')));
        if (QFileInfo(place).isDir())
            targets.append(place);
    }
    targets.removeDuplicates();
    QSet<QString> folders;
    for (const QString& target : std::as_const(targets)) {
        if (!isPackage(target))
            folders.insert(target);
    }
    QStringList kept;
    for (const QString& target : std::as_const(targets)) {
        bool covered = false;
        for (qsizetype slash = target.lastIndexOf(QLatin1Char('/')); slash > 0 && !covered;
             slash = target.lastIndexOf(QLatin1Char('/'), slash - 1))
            covered = folders.contains(target.left(slash));
        if (!covered)
            kept.append(target);
    }
    return kept;
}

} // namespace Vorn
