#pragma once

#include <QByteArray>

namespace Plist {

// True when a dictionary of the binary property list `bytes` uses as a key a text that holds a NUL
// character. libplist 2.2 aborts the whole process (an assertion) when asked for such a key, so
// these lists are refused before libplist walks them. Data that is not laid out as a binary list
// gives false and is left to libplist to reject.
bool hasKeyWithNul(const QByteArray& bytes);

} // namespace Plist
