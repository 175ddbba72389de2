/*
 * Builds a ustar archive in memory: each entry call appends one 512-byte header followed by its
 * content padded to a whole block, and save() writes the bytes with the two zero blocks that end
 * an archive.
 */
#include "tarwriter.h"

#include <cstring>

#include <QFile>

namespace OrvelleTest {

namespace {

constexpr int blockSize = 512;

void putText(QByteArray& header, int offset, int length, const QByteArray& text)
{
    std::memcpy(header.data() + offset, text.constData(),
                static_cast<size_t>(qMin(length, int(text.size()))));
}

// Octal, zero-padded, NUL-terminated in `length` bytes.
void putOctal(QByteArray& header, int offset, int length, qint64 value)
{
    // E.g. value 5 in 8 bytes gives 0000005 in seven digits; the eighth byte stays NUL from the
    // zeroed header.
    putText(header, offset, length, QByteArray::number(value, 8).rightJustified(length - 1, '0'));
}

} // namespace

TarWriter& TarWriter::file(const QString& name, const QByteArray& content)
{
    entry(name, '0', content, {});
    return *this;
}

TarWriter& TarWriter::folder(const QString& name)
{
    entry(name, '5', {}, {});
    return *this;
}

TarWriter& TarWriter::symlink(const QString& name, const QString& target)
{
    entry(name, '2', {}, target);
    return *this;
}

TarWriter& TarWriter::fifo(const QString& name)
{
    entry(name, '6', {}, {});
    return *this;
}

void TarWriter::entry(const QString& name, char type, const QByteArray& content, const QString& link)
{
    QByteArray header(blockSize, '\0');
    putText(header, 0, 100, name.toUtf8());
    // Folders get mode 0755 and everything else 0644; owner and group ids are 0, and only regular
    // files carry a non-zero size.
    putOctal(header, 100, 8, type == '5' ? 0755 : 0644);
    putOctal(header, 108, 8, 0);
    putOctal(header, 116, 8, 0);
    putOctal(header, 124, 12, content.size());
    putOctal(header, 136, 12, 1700000000);
    header[156] = type;
    putText(header, 157, 100, link.toUtf8());
    putText(header, 257, 6, QByteArray("ustar", 6));
    putText(header, 263, 2, "00");
    // The checksum is summed with its own field read as blanks.
    std::memset(header.data() + 148, ' ', 8);
    qint64 sum = 0;
    for (char byte : std::as_const(header))
        sum += static_cast<unsigned char>(byte);
    // Six octal digits, a NUL and a space fill the eight-byte field.
    putText(header, 148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    m_bytes += header;
    m_bytes += content;
    // E.g. 700 bytes of content leave 188 in the last block, so 324 zeros follow; empty content
    // adds nothing.
    if (content.size() % blockSize != 0)
        m_bytes += QByteArray(blockSize - content.size() % blockSize, '\0');
}

bool TarWriter::save(const QString& path) const
{
    QFile out(path);
    const QByteArray bytes = m_bytes + QByteArray(2 * blockSize, '\0');
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

} // namespace OrvelleTest
