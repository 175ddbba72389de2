/*
 * Decodes record payloads in two passes: `decode` reads the header's size varint and each
 * serial-type varint within it, sums their content sizes and requires the sum to equal the rest of
 * the payload, and only then converts each value by its storage class. A malformed varint, a
 * reserved serial type, a size mismatch or invalid text refuses the whole record. `readVarint` and
 * `storageOf` are used by `decode` and serve alone too.
 */
#include "sqliterecord.h"

#include <cstring>

#include <QString>
#include <QStringDecoder>
#include <QtEndian>

namespace Vorn {

namespace {

// Bytes a value of `serialType` takes; -1 for the two types the format reserves.
qint64 contentSize(qint64 serialType)
{
    // Types 8 and 9 take no bytes, as they stand for the integers 0 and 1; 10 and 11 are the
    // reserved ones.
    static constexpr int fixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
    if (serialType < 0)
        return -1;
    if (serialType < 12)
        return fixed[serialType];
    // From 12 on, even types are blobs and odd ones text: type 18 is a 3-byte blob, 19 is 3 bytes
    // of text, 13 is empty text.
    return (serialType - 12) / 2;
}

qint64 signedBigEndian(const unsigned char* bytes, int size)
{
    // Sign-extended from the first byte.
    quint64 value = (bytes[0] & 0x80) ? ~quint64(0) : 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return qint64(value);
}

std::optional<QString> decodeText(const char* bytes, qint64 size, SqliteRecord::Encoding encoding)
{
    QStringDecoder decoder(encoding == SqliteRecord::Encoding::UTF8      ? QStringConverter::Utf8
                           : encoding == SqliteRecord::Encoding::UTF16LE ? QStringConverter::Utf16LE
                                                                         : QStringConverter::Utf16BE,
                           QStringConverter::Flag::Stateless);
    // Stateless decoding reports a multi-byte sequence cut off at the end as an error rather than
    // holding it for more input.
    QString text = decoder.decode(QByteArrayView(bytes, size));
    if (decoder.hasError())
        return std::nullopt;
    // Empty text is not NULL: a null QString would be bound as one.
    if (text.isNull())
        return QString(QLatin1String(""));
    return text;
}

} // namespace

SqliteRecord::Storage SqliteRecord::storageOf(qint64 serialType)
{
    if (serialType == 0)
        return Storage::NULL_VALUE;
    if (serialType == 7)
        return Storage::REAL;
    if (serialType < 12)
        return Storage::INTEGER;
    return serialType % 2 == 0 ? Storage::BLOB : Storage::TEXT;
}

bool SqliteRecord::readVarint(const char* data, int size, int& at, qint64& value)
{
    quint64 result = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= size)
            return false;
        const auto byte = static_cast<unsigned char>(data[at++]);
        if (i == 8) {
            // The ninth byte adds all 8 of its bits, so 8 × 7 + 8 = 64 bits fill the value.
            result = (result << 8) | byte;
            break;
        }
        result = (result << 7) | (byte & 0x7f);
        // A clear high bit ends the integer; for example 0x81 0x00 gives 1 × 128 + 0 = 128.
        if (!(byte & 0x80))
            break;
    }
    value = qint64(result);
    return true;
}

std::optional<SqliteRecord> SqliteRecord::decode(const QByteArray& payload, Encoding encoding)
{
    const char* data = payload.constData();
    const int size = int(payload.size());
    int at = 0;
    qint64 headerSize = 0;
    // The header's size must at least cover its own varint and must fit within the payload.
    if (!readVarint(data, size, at, headerSize) || headerSize < at || headerSize > size)
        return std::nullopt;
    SqliteRecord record;
    qint64 bodySize = 0;
    while (at < headerSize) {
        qint64 serialType = 0;
        // Serial types are read within the header only, so a varint cannot run on into the values.
        if (!readVarint(data, int(headerSize), at, serialType))
            return std::nullopt;
        const qint64 bytes = contentSize(serialType);
        // Each size is capped at the payload's, so a wild serial type is refused before the sum
        // can grow large.
        if (bytes < 0 || bytes > size)
            return std::nullopt;
        bodySize += bytes;
        record.serialTypes << serialType;
    }
    // The values fill the record exactly: a header overwritten by other bytes rarely adds up.
    if (bodySize != size - headerSize)
        return std::nullopt;
    qint64 offset = headerSize;
    for (const qint64 serialType : std::as_const(record.serialTypes)) {
        const qint64 bytes = contentSize(serialType);
        const auto* value = reinterpret_cast<const unsigned char*>(data + offset);
        switch (storageOf(serialType)) {
        case Storage::NULL_VALUE:
            record.values << QVariant();
            break;
        case Storage::INTEGER:
            // Types 8 and 9 have no content bytes, so their values come from the type alone.
            record.values << QVariant(qlonglong(serialType == 8   ? 0
                                                : serialType == 9 ? 1
                                                                  : signedBigEndian(value, int(bytes))));
            break;
        case Storage::REAL: {
            // The 8 bytes are a big-endian IEEE double, copied bit for bit into the `double`.
            const quint64 bits = qFromBigEndian<quint64>(value);
            double real = 0;
            std::memcpy(&real, &bits, sizeof real);
            record.values << QVariant(real);
            break;
        }
        case Storage::TEXT: {
            std::optional<QString> text = decodeText(data + offset, bytes, encoding);
            if (!text)
                return std::nullopt;
            record.values << QVariant(*text);
            break;
        }
        case Storage::BLOB:
            record.values << QVariant(QByteArray(data + offset, bytes));
            break;
        }
        offset += bytes;
    }
    return record;
}

} // namespace Vorn
