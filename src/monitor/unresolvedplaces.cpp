#include "monitor/unresolvedplaces.h"

#include <algorithm>
#include <optional>

#include <QFileInfo>
#include <QSet>

#include "monitor/movelog.h"
#include "projects/projectdetails.h"

namespace Vorn {

namespace {

bool isAtOrBelow(const QString& path, const QString& folder)
{
    return path.startsWith(folder) &&
           (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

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

void UnresolvedPlaces::add(const QString& path, quint64 seenAt)
{
    if (m_overflowed || path.isEmpty())
        return;
    const auto [place, added] = m_places.try_emplace(path, seenAt);
    if (!added) {
        place->second = std::min(place->second, seenAt);
        return;
    }
    if (m_places.size() > capacity) {
        m_places.clear();
        m_overflowed = true;
    }
}

QStringList UnresolvedPlaces::take(const MoveLog& moves, const QStringList& roots)
{
    QStringList followed;
    if (m_overflowed) {
        for (const QString& root : roots)
            followed.append(root.chopped(1));
    } else {
        for (const auto& [path, seenAt] : m_places) {
            if (const std::optional<QString> now = moves.follow(path, seenAt))
                followed.append(*now);
        }
    }
    m_places.clear();
    m_overflowed = false;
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
