/*
 * Lists one folder by reading raw getdents64 records into a fixed buffer and handing them out one
 * at a time through a single reused Entry. next() walks the records, skips dot names and names
 * that do not round-trip, and asks fstatat for any type the file system left out. read() refills
 * the buffer and, given a FileSystemKinds, may treat a short read as the end. Each call to next()
 * overwrites the previous Entry.
 */
#include "platform/folderlisting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "platform/filesystemkinds.h"

namespace Vorn {

namespace {

// A function-local static, so one hook is shared by every listing in the process.
std::function<void(int)>& openedForTesting()
{
    static std::function<void(int)> opened;
    return opened;
}

} // namespace

void FolderListing::setOpenedForTesting(std::function<void(int descriptor)> opened)
{
    openedForTesting() = std::move(opened);
}

FolderListing::FolderListing(int at, const char* path, FileSystemKinds* kinds, dev_t device)
    : m_descriptor(::openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), m_kinds(kinds),
      m_device(device)
{
    if (m_descriptor < 0)
        m_openError = errno;
    else if (const std::function<void(int)>& opened = openedForTesting())
        opened(m_descriptor);
}

FolderListing::~FolderListing()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

const FolderListing::Entry* FolderListing::next()
{
    while (true) {
        if (m_offset >= m_filled && !read())
            return nullptr;
        dirent64 raw;
        // Copies at most the bytes left, since the last record may be shorter than a whole
        // dirent64; the name is read in place in the buffer.
        std::memcpy(&raw, m_buffer + m_offset, std::min<std::size_t>(sizeof raw, m_filled - m_offset));
        const char* name = m_buffer + m_offset + offsetof(dirent64, d_name);
        m_offset += raw.d_reclen;
        // Only "." itself sets m_selfInode; ".." and every other name starting with a dot are
        // skipped.
        if (name[0] == '.') {
            if (name[1] == '\0')
                m_selfInode = static_cast<quint64>(raw.d_ino);
            continue;
        }
        if (!decodesExactly(name, &m_entry.name)) {
            if (m_undecodable)
                m_undecodable(name);
            continue;
        }
        m_entry.rawName = name;
        m_entry.inode = static_cast<quint64>(raw.d_ino);
        m_entry.type = raw.d_type;
        m_entry.typeLookedUp = m_entry.type == DT_UNKNOWN;
        if (m_entry.typeLookedUp) {
            struct stat status;
            if (::fstatat(m_descriptor, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                m_entry.type = IFTODT(status.st_mode);
        }
        return &m_entry;
    }
}

// The next entries into the buffer; false at the end or on failure.
bool FolderListing::read()
{
    if (m_descriptor < 0 || m_atEnd)
        return false;
    ssize_t length = 0;
    do {
        length = ::getdents64(m_descriptor, m_buffer, BUFFER_SIZE);
    } while (length < 0 && errno == EINTR);
    // Zero is the end and negative a failure; both set m_atEnd, so later calls never read again.
    if (length <= 0) {
        m_failed = length < 0;
        m_atEnd = true;
        return false;
    }
    m_filled = std::size_t(length);
    m_offset = 0;
    // A read that stopped with room for any entry left stopped at the folder's end, where the file
    // system fills each read as far as it can.
    constexpr std::size_t largestEntry = offsetof(dirent64, d_name) + NAME_MAX + 1 + alignof(dirent64);
    // With offsetof d_name 19 and alignment 8, largestEntry is 283: a 32000-byte read leaves 768
    // bytes free, so on a fill-each-read file system the next read() returns false without another
    // getdents64.
    m_atEnd = m_kinds && m_filled + largestEntry <= BUFFER_SIZE &&
              m_kinds->of(m_descriptor, m_device).fillsEachRead;
    return true;
}

bool FolderListing::decodesExactly(const char* raw, QString* name)
{
    // Most names are plain ASCII, which decodes exactly.
    const char* end = raw;
    while (*end != 0 && static_cast<unsigned char>(*end) < 0x80)
        ++end;
    if (*end == 0) {
        *name = QString::fromLatin1(raw, end - raw);
        return true;
    }
    *name = QFile::decodeName(raw);
    // A name the locale cannot represent decodes with replacement characters and encodes back
    // differently, so it is rejected.
    return QFile::encodeName(*name) == raw;
}

} // namespace Vorn
