#pragma once

#include <optional>

#include <QLatin1String>
#include <QtGlobal>

namespace Vorn {

// The ten folders of the filter sidebar; the value is the folder's top-level row. Folders 2 to 9
// each list the entries of one catalogue table (FilterTable::folder).
enum class FilterType : qint32
{
    ALL = 0,                // every project
    LAST_SEARCH = 1,        // what the search box found last
    SAVED_SEARCH = 2,       // searches the user kept, each run again when chosen
    COLLECTIONS = 3,        // the user's collections, a project in any number of them
    GENRES = 4,             // genres, one per project
    TAGS = 5,               // tags, any number per project
    ARRANGEMENT_STATUS = 6, // the four status kinds, one label of each per project
    LYRICS_STATUS = 7,
    RECORDING_STATUS = 8,
    MIX_MASTER_STATUS = 9,
};

// The four status kinds every project carries; the value is the row of the kind in the status
// page's combo box.
enum class StatusLabel : qint32
{
    Arrangement = 0,
    Lyrics = 1,
    Recording = 2,
    MixMaster = 3,
};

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

// One table behind a sidebar filter: where its entries are stored, how a project refers to one,
// and the sidebar folder and status kind it stands for. The only place that names these tables and
// columns, and that maps the folders and status kinds onto them; FilterStatements builds every
// statement about them from here, so no table or column name in those statements comes from outside.
struct FilterTable
{
    FilterTableId id;
    // The sidebar folder that lists the entries.
    FilterType folder;
    // The status kind, for the four tables of status labels.
    std::optional<StatusLabel> status;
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
    // The table behind a sidebar folder; null for ALL, LAST_SEARCH and values outside the ten.
    static const FilterTable* inFolder(FilterType folder);
    // The table of a status kind's labels; null outside the four.
    static const FilterTable* ofStatus(StatusLabel kind);
    // The table of id, which must be one of the eight.
    static const FilterTable& of(FilterTableId id);
};

} // namespace Vorn
