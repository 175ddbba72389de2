/*
 * Builds the SQL text for each details-pane edit of one project by filling templates through
 * QString::arg. Ids and numbers are written in decimal, and notes pass through escape() before
 * they go inside a quoted literal. Status edits are routed through statusTable() to
 * FilterStatements::file. Deletion yields four statements that the caller runs in the listed
 * order. progressFraction and percentFromFraction convert between a whole percent and the stored
 * fraction, both through single precision.
 */
#include "projecteditstatements.h"

#include <cmath>

#include <QLocale>

#include "database/filterstatements.h"
#include "database/filtertable.h"
#include "database/sqltext.h"

namespace Vorn {

QString ProjectEditStatements::record(qint64 projectId)
{
    return QStringLiteral("SELECT * FROM projects WHERE project_id=%1").arg(projectId);
}

QString ProjectEditStatements::starRating(qint64 projectId, int stars)
{
    return QStringLiteral("UPDATE projects SET star_rating=%1 WHERE project_id=%2")
        .arg(QString::number(stars), QString::number(projectId));
}

QString ProjectEditStatements::progress(qint64 projectId, int percent, bool completed)
{
    // The percent is stored as a fraction, so 75 with completed set writes progress=0.75,
    // completed=1.
    return QStringLiteral("UPDATE projects SET progress=%1, completed=%2 WHERE project_id=%3")
        .arg(progressFraction(percent), QString::number(completed ? 1 : 0), QString::number(projectId));
}

const FilterTable* ProjectEditStatements::statusTable(ProjectEdit kind)
{
    switch (kind) {
    case ProjectEdit::ARRANGEMENT_STATUS:
        return FilterTable::ofStatus(StatusLabel::Arrangement);
    case ProjectEdit::LYRICS_STATUS:
        return FilterTable::ofStatus(StatusLabel::Lyrics);
    case ProjectEdit::RECORDING_STATUS:
        return FilterTable::ofStatus(StatusLabel::Recording);
    case ProjectEdit::MIX_MASTER_STATUS:
        return FilterTable::ofStatus(StatusLabel::MixMaster);
    default:
        return nullptr;
    }
}

QString ProjectEditStatements::status(ProjectEdit kind, qint64 statusId, qint64 projectId)
{
    const FilterTable* table = statusTable(kind);
    // For a kind that is not a status edit the table is null, and an empty string is returned in
    // place of a statement.
    return table ? FilterStatements::file(*table, statusId, projectId) : QString();
}

QString ProjectEditStatements::notes(qint64 projectId, const QString& notes)
{
    return QStringLiteral("UPDATE projects SET notes='%1' WHERE project_id=%2")
        .arg(escape(notes), QString::number(projectId));
}

QString ProjectEditStatements::ignored(qint64 projectId, bool ignored)
{
    return QStringLiteral("UPDATE projects SET ignored=%1 WHERE project_id=%2")
        .arg(QString::number(ignored ? 1 : 0), QString::number(projectId));
}

QStringList ProjectEditStatements::deleteRecord(qint64 projectId)
{
    // The id is converted once and reused in all four statements.
    const QString id = QString::number(projectId);
    return {
        QStringLiteral("DELETE FROM collections_projects_map WHERE project_id=%1").arg(id),
        QStringLiteral("DELETE FROM project_tag_map WHERE project_id=%1").arg(id),
        QStringLiteral("DELETE FROM possible_duplicates WHERE first_project_id=%1 OR second_project_id=%1")
            .arg(id),
        QStringLiteral("DELETE FROM projects WHERE project_id=%1").arg(id)};
}

QString ProjectEditStatements::progressFraction(int percent)
{
    // The division is done in float rather than double, so 29 gives the float nearest 0.29, and
    // that float widened to double is the text that gets stored.
    const float fraction = static_cast<float>(percent) / 100.0f;
    return QString::number(static_cast<double>(fraction), 'g', QLocale::FloatingPointShortest);
}

int ProjectEditStatements::percentFromFraction(double fraction)
{
    // The value is narrowed to float first, so a stored 0.28999999165534973 becomes the float 0.29
    // again and times 100 rounds to 29. lround sends halves away from zero.
    return static_cast<int>(std::lround(static_cast<float>(fraction) * 100.0f));
}

} // namespace Vorn
