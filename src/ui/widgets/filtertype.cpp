#include "filtertype.h"

#include <array>

namespace {

constexpr int filterTypeCount = 10;
constexpr int firstTableFolder = static_cast<int>(FilterType::SAVED_SEARCH);

static_assert(firstTableFolder + static_cast<int>(Vorn::FilterTableId::MIX_MASTER_STATUS) ==
                  static_cast<int>(FilterType::MIX_MASTER_STATUS),
              "folders 2 to 9 follow the order of the tables");

} // namespace

const Vorn::FilterTable* filterTableOf(FilterType type)
{
    const int table = static_cast<int>(type) - firstTableFolder;
    return table < 0 ? nullptr : Vorn::FilterTable::find(static_cast<Vorn::FilterTableId>(table));
}

FilterType filterTypeOf(Vorn::FilterTableId table)
{
    return static_cast<FilterType>(static_cast<int>(table) + firstTableFolder);
}

QString filterTypeTable(FilterType type)
{
    const Vorn::FilterTable* table = filterTableOf(type);
    return table ? QString(table->table) : QString();
}

bool filterTypeIsModifyable(FilterType type)
{
    const Vorn::FilterTable* table = filterTableOf(type);
    return table && !table->isStatus();
}

bool filterTypeIsStatus(FilterType type)
{
    const Vorn::FilterTable* table = filterTableOf(type);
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
    const QDebugStateSaver saver(debug);
    debug.noquote();
    if (value < 0 || value >= filterTypeCount)
        debug << "(Invalid FilterType)";
    else
        debug << names[static_cast<size_t>(value)];
    return debug;
}
