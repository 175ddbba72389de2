#pragma once

#include <QString>

#include "database/format.h"

namespace Vorn {

// One column of the projects table: the `projects` column it shows, its header text (also its
// alias in the SELECT), how its values are shown, and its place in the column list.
struct Field
{
    QString name;
    QString displayName;
    Format format = Format::TEXT;
    int visible = 1;
    int searchable = 0;
    unsigned int order = 0;
};

// Two fields are the same column when their names are equal (case-sensitive).
bool operator==(const Field& a, const Field& b);
bool operator!=(const Field& a, const Field& b);

} // namespace Vorn
