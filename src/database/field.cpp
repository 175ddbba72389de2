/*
 * Compares fields by name alone; display name, format, visibility and order are ignored.
 */
#include "field.h"

namespace Vorn {

bool operator==(const Field& a, const Field& b)
{
    return a.name == b.name;
}

bool operator!=(const Field& a, const Field& b)
{
    return !(a == b);
}

} // namespace Vorn
