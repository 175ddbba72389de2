#pragma once

#include <QDate>
#include <QString>
#include <QVariantList>

namespace Vorn {

// The release details of one project as the release dialog edits them, and the two statements that
// read and write them. No widgets: the dialog fills its form from it and builds one from its form.
struct ReleaseDetails
{
    QString artist;
    QString releaseName;
    bool publiclyReleased = false;
    QString isrc;
    QString upc;
    bool completed = false;
    // The local calendar date of the stored release time; invalid when none is stored.
    QDate releaseDate;
    QString album;

    static QString selectStatement(qint64 projectID);
    // The values of one row of selectStatement().
    static ReleaseDetails fromRow(const QVariantList& row);
    // Every text escaped and every placeholder filled in one pass; the release date (stored only when
    // publicly released) is the start of that local day, which exists even when midnight does not.
    QString updateStatement(qint64 projectID) const;
};

} // namespace Vorn
