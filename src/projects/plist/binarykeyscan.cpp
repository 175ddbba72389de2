/*
 * Looks through a binary property list for a dictionary key whose text holds a NUL unit, without
 * parsing the list. It reads the trailer for the offset table, then visits every object listed
 * there. For each dictionary, it checks the objects its key references point at. Every read goes
 * through BinaryReader::number, which returns nothing outside the data, so malformed input yields
 * false instead of an error.
 */
#include "binarykeyscan.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Plist {

namespace {

constexpr int trailerSize = 32;

class BinaryReader
{
public:
    explicit BinaryReader(const QByteArray& bytes)
        : m_data(reinterpret_cast<const std::uint8_t*>(bytes.constData())),
          m_size(static_cast<std::uint64_t>(bytes.size()))
    {}

    std::uint64_t size() const { return m_size; }

    // Reads `width` bytes big-endian, for example bytes 01 02 with width 2 give 258. Bounds are
    // checked as `width > m_size - offset`, so offset + width cannot wrap.
    std::optional<std::uint64_t> number(std::uint64_t offset, std::uint64_t width) const
    {
        if (width == 0 || width > 8 || offset > m_size || width > m_size - offset)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < width; ++i)
            value = (value << 8) | m_data[offset + i];
        return value;
    }

    // Length of the object at `offset` and where its content starts: the low nibble of the marker,
    // or an integer object after it when the nibble is 0xF.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> lengthAndStart(std::uint64_t offset) const
    {
        const auto marker = number(offset, 1);
        if (!marker)
            return std::nullopt;
        // A low nibble below 0xF is the length itself: marker 0x53 gives length 3 with content at
        // offset + 1. Otherwise the next byte must be 0x1n with n at most 3, giving a length of 1
        // << n bytes, such as 2 bytes for 0x11.
        if ((*marker & 0x0F) != 0x0F)
            return std::make_pair(*marker & 0x0F, offset + 1);
        const auto intMarker = number(offset + 1, 1);
        if (!intMarker || (*intMarker & 0xF0) != 0x10 || (*intMarker & 0x0F) > 3)
            return std::nullopt;
        const std::uint64_t width = std::uint64_t(1) << (*intMarker & 0x0F);
        const auto length = number(offset + 2, width);
        if (!length)
            return std::nullopt;
        return std::make_pair(*length, offset + 2 + width);
    }

    bool textHasNul(std::uint64_t offset) const
    {
        const auto marker = number(offset, 1);
        const auto length = lengthAndStart(offset);
        if (!marker || !length)
            return false;
        const std::uint64_t type = *marker >> 4;
        // Units are 1 byte for kind 0x5 and 2 bytes for kind 0x6. Any other kind gives false, so a
        // key that is no text is not reported here. The division keeps length * unit from
        // wrapping.
        const std::uint64_t unit = type == 0x5 ? 1 : type == 0x6 ? 2 : 0;
        if (unit == 0 || length->first > (m_size - length->second) / unit)
            return false;
        for (std::uint64_t i = 0; i < length->first; ++i) {
            const auto character = number(length->second + i * unit, unit);
            if (character && *character == 0)
                return true;
        }
        return false;
    }

private:
    const std::uint8_t* m_data;
    std::uint64_t m_size;
};

} // namespace

bool hasKeyWithNul(const QByteArray& bytes)
{
    const BinaryReader reader(bytes);
    // Anything shorter than an 8-byte header plus the trailer cannot be a binary list.
    if (reader.size() < 8 + trailerSize)
        return false;
    const std::uint64_t trailer = reader.size() - trailerSize;
    const auto offsetWidth = reader.number(trailer + 6, 1);
    const auto referenceWidth = reader.number(trailer + 7, 1);
    const auto objectCount = reader.number(trailer + 8, 8);
    const auto tableOffset = reader.number(trailer + 24, 8);
    // The division bound keeps objectCount * offsetWidth from wrapping and guarantees that every
    // table entry ends before the trailer.
    if (!offsetWidth || !referenceWidth || !objectCount || !tableOffset || *offsetWidth == 0 ||
        *offsetWidth > 8 || *referenceWidth == 0 || *referenceWidth > 8 || *tableOffset > trailer ||
        *objectCount > (trailer - *tableOffset) / *offsetWidth)
        return false;

    std::vector<std::uint64_t> offsets;
    offsets.reserve(*objectCount);
    for (std::uint64_t i = 0; i < *objectCount; ++i)
        offsets.push_back(*reader.number(*tableOffset + i * *offsetWidth, *offsetWidth));

    for (const std::uint64_t offset : offsets) {
        const auto marker = reader.number(offset, 1);
        if (!marker || (*marker >> 4) != 0xD)
            continue;
        const auto length = reader.lengthAndStart(offset);
        // Only the key references, the first `length` of them, are read, so the bound covers
        // length references and no more.
        if (!length || length->first > (reader.size() - length->second) / *referenceWidth)
            continue;
        // A dictionary lists its key references first, then its value references.
        for (std::uint64_t i = 0; i < length->first; ++i) {
            const auto key = reader.number(length->second + i * *referenceWidth, *referenceWidth);
            // Key references outside the table, and table offsets outside the data, are skipped
            // rather than refused.
            if (key && *key < offsets.size() && reader.textHasNul(offsets[*key]))
                return true;
        }
    }
    return false;
}

} // namespace Plist
