/*
 * Checks the structure of a binary property list before it is parsed, throwing Error through
 * refuse at the first problem. run reads and checks the trailer, makes one Summary per
 * offset-table entry, then walks depth-first from the top object with an explicit stack of Frames.
 * objectAt decodes each object and bounds its content to the object data before the offset table.
 * Dictionary keys must be text without a NUL. Each finished object keeps its sums of nodes,
 * payload and height, so an object shared by many parents is added to each of them without being
 * walked again. The limits are maximumNodes, maximumPayload and maximumDepth.
 */
#include "binarystructure.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "projects/plist/plisterror.h"
#include "projects/plist/plistlimits.h"

namespace Plist {

namespace {

using u64 = std::uint64_t;

constexpr u64 headerSize = 8;
constexpr u64 trailerSize = 32;

[[noreturn]] void refuse(const std::string& reason)
{
    throw Error("Binary property list refused: " + reason);
}

// Caps the sum at UINT64_MAX, so running totals cannot wrap to a small value and slip under the
// limits.
u64 saturatingAdd(u64 a, u64 b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// libplist reads these widths; Apple's and libplist's writers use no others.
bool isUsualWidth(u64 width)
{
    return width == 1 || width == 2 || width == 4 || width == 8;
}

// One object as the parse would see it: its kind, where its content lies, how many references it
// holds and the bytes it copies.
struct Object
{
    std::uint8_t type = 0;
    // Zero for kinds whose content follows the marker directly; objectAt then measures from offset
    // + 1.
    u64 contentStart = 0;
    // A dictionary holds keys and values: one of length 3 has 6 references.
    u64 references = 0;
    // Bytes of text or data content, summed against maximumPayload.
    u64 payload = 0;
    // textLength counts units; textUnit is their size in bytes, 1 or 2, as checkKey steps through
    // them.
    u64 textLength = 0;
    u64 textUnit = 0;

    bool isContainer() const { return type == 0xA || type == 0xC || type == 0xD; }
    bool isText() const { return type == 0x5 || type == 0x6; }
};

// onPath marks an object whose frame is on the stack; meeting it again as a child means a cycle.
// done marks an object whose sums are final.
constexpr std::uint8_t unvisited = 0;
constexpr std::uint8_t onPath = 1;
constexpr std::uint8_t done = 2;

// What the walk keeps per object of the offset table.
struct Summary
{
    std::uint32_t nodes = 0;
    std::uint32_t payload = 0;
    std::uint16_t height = 0;
    std::uint8_t state = unvisited;
    // Set once a key object has been scanned, so a key shared by many dictionaries is read once.
    bool keyChecked = false;
};

// next is the position of the next reference to read. nodes starts at 1 for the object itself, and
// height at 1 for an object with no children.
struct Frame
{
    u64 index;
    Object object;
    u64 next;
    u64 nodes;
    u64 payload;
    u64 height;
};

class StructureWalk
{
public:
    explicit StructureWalk(const QByteArray& bytes)
        : m_data(reinterpret_cast<const std::uint8_t*>(bytes.constData())),
          m_size(static_cast<u64>(bytes.size()))
    {}

    void run()
    {
        readTrailer();
        m_summaries.resize(m_objectCount);
        walkFrom(m_top);
    }

private:
    // Unlike the reader in binarykeyscan, this throws on any read outside the data, so a bad field
    // ends the whole check.
    u64 number(u64 offset, u64 width) const
    {
        if (offset > m_size || width > m_size - offset)
            refuse("a field lies outside the data");
        u64 value = 0;
        for (u64 i = 0; i < width; ++i)
            value = (value << 8) | m_data[offset + i];
        return value;
    }

    // Trailer fields, from its start: offset size at 6, reference size at 7, object count at 8,
    // top index at 16 and table offset at 24. The table must start after the header and fit before
    // the trailer; the division keeps count * size from wrapping.
    void readTrailer()
    {
        if (m_size < headerSize + trailerSize)
            refuse("too short for a trailer");
        const u64 trailer = m_size - trailerSize;
        m_offsetSize = number(trailer + 6, 1);
        m_referenceSize = number(trailer + 7, 1);
        m_objectCount = number(trailer + 8, 8);
        m_top = number(trailer + 16, 8);
        m_tableOffset = number(trailer + 24, 8);
        if (!isUsualWidth(m_offsetSize) || !isUsualWidth(m_referenceSize))
            refuse("unusual offset or reference size");
        if (m_objectCount == 0 || m_top >= m_objectCount)
            refuse("the top object is not in the offset table");
        if (m_objectCount > maximumNodes)
            refuse("more objects than the reader allows");
        if (m_tableOffset < headerSize || m_tableOffset > trailer ||
            m_objectCount > (trailer - m_tableOffset) / m_offsetSize)
            refuse("the offset table lies outside the data");
    }

    // Length from the marker's low nibble, or from the integer object after it when that is 0xF.
    std::pair<u64, u64> lengthAndStart(u64 offset, u64 nibble) const
    {
        // Marker 0x5F followed by 0x10 and one byte 40 gives length 64 with content at offset + 3.
        if (nibble != 0xF)
            return {nibble, offset + 1};
        const u64 intMarker = number(offset + 1, 1);
        if ((intMarker >> 4) != 0x1 || (intMarker & 0xF) > 3)
            refuse("an object's length is no integer");
        const u64 width = u64(1) << (intMarker & 0xF);
        return {number(offset + 2, width), offset + 2 + width};
    }

    Object objectAt(u64 index) const
    {
        // The caller has already checked that `index` is below m_objectCount: the top index in
        // readTrailer, children in walkFrom. The object itself must start between the header and
        // the offset table.
        const u64 offset = number(m_tableOffset + index * m_offsetSize, m_offsetSize);
        if (offset < headerSize || offset >= m_tableOffset)
            refuse("an object's offset lies outside the object data");
        const u64 marker = number(offset, 1);
        Object object;
        object.type = static_cast<std::uint8_t>(marker >> 4);
        const u64 nibble = marker & 0xF;
        u64 contentBytes = 0;
        switch (object.type) {
        case 0x0:
            if (nibble != 0x0 && nibble != 0x8 && nibble != 0x9 && nibble != 0xF)
                refuse("an object of unknown kind");
            break;
        case 0x1:
            if (nibble > 4)
                refuse("an integer of unknown width");
            // Nibble n gives 1 << n content bytes, such as 8 for nibble 3.
            contentBytes = u64(1) << nibble;
            break;
        case 0x2:
            if (nibble != 2 && nibble != 3)
                refuse("a real of unknown width");
            contentBytes = u64(1) << nibble;
            break;
        case 0x3:
            if (nibble != 3)
                refuse("a date of unknown width");
            contentBytes = 8;
            break;
        case 0x8:
            contentBytes = nibble + 1;
            break;
        case 0x4:
        case 0x5:
        case 0x6:
        case 0xA:
        case 0xC:
        case 0xD: {
            const auto [length, start] = lengthAndStart(offset, nibble);
            // The unit is 2 bytes for kind 0x6, the reference size for containers, and twice that
            // for kind 0xD, which lists keys and then values. For example, length 3 with reference
            // size 2 gives 12 bytes. The division keeps length * unit from wrapping.
            const u64 unit = object.type == 0x6     ? 2
                             : object.isContainer() ? m_referenceSize * (object.type == 0xD ? 2 : 1)
                                                    : 1;
            if (start > m_tableOffset || length > (m_tableOffset - start) / unit)
                refuse("an object runs past the object data");
            object.contentStart = start;
            contentBytes = length * unit;
            if (object.isContainer())
                object.references = object.type == 0xD ? length * 2 : length;
            else
                object.payload = contentBytes;
            if (object.isText()) {
                object.textLength = length;
                object.textUnit = unit;
            }
            break;
        }
        default:
            refuse("an object of unknown kind");
        }
        // Kinds with content right after the marker are checked here. For example, an integer with
        // nibble 2 needs 4 bytes from offset + 1, ending no later than the offset table.
        const u64 start = object.contentStart ? object.contentStart : offset + 1;
        if (start > m_tableOffset || contentBytes > m_tableOffset - start)
            refuse("an object runs past the object data");
        return object;
    }

    // libplist aborts on a key that is no text or whose text holds a NUL character. Each key object
    // is scanned once; the bytes scanned are bounded with the copied bytes.
    void checkKey(u64 index)
    {
        Summary& summary = m_summaries[index];
        if (summary.keyChecked)
            return;
        const Object key = objectAt(index);
        // Only kinds 0x5 and 0x6 are text; a number or container used as a key is refused.
        if (!key.isText())
            refuse("a dictionary key is no text");
        for (u64 i = 0; i < key.textLength; ++i) {
            if (number(key.contentStart + i * key.textUnit, key.textUnit) == 0)
                refuse("a dictionary key holds a NUL character");
        }
        summary.keyChecked = true;
    }

    // Every distinct object met adds its own references and bytes. The parse builds each object at
    // least once, so totals past the bounds mean the parse would exceed them too; checking them as
    // the walk goes keeps its own work linear whatever the offset table repeats.
    void countDistinct(const Object& object)
    {
        // Called only from enter, which sees each object once, so these totals count distinct
        // objects even when the offset table repeats offsets.
        m_distinctReferences = saturatingAdd(m_distinctReferences, object.references);
        m_distinctPayload = saturatingAdd(m_distinctPayload, object.payload);
        if (m_distinctReferences > maximumNodes)
            refuse("more values than the reader allows");
        if (m_distinctPayload > maximumPayload)
            refuse("more text and data than the reader allows");
    }

    Frame enter(u64 index)
    {
        const Object object = objectAt(index);
        countDistinct(object);
        m_summaries[index].state = onPath;
        // Nodes start at 1 and height at 1 for the object itself; its own payload is counted
        // before any child.
        return Frame{index, object, 0, 1, object.payload, 1};
    }

    void finish(const Frame& frame)
    {
        // Once done, the sums are reused by every later parent that references this object.
        Summary& summary = m_summaries[frame.index];
        summary.state = done;
        summary.nodes = static_cast<std::uint32_t>(frame.nodes);
        summary.payload = static_cast<std::uint32_t>(frame.payload);
        summary.height = static_cast<std::uint16_t>(frame.height);
    }

    static void addChild(Frame& parent, const Summary& child)
    {
        parent.nodes += child.nodes;
        parent.payload += child.payload;
        // Height is the tallest child plus one: children of heights 1 and 3 give 4.
        parent.height = std::max<u64>(parent.height, u64(child.height) + 1);
        if (parent.nodes > maximumNodes)
            refuse("more values than the reader allows");
        if (parent.payload > maximumPayload)
            refuse("more text and data than the reader allows");
        if (parent.height > u64(maximumDepth))
            refuse("nested too deeply");
    }

    // Post-order walk: each object is summed once from its children's sums, as the parse would
    // build it once per reference.
    void walkFrom(u64 top)
    {
        std::vector<Frame> path;
        // A package's lists nest a few levels: one allocation for the walk.
        path.reserve(8);
        path.push_back(enter(top));
        while (!path.empty()) {
            // Taken anew each turn because the push_back below may move the vector's elements.
            Frame& frame = path.back();
            if (frame.next == frame.object.references) {
                // Copied because pop_back destroys the frame before its sums are added to the
                // parent.
                const Frame finished = frame;
                finish(finished);
                path.pop_back();
                if (!path.empty())
                    addChild(path.back(), m_summaries[finished.index]);
                continue;
            }
            const u64 position = frame.next++;
            const u64 child = number(frame.object.contentStart + position * m_referenceSize, m_referenceSize);
            if (child >= m_objectCount)
                refuse("a reference lies outside the offset table");
            // Keys are the first half of a dictionary's references.
            const bool isKey = frame.object.type == 0xD && position < frame.object.references / 2;
            if (isKey)
                checkKey(child);
            switch (m_summaries[child].state) {
            case onPath:
                // refuse throws, so this case never falls through into the next one.
                refuse("an object contains itself");
            case done:
                // A finished child is added from its summary, not walked again, which keeps the
                // work linear in distinct objects.
                addChild(frame, m_summaries[child]);
                break;
            default:
                // The stack size is the depth of the path, so this refuses nesting before the
                // frame is pushed.
                if (path.size() >= static_cast<std::size_t>(maximumDepth))
                    refuse("nested too deeply");
                path.push_back(enter(child));
            }
        }
        // Reached only if the loop emptied the stack without finishing the top object.
        if (m_summaries[top].state != done)
            refuse("the walk did not end");
    }

    const std::uint8_t* m_data;
    u64 m_size;
    u64 m_offsetSize = 0;
    u64 m_referenceSize = 0;
    u64 m_objectCount = 0;
    u64 m_top = 0;
    u64 m_tableOffset = 0;
    u64 m_distinctReferences = 0;
    u64 m_distinctPayload = 0;
    std::vector<Summary> m_summaries;
};

} // namespace

void checkBinaryStructure(const QByteArray& bytes)
{
    // Returns normally only when every check passed; any failure arrives as a thrown Error.
    StructureWalk(bytes).run();
}

} // namespace Plist
