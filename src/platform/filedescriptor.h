#pragma once

#include <QtGlobal>

namespace Vorn {

// An open file descriptor, closed when it goes. Reads and writes go on after an interrupting signal.
// One owner; any thread.
class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor = -1) : m_descriptor(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool isValid() const { return m_descriptor >= 0; }
    int get() const { return m_descriptor; }
    // Closes the one held and holds `descriptor` instead.
    void reset(int descriptor = -1);
    // Hands the descriptor over, unclosed.
    int release();

    // Up to `size` bytes: their count, 0 at the end, -1 with errno set on failure.
    qint64 read(char* buffer, qint64 size) const;
    // All `size` bytes; false with errno set when they could not all be written.
    bool writeAll(const char* data, qint64 size) const;
    // Flushes what was written to the disk; false with errno set on failure.
    bool sync() const { return syncToDisk(m_descriptor); }
    // The same for a descriptor another owns (a QFile's handle).
    static bool syncToDisk(int descriptor);

private:
    int m_descriptor;
};

} // namespace Vorn
