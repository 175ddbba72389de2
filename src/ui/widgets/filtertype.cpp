/*
 * Answers questions about a sidebar folder by looking up the FilterTable behind it. A folder with
 * no table gets null, an empty name or false. The debug operator prints a folder by its name, and
 * any value outside the ten listed as invalid.
 */
#include "filtertype.h"

#include <array>

namespace Vorn {

namespace {

// The number of FilterType values, and of names the debug operator holds; the two must grow
// together.
constexpr int filterTypeCount = 10;

} // namespace

const FilterTable* filterTableOf(FilterType type)
{
    return FilterTable::inFolder(type);
}

FilterType filterTypeOf(FilterTableId table)
{
    return FilterTable::of(table).folder;
}

QString filterTypeTable(FilterType type)
{
    const FilterTable* table = filterTableOf(type);
    return table ? QString(table->table) : QString();
}

bool filterTypeIsModifyable(FilterType type)
{
    const FilterTable* table = filterTableOf(type);
    // A folder without a table is not modifyable either.
    return table && !table->isStatus();
}

bool filterTypeIsStatus(FilterType type)
{
    const FilterTable* table = filterTableOf(type);
    return table && table->isStatus();
}

QDebug operator<<(QDebug debug, const FilterType& type)
{
    static const std::array<const char*, filterTypeCount> names = {"FilterType::ALL",
                                                                   "FilterType::LAST_SEARCH",
                                                                   "FilterType::SAVED_SEARCH",
                                                                   "FilterType::COLLECTIONS",
                                                                   "FilterType::GENRES",
                                                                   "FilterType::TAGS",
                                                                   "FilterType::ARRANGEMENT_STATUS",
                                                                   "FilterType::LYRICS_STATUS",
                                                                   "FilterType::RECORDING_STATUS",
                                                                   "FilterType::MIX_MASTER_STATUS"};
    const int value = static_cast<int>(type);
    // Restores the stream's quoting when this returns, so noquote affects only this value.
    const QDebugStateSaver saver(debug);
    debug.noquote();
    // A value cast from an out-of-range int prints as invalid instead of indexing the array.
    if (value < 0 || value >= filterTypeCount)
        debug << "(Invalid FilterType)";
    else
        debug << names[static_cast<size_t>(value)];
    return debug;
}

} // namespace Vorn
