#pragma once

#include <QtGlobal>

namespace Vorn {

// How the projects table shows the values of a column.
enum class Format : qint32
{
    TEXT = 0,         // as they are
    DATETIME = 1,     // Unix timestamp, date and time
    CHECKBOX = 2,     // 0 or 1, a mark
    PROGRESS_BAR = 3, // fraction 0..1, a bar
    STAR_RATING = 4,  // 0..5 stars
    DATE = 5,         // Unix timestamp, date only
};

// True for the six numbers above; a stored number outside them is not a format.
bool isValidFormatNumber(uint number);

} // namespace Vorn
