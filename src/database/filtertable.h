#pragma once

#include <QLatin1String>
#include <QtGlobal>

namespace Vorn {

// The eight catalogue tables whose entries the filter sidebar lists, in the sidebar's order.
enum class FilterTableId : qint32
{
    SAVED_SEARCHES = 0,
    COLLECTIONS = 1,
    GENRES = 2,
    TAGS = 3,
    ARRANGEMENT_STATUS = 4,
    LYRICS_STATUS = 5,
    RECORDING_STATUS = 6,
    MIX_MASTER_STATUS = 7,
};

// One table behind a sidebar filter: where its entries are stored and how a project refers to one.
// The only place that names these tables and columns; FilterStatements builds every statement
// about them from here, so no table or column name in those statements comes from outside.
struct FilterTable
{
    FilterTableId id;
    QLatin1String table;
    QLatin1String idColumn;
    // The entry's text: its name, or the term of a saved search.
    QLatin1String nameColumn;
    // A project refers to an entry through rows (entry id, project_id) of mapTable, or through
    // projectColumn, which holds noEntry while it refers to none. Saved searches have neither.
    QLatin1String mapTable;
    QLatin1String projectColumn;
    QLatin1String noEntry;

    // The four kinds of status label: their entry 0 is the default label, which stays.
    bool isStatus() const;

    // Null for a value outside the eight.
    static const FilterTable* find(FilterTableId id);
    // The status kind `kind` counted from 0 (arrangement, lyrics, recording, mix/master); null
    // outside the four.
    static const FilterTable* status(int kind);
    // The table of id, which must be one of the eight.
    static const FilterTable& of(FilterTableId id);
};

} // namespace Vorn
