/*
 * Checks the catalogue against a BurstLibrary model. It reads every record once, groups the
 * records by full path and counts each SUFID, then walks the model's packages. Each package is
 * filed under the first failing class among missing, doubled, taken, borrowed, shared and lost. A
 * record that passes those is compared on tempo, SUFID and the marker read from the package files,
 * and counts as stale when any differ. Each package adds at most one problem line, and records for
 * paths the model doesn't hold are counted in no class.
 */
#include "burstverdict.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <QHash>
#include <QSet>
#include <QVariantMap>

#include "projects/orvelleplist.h"
#include "projects/plist/plisterror.h"
#include "projects/projectdetails.h"
#include "support/burstlibrary.h"
#include "support/catalogueprobe.h"

namespace OrvelleTest {

namespace {

// The marker's record id, -1 without a marker, -2 for an unreadable one; `sufid` its file identity.
qint64 markerOf(const Vorn::ProjectDetails& details, QString& sufid)
{
    // Only a Plist::Error is turned into -2; any other exception leaves the function.
    try {
        const std::optional<std::pair<qint64, std::string>> marker = Vorn::loadOrvellePlistDetails(details);
        // Without a marker, sufid is left as the caller passed it.
        if (!marker)
            return -1;
        sufid = QString::fromStdString(marker->second);
        return marker->first;
    } catch (const Plist::Error&) {
        return -2;
    }
}

} // namespace

BurstVerdict BurstVerdict::of(const BurstLibrary& library)
{
    BurstVerdict verdict;
    const QList<QVariantMap> rows = CatalogueProbe::rows(QStringLiteral(
        "SELECT project_id, filepath, filename, SUFID, bpm, star_rating, notes FROM projects"));
    // An empty catalogue counts as unreadable only when the model holds packages; with both empty,
    // the verdict has all counts at 0.
    if (rows.isEmpty() && !library.packages().isEmpty()) {
        verdict.unreadable = true;
        verdict.problems.append(QStringLiteral("the catalogue holds no record"));
        return verdict;
    }
    QHash<QString, QList<QVariantMap>> byPlace;
    QHash<QString, int> bySufid;
    for (const QVariantMap& row : rows) {
        // filepath carries a trailing '/', so "/lib/A/Album 0/" plus "Song 000.logicx" equals the
        // model's package path.
        byPlace[row.value(QStringLiteral("filepath")).toString() +
                row.value(QStringLiteral("filename")).toString()]
            .append(row);
        // SUFIDs are counted over every record, including records of paths not in the model.
        ++bySufid[row.value(QStringLiteral("SUFID")).toString()];
    }

    const QSet<qint64> liveOriginalIds = library.liveOriginalIds();
    const QSet<qint64> originalIds = library.originalIds();
    for (const BurstLibrary::Package& package : library.packages()) {
        const QList<QVariantMap> found = byPlace.value(package.path);
        if (found.isEmpty()) {
            ++verdict.missing;
            // missingOriginals counts only the missing packages that held a record of the first
            // search.
            verdict.missingOriginals += package.recordId != 0 ? 1 : 0;
            verdict.problems.append(QStringLiteral("missing: %1").arg(package.path));
            continue;
        }
        if (found.size() > 1) {
            ++verdict.doubled;
            verdict.problems.append(
                QStringLiteral("%1 records: %2").arg(QString::number(found.size()), package.path));
            continue;
        }
        const QVariantMap& record = found.constFirst();
        const qint64 id = record.value(QStringLiteral("project_id")).toLongLong();
        // A new project holding any id of the first search is wrong, even that of a deleted
        // package.
        if (package.fresh && originalIds.contains(id)) {
            ++verdict.taken;
            verdict.problems.append(QStringLiteral("taken: new project %1 holds record %2 of another package")
                                        .arg(package.path, QString::number(id)));
            continue;
        }
        // A package with no original id may hold a deleted original's id, but not one whose
        // original still exists.
        if (package.recordId == 0 && liveOriginalIds.contains(id)) {
            ++verdict.borrowed;
            verdict.problems.append(QStringLiteral("borrowed: %1 holds record %2 of an original that exists")
                                        .arg(package.path, QString::number(id)));
            continue;
        }
        if (bySufid.value(record.value(QStringLiteral("SUFID")).toString()) > 1) {
            ++verdict.shared;
            verdict.problems.append(QStringLiteral("shared: %1 (record %2) shares its SUFID %3")
                                        .arg(package.path, QString::number(id),
                                             record.value(QStringLiteral("SUFID")).toString()));
            continue;
        }
        // An original must keep its own id and the rating and notes it was given.
        if (package.recordId != 0 && (id != package.recordId ||
                                      record.value(QStringLiteral("star_rating")).toInt() != package.rating ||
                                      record.value(QStringLiteral("notes")).toString() != package.notes)) {
            ++verdict.lost;
            verdict.problems.append(QStringLiteral("lost: %1 has record %2 (rating %3), was %4 (rating %5)")
                                        .arg(package.path, QString::number(id),
                                             record.value(QStringLiteral("star_rating")).toString(),
                                             QString::number(package.recordId),
                                             QString::number(package.rating)));
            continue;
        }
        const Vorn::ProjectDetails details(package.path);
        const QString sufid = details.sufid.toString();
        QString markerSufid;
        const qint64 markerId = markerOf(details, markerSufid);
        const double bpm = record.value(QStringLiteral("bpm")).toDouble();
        QStringList differences;
        // Tempos compare within 1e-6 rather than exactly.
        if (std::abs(bpm - package.tempo) > 1e-6)
            differences.append(
                QStringLiteral("tempo %1 for %2").arg(QString::number(bpm), QString::number(package.tempo)));
        if (record.value(QStringLiteral("SUFID")).toString() != sufid)
            differences.append(QStringLiteral("SUFID %1 for %2")
                                   .arg(record.value(QStringLiteral("SUFID")).toString(), sufid));
        // The marker in the package files must name both this record's id and the package's SUFID.
        if (markerId != id || markerSufid != sufid)
            differences.append(QStringLiteral("marker %1 %2").arg(QString::number(markerId), markerSufid));
        if (!differences.isEmpty()) {
            ++verdict.stale;
            verdict.problems.append(
                QStringLiteral("stale: %1 (record %2): %3")
                    .arg(package.path, QString::number(id), differences.join(QStringLiteral(", "))));
        }
    }
    return verdict;
}

QString BurstVerdict::summary() const
{
    // Counts appear in a fixed order, so summaries of different runs line up.
    return QStringLiteral("missing %1, stale %2, lost %3, doubled %4, shared %5, borrowed %6, taken %7")
        .arg(QString::number(missing), QString::number(stale), QString::number(lost),
             QString::number(doubled), QString::number(shared), QString::number(borrowed),
             QString::number(taken));
}

} // namespace OrvelleTest
