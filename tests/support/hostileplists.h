#pragma once

#include <QByteArray>
#include <QList>

namespace OrvelleTest {

// Property lists built to hurt a reader: nesting that exhausts a recursive parser's stack, shared
// references that multiply the parsed tree, tables far beyond any real list, broken structure.
// Generated in memory by the tests, the benchmark and the fuzz seeds; never committed as files.
class HostilePlists
{
public:
    struct Case
    {
        QByteArray name;
        QByteArray bytes;
        // A reader must refuse it with Plist::Error; otherwise it must read it.
        bool refused;
    };

    // Every case, the large ones included (up to about 16 MB), and the dearest lists the reader's
    // bounds still accept.
    static QList<Case> all();

    // Binary: a top dictionary {"k": a} where a holds a chain of `depth` nested arrays.
    static QByteArray nestedArrays(int depth);
    // Binary: {"k": [x, x, ... x]} with `count` references to the one string object x.
    static QByteArray sharedReferences(int count, int textLength = 1);
    // Binary: {"k": a1}, where each of `levels` arrays holds `width` references to the next.
    static QByteArray multipliedReferences(int levels, int width);
    // Binary: a dictionary of `keys` keys whose offset is listed `repeats` more times in the table.
    static QByteArray repeatedDictionaryOffsets(int keys, int repeats);
    // Binary: a dictionary of `count` entries that all name one key object and one value.
    static QByteArray duplicateKeys(int count);
    // Binary: {"k": <data>}, the data as long as makes the whole list exactly `size` bytes.
    static QByteArray listOfSize(qsizetype size);
    // Binary: a small valid list followed by an offset table of `entries` entries.
    static QByteArray hugeOffsetTable(int entries);
    // XML: a dictionary of `keys` integer entries, and a chain of `depth` nested arrays.
    static QByteArray xmlDictionary(int keys);
    static QByteArray xmlNestedArrays(int depth);
};

} // namespace OrvelleTest
