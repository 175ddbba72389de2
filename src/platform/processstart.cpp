/*
 * Turns the process start into wall-clock time: it reads the start tick from /proc/self/stat,
 * converts it to milliseconds since boot, and moves the current time back by the gap to the boot
 * clock's now.
 */
#include "processstart.h"

#include <ctime>

#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>

namespace Vorn {

QDateTime processStartTime()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold blanks; the fields counted from the state on follow it.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Field 22, the start in ticks since boot, counted from field 3 as index 0.
    constexpr int startField = 22 - 3;
    bool ok = false;
    const qint64 startTicks = fields.value(startField).toLongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec sinceBoot = {};
    if (!ok || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return {};
    const qint64 nowSinceBootMs = qint64(sinceBoot.tv_sec) * 1000 + sinceBoot.tv_nsec / 1000000;
    // For example, 250000 ticks at 100 per second give 2500000 ms.
    const qint64 startSinceBootMs = startTicks * 1000 / ticksPerSecond;
    return QDateTime::currentDateTime().addMSecs(startSinceBootMs - nowSinceBootMs);
}

} // namespace Vorn
