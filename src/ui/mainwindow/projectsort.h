#pragma once

#include <Qt>

namespace Vorn {

struct Field;
class QueryBuilder;

// Applies the projects table header's sort column and order to the query builder and keeps them
// in the settings keys "lastSortOrderName", "lastSortOrderIndex" and "lastSortOrder". Free of
// widgets; GUI thread.
class ProjectSort
{
public:
    // Dates, ratings, progress, check marks and notes sort the other way round, so that the
    // header's ascending arrow lists the newest, best, furthest or marked projects first.
    static Qt::SortOrder effectiveOrder(const Field& field, Qt::SortOrder reported);

    // A column below 0 clears the sort. Writes the reported order, not the effective one.
    static void apply(QueryBuilder& builder, int index, Qt::SortOrder reported);
};

} // namespace Vorn
