#pragma once

#include <QList>
#include <QVariant>

#include "database/field.h"

namespace Vorn {

class QueryBuilder;

// Writes the column choice of the preferences' Columns page back to the projects table's builder.
class ColumnSettings
{
public:
    // One row of the page, top to bottom: the column's index in the builder's list as the row
    // stored it, and whether the row is checked.
    struct Row
    {
        QVariant fieldIndex;
        bool checked = false;
    };

    // Row r makes field fieldIndex column number r, visible when checked; then the builder takes
    // the list, drops its sorting, the three remembered sort keys are reset and the list is saved.
    // Returns false and changes nothing when a row's index cannot be read, lies outside `fields`,
    // or the rows do not cover the whole list (a list that never loaded is never written back).
    static bool save(QueryBuilder& builder, QList<Field> fields, const QList<Row>& rows);
};

} // namespace Vorn
