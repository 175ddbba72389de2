#pragma once

#include <atomic>
#include <mutex>

#include <QString>
#include <QtGlobal>

namespace Vorn {

// Hands out event ids: 64-bit, strictly increasing, never 0, and larger than every id of an earlier
// run. The file keeps the end of the block reserved so far, rewritten once per block, so a run
// never reuses an id even after a crash. A run starts above the clock in microseconds as well, so a
// lost or unwritable file does not make ids go back.
class EventIdAllocator
{
public:
    static QString defaultFilePath();

    explicit EventIdAllocator(const QString& filePath, quint64 blockSize = 4096);

    // Any thread.
    quint64 next();
    // The latest id handed out; before the first one, the value every earlier id is below. Never
    // waits: an id whose block is still being written to the file shows once it is written.
    quint64 current() const;
    // current() when this allocator was made: ids above it are this run's.
    quint64 sessionStart() const { return m_sessionStart; }

private:
    static quint64 readReservedEnd(const QString& filePath);
    void reserveBlock(); // expects m_mutex held

    const QString m_filePath;
    const quint64 m_blockSize;
    quint64 m_sessionStart = 0;

    mutable std::mutex m_mutex; // guards the two below
    quint64 m_current = 0;
    quint64 m_reservedEnd = 0;
    bool m_writeFailureLogged = false;
    // m_current once its block is reserved; read without the lock, as the reservation syncs the
    // file, which a busy disk can hold up for long.
    std::atomic<quint64> m_published{0};
};

} // namespace Vorn
