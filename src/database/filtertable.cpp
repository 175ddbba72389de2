/*
 * Holds the eight filter tables in one constant array and looks them up by id, sidebar folder or
 * status kind. Ids index the array directly; folders and kinds scan it and return the first match.
 * The returned pointers point into the static array and stay valid for the program's life.
 */
#include "filtertable.h"

#include <array>

namespace Vorn {

namespace {

// An empty name marks a table or column the entry lacks; hasMap and hasColumn test for it.
constexpr QLatin1String none;
constexpr QLatin1String name("name");
// The project column value of the default status label, written into statements as it stands.
constexpr QLatin1String defaultLabel("0");

// In FilterTableId order.
constexpr std::array<FilterTable, 8> tables = {{
    {FilterTableId::SAVED_SEARCHES, FilterType::SAVED_SEARCH, std::nullopt, QLatin1String("saved_searches"),
     QLatin1String("saved_search_id"), QLatin1String("search_term"), none, none, none},
    {FilterTableId::COLLECTIONS, FilterType::COLLECTIONS, std::nullopt, QLatin1String("collections"),
     QLatin1String("collection_id"), name, QLatin1String("collections_projects_map"), none, none},
    {FilterTableId::GENRES, FilterType::GENRES, std::nullopt, QLatin1String("genres"),
     QLatin1String("genre_id"), name, none, QLatin1String("genre_id"), QLatin1String("NULL")},
    {FilterTableId::TAGS, FilterType::TAGS, std::nullopt, QLatin1String("tags"), QLatin1String("tag_id"),
     name, QLatin1String("project_tag_map"), none, none},
    {FilterTableId::ARRANGEMENT_STATUS, FilterType::ARRANGEMENT_STATUS, StatusLabel::Arrangement,
     QLatin1String("arrangement_status"), QLatin1String("arrangement_status_id"), name, none,
     QLatin1String("arrangement_status"), defaultLabel},
    {FilterTableId::LYRICS_STATUS, FilterType::LYRICS_STATUS, StatusLabel::Lyrics,
     QLatin1String("lyrics_status"), QLatin1String("lyrics_status_id"), name, none,
     QLatin1String("lyrics_status"), defaultLabel},
    {FilterTableId::RECORDING_STATUS, FilterType::RECORDING_STATUS, StatusLabel::Recording,
     QLatin1String("recording_status"), QLatin1String("recording_status_id"), name, none,
     QLatin1String("recording_status"), defaultLabel},
    {FilterTableId::MIX_MASTER_STATUS, FilterType::MIX_MASTER_STATUS, StatusLabel::MixMaster,
     QLatin1String("mix_master_status"), QLatin1String("mix_master_status_id"), name, none,
     QLatin1String("mix_master_status"), defaultLabel},
}};

// Checked at compile time: entry i must carry id i, so reordering the array or the enum alone
// stops the build.
constexpr bool inIdOrder()
{
    for (size_t i = 0; i < tables.size(); ++i) {
        if (static_cast<size_t>(tables[i].id) != i)
            return false;
    }
    return true;
}
static_assert(inIdOrder(), "find() indexes the tables by their id");

} // namespace

bool FilterTable::isStatus() const
{
    return status.has_value();
}

const FilterTable* FilterTable::find(FilterTableId id)
{
    const auto index = static_cast<size_t>(id);
    return index < tables.size() ? &tables[index] : nullptr;
}

const FilterTable* FilterTable::inFolder(FilterType folder)
{
    for (const FilterTable& table : tables) {
        if (table.folder == folder)
            return &table;
    }
    return nullptr;
}

const FilterTable* FilterTable::ofStatus(StatusLabel kind)
{
    for (const FilterTable& table : tables) {
        // Comparing the optional with a kind never matches a table without a status.
        if (table.status == kind)
            return &table;
    }
    return nullptr;
}

const FilterTable& FilterTable::of(FilterTableId id)
{
    const FilterTable* table = find(id);
    Q_ASSERT(table);
    // Where Q_ASSERT is compiled out, an invalid id yields the saved searches table instead of a
    // null reference.
    return table ? *table : tables[0];
}

} // namespace Vorn
