#pragma once

#include <cstdint>

// Bounds on what the kit parses. A package's property lists are a few kilobytes and a few hundred
// values nested a few levels deep; these leave ample room and stop hostile lists before they
// exhaust the stack, the memory or the time of a reader. Together they keep the dearest list
// accepted to a small fraction of a second and a few MiB, so that four readers at once stay within
// the catalogue's memory goal.
namespace Plist {

// Bytes of one list, checked before it is read in: no list of a package comes near it.
constexpr std::int64_t maximumSize = 1024 * 1024;

// Nesting levels, the top object counted as one.
constexpr int maximumDepth = 512;

// Values the parse would build, each reference to a shared object counted every time it is met,
// and dictionary keys counted as values. The parse's time and memory grow with it: a small list of
// shared references must not stand for a million values.
constexpr std::uint64_t maximumNodes = 16u * 1024;

// Bytes of text and data the parse would copy, shared objects counted every time they are met.
constexpr std::uint64_t maximumPayload = 1024u * 1024;

// Keys of one XML dictionary: libplist compares each new key with every earlier one, so the time of
// its XML parse grows with the square of this number.
constexpr std::uint64_t maximumXmlKeys = 2u * 1024;

} // namespace Plist
