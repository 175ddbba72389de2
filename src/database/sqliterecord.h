#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QVariantList>

namespace Vorn {

// One row as SQLite's file format stores it: a header of serial types, one per column, then the
// values. Decoded strictly, as bytes a failing disk overwrote must be told from a row: the values
// must fill the record exactly, and text must be valid in the file's encoding. Any thread.
class SqliteRecord
{
public:
    // The file header's text encoding (its bytes 56-59).
    enum class Encoding
    {
        UTF8 = 1,
        UTF16LE = 2,
        UTF16BE = 3,
    };

    // A serial type's storage class, as a column's declared type is checked against it.
    enum class Storage
    {
        NULL_VALUE,
        INTEGER,
        REAL,
        TEXT,
        BLOB,
    };

    // The serial type of each column, and its value: NULL as an invalid QVariant, integers as
    // qlonglong, reals as double, text as QString, blobs as QByteArray.
    QList<qint64> serialTypes;
    QVariantList values;

    static Storage storageOf(qint64 serialType);

    // Nothing when `payload` is no well-formed record.
    static std::optional<SqliteRecord> decode(const QByteArray& payload, Encoding encoding = Encoding::UTF8);

    // Reads the variable-length integer at `at` (1 to 9 bytes) within `size` bytes and moves `at`
    // past it; false when it runs past the end.
    static bool readVarint(const char* data, int size, int& at, qint64& value);
};

} // namespace Vorn
