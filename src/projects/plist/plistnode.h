#pragma once

#include <memory>

#include <plist/plist.h>

#include "projects/plist/plistvalue.h"

namespace Plist {

struct NodeDeleter
{
    void operator()(plist_t node) const;
};

// Owns one libplist tree; freed with plist_free.
using NodePtr = std::unique_ptr<void, NodeDeleter>;

// Converts a libplist tree into our value tree, in time linear in its size. Raises Plist::Error for kinds we
// do not model (UID, a stray key) and for nesting deeper than maximumDepth.
Value valueFromNode(plist_t node);

// The values under `keys` of a dictionary node, converted as valueFromNode converts them. The values
// under other keys are checked as valueFromNode checks them, in the same order, so the same tree
// raises the same Plist::Error, but they are not built.
Dictionary selectedFromDictionary(plist_t dictionary, KeyNames keys);

// Converts our value tree into a libplist tree. Raises Plist::Error for texts with embedded NUL
// bytes and dates libplist cannot represent.
NodePtr nodeFromValue(const Value& value);

} // namespace Plist
