#pragma once

#include <QByteArray>

namespace Plist {

// Checks an XML property list before libplist parses it: one pass over the tags, without recursion
// and in time linear in the data, that refuses with Plist::Error a list beyond the bounds of
// plistlimits.h (nesting depth, values, keys of one dictionary) or whose closing tags do not match
// its opening ones. What it does not judge (names of elements, their text) is left to libplist.
// Any thread.
void checkXmlStructure(const QByteArray& bytes);

} // namespace Plist
