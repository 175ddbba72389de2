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

// Converts our value tree into a libplist tree. Raises Plist::Error for texts with embedded NUL
// bytes and dates libplist cannot represent.
NodePtr nodeFromValue(const Value& value);

} // namespace Plist
