/*
 * Folds values into a 64-bit digest: each add XORs the word in, multiplies by the FNV prime and
 * folds the high bits down. Byte arrays go in as 8-byte words, then a zero-padded tail, then the
 * length; stamps go in field by field in a fixed order.
 */
#include "filedigest.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/filestamp.h"

namespace Vorn {

namespace {

constexpr quint64 FNV_PRIME = 1099511628211ULL;

} // namespace

void FileDigest::add(quint64 value)
{
    m_value ^= value;
    m_value *= FNV_PRIME;
    m_value ^= m_value >> 29;
}

void FileDigest::add(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    for (; left >= 8; left -= 8, data += 8) {
        quint64 word;
        // memcpy avoids an unaligned read; the word takes the host byte order.
        std::memcpy(&word, data, 8);
        add(word);
    }
    // The last bytes, zero-padded: the length added after them tells "a" from "a\0".
    if (left > 0) {
        quint64 word = 0;
        std::memcpy(&word, data, std::size_t(left));
        add(word);
    }
    add(quint64(bytes.size()));
}

void FileDigest::add(const struct statx& status)
{
    add(FileStamp::from(status));
}

void FileDigest::add(const FileStamp& stamp)
{
    add(quint64(stamp.type));
    add(stamp.inode);
    add(stamp.size);
    add(quint64(stamp.modifiedSeconds));
    add(quint64(stamp.modifiedNanoseconds));
    add(quint64(stamp.changedSeconds));
    add(quint64(stamp.changedNanoseconds));
}

} // namespace Vorn
