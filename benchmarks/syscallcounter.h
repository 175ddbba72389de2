#pragma once

#include <QString>
#include <QtGlobal>

// Counts the system calls of this process, every thread made after it included, through the
// kernel's raw_syscalls:sys_enter trace point. Where that is not open to us (no trace file system,
// a stricter perf_event_paranoid), counts the read and write calls of /proc/self/io instead, and
// says so. Make it before any thread starts.
class SyscallCounter
{
public:
    SyscallCounter();
    ~SyscallCounter();
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;

    // Calls so far; -1 when nothing can be counted.
    qint64 count() const;
    // What count() counts: "system calls" or "read+write calls".
    QString kind() const;

private:
    int m_descriptor = -1;
};
