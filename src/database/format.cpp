/*
 * Accepts 0 to 5, DATE being the highest format; uint rules out negatives.
 */
#include "format.h"

namespace Vorn {

bool isValidFormatNumber(uint number)
{
    return number <= static_cast<uint>(Format::DATE);
}

} // namespace Vorn
