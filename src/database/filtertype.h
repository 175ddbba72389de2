#pragma once

#include <QtGlobal>

// The ten folders of the filter sidebar; the value is the folder's top-level row. Kept free of any
// widget header so that non-GUI code and tests can name a folder too.
enum class FilterType : qint32
{
    ALL = 0,
    LAST_SEARCH = 1,
    SAVED_SEARCH = 2,
    COLLECTIONS = 3,
    GENRES = 4,
    TAGS = 5,
    ARRANGEMENT_STATUS = 6,
    LYRICS_STATUS = 7,
    RECORDING_STATUS = 8,
    MIX_MASTER_STATUS = 9,
};
