#include "filedigest.h"

#include <fcntl.h>
#include <sys/stat.h>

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
    add(quint64(status.stx_mode & S_IFMT));
    add(status.stx_ino);
    add(status.stx_size);
    add(quint64(status.stx_mtime.tv_sec));
    add(quint64(status.stx_mtime.tv_nsec));
    add(quint64(status.stx_ctime.tv_sec));
    add(quint64(status.stx_ctime.tv_nsec));
}

} // namespace Vorn
