#include "eventidallocator.h"

#include <chrono>
#include <utility>

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include "core/constants.h"
#include "platform/filereplace.h"
#include "platform/platformlogging.h"

namespace Vorn {

namespace {

// No honest run gets near it (the clock in microseconds is about 2^51), and above it counting on
// could reach EVENT_ID_SINCE_NOW and wrap to 0: a larger stored value is a damaged file.
constexpr quint64 highestStoredId = quint64(1) << 63;

// Whole microseconds: a clock read in milliseconds stands still for a thousand of them, so a run
// that started within the same millisecond as the previous one would begin below that run's ids.
quint64 clockMicroseconds()
{
    using namespace std::chrono;
    const auto now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return now > 0 ? static_cast<quint64>(now) : 0;
}

} // namespace

QString EventIdAllocator::defaultFilePath()
{
    return dataFolderPath() + QStringLiteral("/file-event-ids");
}

// The file is written from whichever thread takes the id that ends a block, and the file event
// service's reader thread has a working folder of its own: the path is made absolute here.
EventIdAllocator::EventIdAllocator(const QString& filePath, quint64 blockSize)
    : m_filePath(QFileInfo(filePath).absoluteFilePath()), m_blockSize(qMax<quint64>(1, blockSize))
{
    const quint64 stored = readReservedEnd(m_filePath);
    m_current = qMax(stored, clockMicroseconds());
    m_reservedEnd = m_current;
    m_sessionStart = m_current;
    m_published = m_current;
}

quint64 EventIdAllocator::next()
{
    std::scoped_lock lock(m_mutex);
    ++m_current;
    if (m_current > m_reservedEnd)
        reserveBlock();
    m_published = m_current;
    return m_current;
}

quint64 EventIdAllocator::current() const
{
    return m_published;
}

quint64 EventIdAllocator::readReservedEnd(const QString& filePath)
{
    QFile file(filePath);
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcEvents) << "Could not read the event id file" << filePath << file.errorString();
        return 0;
    }
    bool ok = false;
    const quint64 value = file.readAll().trimmed().toULongLong(&ok);
    if (!ok) {
        qCWarning(lcEvents) << "The event id file" << filePath << "holds no number; ids start from the clock";
        return 0;
    }
    if (value > highestStoredId) {
        qCWarning(lcEvents) << "The event id file" << filePath
                            << "holds an id out of range; ids start from the clock";
        return 0;
    }
    return value;
}

// Expects m_mutex held. A failed write is logged once: ids stay increasing within this run and the
// clock keeps the next run above them.
void EventIdAllocator::reserveBlock()
{
    m_reservedEnd = m_current + m_blockSize;
    QString error;
    if (!FileReplace::replace(m_filePath, QByteArray::number(m_reservedEnd) + '\n', &error) &&
        !m_writeFailureLogged) {
        m_writeFailureLogged = true;
        qCWarning(lcEvents).noquote()
            << QStringLiteral("Could not write the event id file %1: %2").arg(m_filePath, error);
    }
}

} // namespace Vorn
