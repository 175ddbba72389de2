#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Vorn {

struct FilterTable;

// The nine changes a user makes to one project from the details pane.
enum class ProjectEdit
{
    DELETE_RECORD,
    IGNORE,
    STAR_RATING,
    NOTES,
    PROGRESS,
    ARRANGEMENT_STATUS,
    LYRICS_STATUS,
    RECORDING_STATUS,
    MIX_MASTER_STATUS
};

// Builds the statement of each edit from its template, ids and numbers in decimal, text through
// escape(). Any thread.
class ProjectEditStatements
{
public:
    // The whole record, as the details pane shows it.
    static QString record(qint64 projectId);
    static QString starRating(qint64 projectId, int stars);
    static QString progress(qint64 projectId, int percent, bool completed);
    // The table of a status edit's labels; null for the other edits.
    static const FilterTable* statusTable(ProjectEdit kind);
    // kind is one of the four status edits.
    static QString status(ProjectEdit kind, qint64 statusId, qint64 projectId);
    static QString notes(qint64 projectId, const QString& notes);
    static QString ignored(qint64 projectId, bool ignored);
    // The record and every row that names it: the filings and the possible duplicates go first, so
    // that a new record which SQLite gives the same id inherits nothing. Run them as one
    // all-or-nothing group: a failure then leaves the record and its filings in place.
    static QStringList deleteRecord(qint64 projectId);

    // percent / 100 in single precision, widened and written in the shortest form that reads back
    // as that double: 50 -> "0.5", 100 -> "1", 29 -> "0.28999999165534973".
    static QString progressFraction(int percent);
    // Whole percent of a stored fraction, rounded to the nearest: the inverse of progressFraction.
    static int percentFromFraction(double fraction);
};

} // namespace Vorn
