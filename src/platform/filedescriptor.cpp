/*
 * Owns one POSIX descriptor, with -1 meaning none. reset closes the held one before taking
 * another, release hands it out unclosed, moves pass ownership through release, and read and
 * writeAll retry calls cut short by a signal.
 */
#include "filedescriptor.h"

#include <cerrno>

#include <unistd.h>

namespace Vorn {

FileDescriptor::~FileDescriptor()
{
    reset();
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

void FileDescriptor::reset(int descriptor)
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = descriptor;
}

int FileDescriptor::release()
{
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

qint64 FileDescriptor::read(char* buffer, qint64 size) const
{
    ssize_t count;
    do {
        count = ::read(m_descriptor, buffer, static_cast<size_t>(size));
    } while (count < 0 && errno == EINTR);
    return count;
}

bool FileDescriptor::writeAll(const char* data, qint64 size) const
{
    while (size > 0) {
        const ssize_t written = ::write(m_descriptor, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        // A write that returns zero is taken as failure, so the loop cannot spin forever.
        if (written <= 0)
            return false;
        // A short write advances past what went out and loops for the rest.
        data += written;
        size -= written;
    }
    return true;
}

bool FileDescriptor::syncToDisk(int descriptor)
{
    return ::fsync(descriptor) == 0;
}

} // namespace Vorn
