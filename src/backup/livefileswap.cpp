#include "livefileswap.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/exception.h"

namespace Vorn {

const QString LiveFileSwap::lastSuffix = QStringLiteral(".last");
const QStringList LiveFileSwap::journalSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                                   QStringLiteral("-journal")};

namespace {

bool pathTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

void LiveFileSwap::checkNoLeftovers(const QStringList& livePaths)
{
    for (const QString& live : livePaths) {
        QStringList candidates = {live};
        for (const QString& suffix : journalSuffixes)
            candidates.append(live + suffix);
        for (const QString& path : std::as_const(candidates)) {
            if (pathTaken(path + lastSuffix))
                throw IOException(
                    QStringLiteral(
                        "An earlier import left %1. Move it away and try again. Stopping backup import...")
                        .arg(path + lastSuffix));
        }
    }
}

void LiveFileSwap::moveAside(const QString& path, const QString& failure)
{
    if (!pathTaken(path))
        return;
    const QString last = path + lastSuffix;
    if (pathTaken(last) || !QFile::rename(path, last))
        throw IOException(failure);
    moved.append({path, last});
}

void LiveFileSwap::replace(const QString& live, const QString& replacement, bool database,
                           const QString& renameFailure, const QString& copyFailure)
{
    moveAside(live, renameFailure);
    if (database) {
        // A journal left beside the new file would be read as part of it.
        for (const QString& suffix : journalSuffixes)
            moveAside(live + suffix, renameFailure);
    }
    QDir().mkpath(QFileInfo(live).absolutePath());
    if (!QFile::copy(replacement, live))
        throw IOException(copyFailure);
    written.append(live);
}

QStringList LiveFileSwap::revert()
{
    for (const QString& path : std::as_const(written))
        QFile::remove(path);
    written.clear();
    QStringList kept;
    for (const Moved& entry : std::as_const(moved)) {
        if (pathTaken(entry.live) || !QFile::rename(entry.last, entry.live))
            kept.append(entry.last);
    }
    moved.clear();
    return kept;
}

bool LiveFileSwap::discardCopies()
{
    bool all = true;
    for (const Moved& entry : std::as_const(moved))
        all = QFile::remove(entry.last) && all;
    moved.clear();
    written.clear();
    return all;
}

} // namespace Vorn
