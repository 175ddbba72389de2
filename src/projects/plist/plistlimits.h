#pragma once

#include <cstdint>

// Bounds on what the kit parses. A package's property lists are a few kilobytes and a few hundred
// values nested a few levels deep; these leave ample room and stop hostile lists before they
// exhaust the stack, the memory or the time of a reader.
namespace Plist {

// Nesting levels, the top object counted as one.
constexpr int maximumDepth = 512;

// Values the parse would build, each reference to a shared object counted every time it is met,
// and dictionary keys counted as values.
constexpr std::uint64_t maximumNodes = 2u * 1024 * 1024;

// Bytes of text and data the parse would copy, shared objects counted every time they are met.
constexpr std::uint64_t maximumPayload = 64u * 1024 * 1024;

// Keys of one XML dictionary: libplist compares each new key with every earlier one, so the time of
// its XML parse grows with the square of this number.
constexpr std::uint64_t maximumXmlKeys = 16u * 1024;

} // namespace Plist
