/*
 * Builds the SELECT and UPDATE statements for one project's release fields, and turns a selected
 * row into a ReleaseDetails. fromRow expects the columns in the order selectStatement lists them.
 */
#include "database/releasedetails.h"

#include <QDateTime>

#include "database/sqltext.h"

namespace Vorn {

QString ReleaseDetails::selectStatement(qint64 projectID)
{
    return QStringLiteral("SELECT artist, release_name, publicly_released, ISRC, UPC, completed, "
                          "date(release_date, 'unixepoch', 'localtime') as r_date, album FROM projects WHERE "
                          "project_id=%1")
        .arg(projectID);
}

ReleaseDetails ReleaseDetails::fromRow(const QVariantList& row)
{
    ReleaseDetails details;
    // A row shorter than eight columns reads the missing ones as null QVariants, so their fields
    // come out empty, false or invalid rather than failing.
    const auto at = [&row](int column) { return column < row.size() ? row.at(column) : QVariant(); };
    details.artist = at(0).toString();
    details.releaseName = at(1).toString();
    details.publiclyReleased = at(2).toInt() != 0;
    details.isrc = at(3).toString();
    details.upc = at(4).toString();
    details.completed = at(5).toBool();
    // The SELECT already turns the stored epoch seconds into local 'YYYY-MM-DD' text, which ISO
    // parsing turns back into a date; a NULL release time gives empty text and so an invalid
    // QDate.
    details.releaseDate = QDate::fromString(at(6).toString(), Qt::ISODate);
    details.album = at(7).toString();
    return details;
}

QString ReleaseDetails::updateStatement(qint64 projectID) const
{
    // An unreleased project, or one without a valid date, stores SQL NULL rather than a number.
    const QString date = publiclyReleased && releaseDate.isValid()
                             ? QString::number(releaseDate.startOfDay().toSecsSinceEpoch())
                             : QStringLiteral("NULL");
    return QStringLiteral(
               "UPDATE projects SET artist='%1', release_name='%2', publicly_released=%3, ISRC='%4', "
               "UPC='%5', completed='%6', release_date=%7, album='%8' WHERE project_id=%9")
        .arg(escape(artist), escape(releaseName),
             publiclyReleased ? QStringLiteral("1") : QStringLiteral("0"), escape(isrc), escape(upc),
             completed ? QStringLiteral("1") : QStringLiteral("0"), date, escape(album),
             QString::number(projectID));
}

} // namespace Vorn
