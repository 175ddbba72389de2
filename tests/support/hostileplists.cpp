/*
 * Builds binary and XML property lists in memory for reader tests. Assembler keeps objects in
 * adding order after the bplist00 header, so an object's index is what references and the
 * trailer's top field name, and finish() appends the offset table and the 32-byte trailer. The
 * public builders compose a top dictionary {"k": ...} from Assembler's helpers. all() sets them at
 * and one past the Plist limits, and brokenStructure() patches single trailer fields of one valid
 * list. Each case records whether a reader must refuse it.
 */
#include "hostileplists.h"

#include <QtEndian>

#include "projects/plist/plistlimits.h"

namespace OrvelleTest {

namespace {

// Keeps only the low `width` bytes, most significant first: 0x0102 gives 01 02 at width 2 and just
// 02 at width 1.
QByteArray bigEndian(quint64 value, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        bytes[i] = static_cast<char>(value & 0xFF);
    return bytes;
}

// Returns the least of 1, 2, 4 or 8 bytes that holds the value: 65,536 needs three bytes, rounded
// up to 4, anything past four bytes takes 8, and zero gives 1.
int widthOf(quint64 value)
{
    int width = 1;
    while (width < 8 && (value >> (8 * width)) != 0)
        ++width;
    return width == 3 ? 4 : width > 4 ? 8 : width;
}

// Marker byte of `type` (high nibble) and `length`, with the longer length form past 14.
QByteArray header(quint8 type, quint64 length)
{
    // Short lengths share the marker byte: type 0xA with length 3 gives 0xA3.
    if (length < 15)
        return QByteArray(1, static_cast<char>((type << 4) | length));
    // Past 14 the low nibble is 0x0F and an integer follows, whose marker is 0x10 plus the log2 of
    // its width: length 20 gives 0x10 and one byte, and 300 gives 0x11 and two bytes.
    const int width = widthOf(length);
    const int power = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
    return QByteArray(1, static_cast<char>((type << 4) | 0x0F)) + char(0x10 | power) +
           bigEndian(length, width);
}

// Lays out a binary list object by object; references are indexes into the offset table.
class Assembler
{
public:
    explicit Assembler(int referenceSize) : m_referenceSize(referenceSize) {}

    quint64 add(const QByteArray& object)
    {
        m_objects.append(object);
        return static_cast<quint64>(m_objects.size() - 1);
    }

    QByteArray reference(quint64 index) const { return bigEndian(index, m_referenceSize); }

    QByteArray ascii(const QByteArray& text) const { return header(0x5, text.size()) + text; }

    // An array of `count` references to `target`.
    QByteArray repeatedArray(quint64 count, quint64 target) const
    {
        QByteArray array = header(0xA, count);
        const QByteArray item = reference(target);
        array.reserve(array.size() + static_cast<int>(count) * item.size());
        for (quint64 i = 0; i < count; ++i)
            array += item;
        return array;
    }

    // One-entry dictionary.
    QByteArray pair(quint64 key, quint64 value) const
    {
        return header(0xD, 1) + reference(key) + reference(value);
    }

    // `extraOffsets` more table entries all point at object `extraTarget`.
    QByteArray finish(quint64 top, quint64 extraOffsets = 0, quint64 extraTarget = 0) const
    {
        QByteArray data("bplist00");
        QList<quint64> offsets;
        for (const QByteArray& object : m_objects) {
            offsets.append(static_cast<quint64>(data.size()));
            data += object;
        }
        const quint64 tableOffset = static_cast<quint64>(data.size());
        // Every object offset is below the table's own offset, so the width that holds the table
        // offset holds them all.
        const int offsetSize = widthOf(tableOffset);
        data.reserve(data.size() + (offsets.size() + static_cast<int>(extraOffsets)) * offsetSize + 32);
        for (const quint64 offset : offsets)
            data += bigEndian(offset, offsetSize);
        // The extra entries repeat one object's offset; QList::value gives 0 when extraTarget is
        // past the objects.
        const QByteArray extra = bigEndian(offsets.value(static_cast<int>(extraTarget)), offsetSize);
        for (quint64 i = 0; i < extraOffsets; ++i)
            data += extra;
        // The 32-byte trailer holds six zero bytes, the offset size at 6, the reference size at 7,
        // then the object count, top index and table offset as 8-byte fields at 8, 16 and 24, the
        // positions patchTrailer() uses.
        data += QByteArray(6, '\0');
        data += char(offsetSize);
        data += char(m_referenceSize);
        // The count includes the extra entries, so the table claims that many objects.
        data += bigEndian(static_cast<quint64>(offsets.size()) + extraOffsets, 8);
        data += bigEndian(top, 8);
        data += bigEndian(tableOffset, 8);
        return data;
    }

private:
    int m_referenceSize;
    QList<QByteArray> m_objects;
};

// Replaces the trailer field at `position` (counted from the trailer's start).
QByteArray patchTrailer(QByteArray bytes, int position, const QByteArray& value)
{
    bytes.replace(bytes.size() - 32 + position, value.size(), value);
    return bytes;
}

// {"k": [1]} with one-byte references; objects: 0 dict, 1 "k", 2 array, 3 integer.
QByteArray smallList(const QByteArray& arrayObject)
{
    Assembler list(1);
    list.add(list.pair(1, 2));
    list.add(list.ascii("k"));
    list.add(arrayObject);
    list.add(QByteArray("\x10\x01", 2));
    return list.finish(0);
}

QList<HostilePlists::Case> brokenStructure()
{
    const QByteArray valid = smallList(QByteArray("\xA1\x03", 2));
    Assembler integerKey(1);
    // The key and the value both reference object 1, the integer.
    integerKey.add(integerKey.pair(1, 1));
    integerKey.add(QByteArray("\x10\x07", 2));
    // Patches of the valid list: top index 4 is one past its four objects, table offset 2 lies
    // inside the bplist00 header, and a count of 1000 faces a table of four entries.
    return {
        {"valid small list", valid, false},
        {"array that holds itself", smallList(QByteArray("\xA1\x02", 2)), true},
        {"reference beyond the table", smallList(QByteArray("\xA1\x09", 2)), true},
        {"array longer than the data", smallList(QByteArray("\xAF\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10)),
         true},
        {"top object beyond the table", patchTrailer(valid, 16, bigEndian(4, 8)), true},
        {"offset table beyond the data", patchTrailer(valid, 24, bigEndian(1u << 30, 8)), true},
        {"offset table inside the header", patchTrailer(valid, 24, bigEndian(2, 8)), true},
        {"object count beyond the table", patchTrailer(valid, 8, bigEndian(1000, 8)), true},
        {"reference size of zero", patchTrailer(valid, 7, QByteArray(1, '\0')), true},
        {"offset size of nine", patchTrailer(valid, 6, QByteArray(1, '\x09')), true},
        {"key that is an integer", integerKey.finish(0), true},
        {"trailer only", QByteArray("bplist00") + QByteArray(32, '\0'), true},
    };
}

} // namespace

QByteArray HostilePlists::nestedArrays(int depth)
{
    // Objects: 0 the dictionary, 1 its key, 2.. the arrays, each holding the next.
    Assembler list(4);
    // Four-byte references are used because 100,000 levels need indexes past 65,535, the most that
    // two bytes hold.
    list.add(list.pair(1, 2));
    list.add(list.ascii("k"));
    const int arrays = depth - 1;
    // The dictionary plus depth − 1 arrays gives depth containers: depth 3 makes object 2 hold a
    // reference to object 3 and leaves object 3 empty, so dict → array → array.
    for (int i = 0; i < arrays; ++i)
        list.add(i + 1 < arrays ? header(0xA, 1) + list.reference(static_cast<quint64>(i) + 3)
                                : header(0xA, 0));
    return list.finish(0);
}

QByteArray HostilePlists::sharedReferences(int count, int textLength)
{
    Assembler list(1);
    list.add(list.pair(1, 2));
    list.add(list.ascii("k"));
    // Repeating reference 3 count times keeps the file small, while a full expansion holds count
    // strings, count × textLength bytes in all.
    list.add(list.repeatedArray(static_cast<quint64>(count), 3));
    list.add(list.ascii(QByteArray(textLength, 'x')));
    return list.finish(0);
}

QByteArray HostilePlists::multipliedReferences(int levels, int width)
{
    Assembler list(4);
    list.add(list.pair(1, 2));
    list.add(list.ascii("k"));
    // The array at object level + 2 references object level + 3 width times, and the last level's
    // target is the string added after the loop, so expansion gives width^levels strings: 200^3 =
    // 8,000,000.
    for (int level = 0; level < levels; ++level)
        list.add(list.repeatedArray(static_cast<quint64>(width), static_cast<quint64>(level) + 3));
    list.add(list.ascii("x"));
    return list.finish(0);
}

QByteArray HostilePlists::repeatedDictionaryOffsets(int keys, int repeats)
{
    // Objects: 0 the dictionary, 1 its one value, 2.. its keys.
    Assembler list(2);
    QByteArray dictionary = header(0xD, static_cast<quint64>(keys));
    for (int i = 0; i < keys; ++i)
        dictionary += list.reference(static_cast<quint64>(i) + 2);
    for (int i = 0; i < keys; ++i)
        dictionary += list.reference(1);
    list.add(dictionary);
    list.add(QByteArray("\x10\x01", 2));
    // rightJustified pads to eight characters with 'k', so 7 becomes kkkkkkk7 and every key
    // differs.
    for (int i = 0; i < keys; ++i)
        list.add(list.ascii(QByteArray::number(i).rightJustified(8, 'k')));
    // The repeated table entries all hold the offset of object 0, the dictionary.
    return list.finish(0, static_cast<quint64>(repeats), 0);
}

QByteArray HostilePlists::duplicateKeys(int count)
{
    // Objects: 0 the dictionary, 1 the key, 2 the value.
    Assembler list(1);
    QByteArray dictionary = header(0xD, static_cast<quint64>(count));
    // Every key references object 1 and every value references object 2, one byte each.
    dictionary += QByteArray(count, '\x01');
    dictionary += QByteArray(count, '\x02');
    list.add(dictionary);
    list.add(list.ascii("k"));
    list.add(QByteArray("\x10\x01", 2));
    return list.finish(0);
}

QByteArray HostilePlists::listOfSize(qsizetype size)
{
    // The data's length header grows with it, so the length is found by trying.
    for (qsizetype length = size; length >= 0; --length) {
        // Each try rebuilds the whole list and keeps the first length, counting down from size,
        // whose total is exactly size; if a wider length header makes size unreachable, no length
        // matches and an empty array comes back.
        Assembler list(1);
        list.add(list.pair(1, 2));
        list.add(list.ascii("k"));
        list.add(header(0x4, static_cast<quint64>(length)) + QByteArray(length, 'x'));
        const QByteArray bytes = list.finish(0);
        if (bytes.size() == size)
            return bytes;
    }
    return {};
}

QByteArray HostilePlists::hugeOffsetTable(int entries)
{
    Assembler list(1);
    list.add(list.pair(1, 2));
    list.add(list.ascii("k"));
    list.add(QByteArray("\x10\x01", 2));
    // The table offset is 15, so entries are one byte wide, and 16 million extra entries repeating
    // object 2's offset make about 16 MB.
    return list.finish(0, static_cast<quint64>(entries), 2);
}

QByteArray HostilePlists::xmlDictionary(int keys)
{
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n");
    xml.reserve(xml.size() + keys * 48);
    for (int i = 0; i < keys; ++i) {
        const QByteArray number = QByteArray::number(i);
        xml += "<key>k" + number + "</key><integer>" + number + "</integer>\n";
    }
    return xml + "</dict>\n</plist>\n";
}

QByteArray HostilePlists::xmlNestedArrays(int depth)
{
    // depth − 1 arrays inside the dictionary count depth levels, as nestedArrays() does.
    const int arrays = depth - 1;
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>k</key>");
    xml += QByteArray("<array>").repeated(arrays);
    xml += QByteArray("</array>").repeated(arrays);
    return xml + "</dict></plist>\n";
}

QList<HostilePlists::Case> HostilePlists::all()
{
    constexpr int depthBound = Plist::maximumDepth;
    constexpr int valueBound = static_cast<int>(Plist::maximumNodes);
    QList<Case> cases = {
        {"100,000 nested arrays", nestedArrays(100000), true},
        {"nesting at the depth bound", nestedArrays(depthBound), false},
        {"nesting one beyond the depth bound", nestedArrays(depthBound + 1), true},
        {"262,000 references to one object", sharedReferences(262000), true},
        {"references at the value bound", sharedReferences(valueBound - 3), false},
        {"references one beyond the value bound", sharedReferences(valueBound - 2), true},
        {"1,000,000 duplicate keys", duplicateKeys(1000 * 1000), true},
        {"duplicate keys at the value bound", duplicateKeys((valueBound - 1) / 2), false},
        {"list at the size bound", listOfSize(Plist::maximumSize), false},
        {"list one byte beyond the size bound", listOfSize(Plist::maximumSize + 1), true},
        {"references to one text at the payload bound",
         sharedReferences(static_cast<int>(Plist::maximumPayload / 1024) - 1, 1024), false},
        {"references at the value and payload bounds",
         sharedReferences(valueBound - 3, static_cast<int>(Plist::maximumPayload / Plist::maximumNodes) - 1),
         false},
        {"references multiplied to 8 million nodes", multipliedReferences(3, 200), true},
        {"100,000 references to one 1 KB text", sharedReferences(100000, 1024), true},
        {"dictionary offset listed 5,000 times", repeatedDictionaryOffsets(1000, 5000), false},
        {"offset table of 16 million entries", hugeOffsetTable(16 * 1000 * 1000), true},
        {"xml dictionary of 1,000,000 keys", xmlDictionary(1000 * 1000), true},
        {"xml dictionary at the key bound", xmlDictionary(static_cast<int>(Plist::maximumXmlKeys)), false},
        {"xml 100,000 nested arrays", xmlNestedArrays(100000), true},
        {"xml nesting at the depth bound", xmlNestedArrays(depthBound), false},
        {"xml nesting one beyond the depth bound", xmlNestedArrays(depthBound + 1), true},
    };
    cases += brokenStructure();
    return cases;
}

} // namespace OrvelleTest
