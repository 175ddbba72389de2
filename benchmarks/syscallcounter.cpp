/*
 * Counts the process's system calls with a perf_event counter on the raw_syscalls:sys_enter trace
 * point, opened in the constructor and read by count(). Where no trace point id can be read or the
 * open fails, the descriptor stays -1 and count() sums the read and write call counts of
 * /proc/self/io instead; kind() tells which of the two a number means.
 */
#include "syscallcounter.h"

#include <cstring>

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>

namespace {

qint64 tracePointId()
{
    // The trace file system's own mount is tried first, then its older place under debugfs; the
    // first id that parses is used.
    for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                             "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            // The file holds the number followed by a newline, so it is trimmed before parsing.
            const qint64 id = file.readAll().trimmed().toLongLong(&ok);
            if (ok)
                return id;
        }
    }
    return -1;
}

// syscr + syscw of /proc/self/io, summed over the process's threads.
qint64 readWriteCalls()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    qint64 calls = 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("syscr:") || line.startsWith("syscw:"))
            calls += line.mid(6).trimmed().toLongLong();
    }
    return calls;
}

} // namespace

SyscallCounter::SyscallCounter()
{
    const qint64 id = tracePointId();
    if (id < 0)
        return;
    perf_event_attr attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.type = PERF_TYPE_TRACEPOINT;
    attributes.size = sizeof attributes;
    attributes.config = static_cast<quint64>(id);
    // With inherit set, threads made after the counter are counted too, but not those made before
    // it.
    attributes.inherit = 1;
    attributes.exclude_kernel = 0;
    // pid 0 with cpu -1 follows this process on every processor; a failed call returns -1, which
    // leaves the fallback in place.
    m_descriptor = static_cast<int>(::syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0));
}

SyscallCounter::~SyscallCounter()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

qint64 SyscallCounter::count() const
{
    if (m_descriptor < 0)
        return readWriteCalls();
    quint64 value = 0;
    // A short or failed read gives -1 rather than a partial value.
    return ::read(m_descriptor, &value, sizeof value) == sizeof value ? static_cast<qint64>(value) : -1;
}

QString SyscallCounter::kind() const
{
    return m_descriptor >= 0 ? QStringLiteral("system calls") : QStringLiteral("read+write calls");
}
