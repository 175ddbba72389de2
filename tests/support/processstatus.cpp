/*
 * Reads one kB figure from the process's status file and converts it to MiB.
 */
#include "support/processstatus.h"

#include <QByteArray>
#include <QFile>

namespace OrvelleTest {

double ProcessStatus::memoryMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        // E.g. "VmRSS:   20480 kB" gives 20480 / 1024 = 20.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

} // namespace OrvelleTest
