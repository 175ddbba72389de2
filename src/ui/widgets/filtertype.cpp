#include "filtertype.h"

#include <array>

namespace {

constexpr int filterTypeCount = 10;

bool inRange(FilterType type, int first, int last)
{
    const int value = static_cast<int>(type);
    return value >= first && value <= last;
}

} // namespace

QString filterTypeTable(FilterType type)
{
    switch (type) {
    case FilterType::SAVED_SEARCH:
        return QStringLiteral("saved_searches");
    case FilterType::COLLECTIONS:
        return QStringLiteral("collections");
    case FilterType::GENRES:
        return QStringLiteral("genres");
    case FilterType::TAGS:
        return QStringLiteral("tags");
    case FilterType::ARRANGEMENT_STATUS:
        return QStringLiteral("arrangement_status");
    case FilterType::LYRICS_STATUS:
        return QStringLiteral("lyrics_status");
    case FilterType::RECORDING_STATUS:
        return QStringLiteral("recording_status");
    case FilterType::MIX_MASTER_STATUS:
        return QStringLiteral("mix_master_status");
    default:
        return QString();
    }
}

bool filterTypeIsModifyable(FilterType type)
{
    return inRange(type, 2, 5);
}

bool filterTypeIsStatus(FilterType type)
{
    return inRange(type, 6, 9);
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
