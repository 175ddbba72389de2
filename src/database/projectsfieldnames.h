#pragma once

#include <QString>
#include <QStringList>

namespace Vorn {

// The 36 column names of the `projects` table, in the order of its CREATE statement.
const QStringList& projectsFieldNames();

// True exactly for one of the 36 column names of `projects`, compared case-sensitively. Any name
// that reaches a statement without quoting (select lists, ORDER BY) must pass this test first.
bool isValidProjectsFieldName(const QString& name);

} // namespace Vorn
