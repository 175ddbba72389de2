#pragma once

#include <QString>

// Quoting of text placed inside single-quoted SQL literals. Statements are built from a template,
// numbers and text passed through these helpers; only the statements a search runs for every
// package bind their values instead (QueryTask::boundValues).

namespace Vorn {

// Doubles every single quote, so the text can stand between single quotes in a statement. Nothing
// else changes: percent signs, underscores and backslashes pass as they are.
QString escape(const QString& text);

// Turns every pair of single quotes back into one, left to right without overlap ("'''" -> "''").
//
// Use it ONLY on text that we escaped ourselves and still hold in escaped form (for example the
// query builder's search text). Values read back from SQLite are already plain: the literal's
// quoting is gone once the statement has run. Unescaping such a value corrupts a stored name that
// holds two quotes in a row, so never call this on anything read from the database.
QString unescape(const QString& text);

// Prepares text that must match only itself inside a LIKE pattern (a folder path, a folder name):
// every percent sign, underscore and backslash gets a backslash in front, then the result is
// passed through escape(). Put it between single quotes, add wildcards of your own around it, and
// end the LIKE term with likeEscapeClause:
//     "filepath LIKE '%1%'" + likeEscapeClause   with %1 = escapeLikeLiteral(folder)
// Do not pass the result through escape() again.
QString escapeLikeLiteral(const QString& text);

// The ESCAPE clause that goes with escapeLikeLiteral(), with its leading blank: " ESCAPE '\'".
inline const QString likeEscapeClause = QStringLiteral(" ESCAPE '\\'");

} // namespace Vorn
