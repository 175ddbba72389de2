#include "filedigest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/filestamp.h"

namespace Vorn {

namespace {

constexpr quint64 FNV_PRIME = 1099511628211ULL;

} // namespace

void FileDigest::add(quint64 value)
{
    for (int shift = 0; shift < 64; shift += 8) {
        m_value ^= (value >> shift) & 0xff;
        m_value *= FNV_PRIME;
    }
}

void FileDigest::add(const QByteArray& bytes)
{
    for (const char byte : bytes) {
        m_value ^= static_cast<unsigned char>(byte);
        m_value *= FNV_PRIME;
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
