#pragma once

#include <QByteArray>

namespace Plist {

// Checks a binary property list before libplist parses it, whose recursive parser would overflow
// the stack on deep nesting, copy a shared object once per reference and abort on a dictionary key
// that is no text or holds a NUL character. Walks the trailer, the offset table and every object
// reachable from the top object once, without recursion, in time linear in the data, and raises
// Plist::Error naming the first fault: a field or reference outside the data, a cycle, an object of
// unknown kind, a bad key, or a parse beyond the bounds of plistlimits.h (nesting depth, values,
// copied bytes). Any thread.
void checkBinaryStructure(const QByteArray& bytes);

} // namespace Plist
