// A floor of a start, as a process of its own: what any start over a library must do at the least
// (see IndependentFloor::startFloor), written without any of the product's code and without Qt, so
// that its processor time from exec is set against the product's start from exec. bench_catalogue
// runs it:
//
//     startfloor stat|read ROOT [MAX_WATCHES]
//
// It prints one line, "packages P watches W cpu SECONDS calls N read BYTES": its processor time
// (every thread, from exec), its system calls (from main, through the kernel's raw_syscalls:sys_enter
// trace point; -1 where that is closed) and the bytes it read from storage, once the walk is done and
// the watches are laid, before they are released.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "independentfloor.h"

namespace {

// Counts this process's system calls from now on; -1 where the trace point is closed to it.
class CallCounter
{
public:
    CallCounter()
    {
        long id = -1;
        for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                                 "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
            if (FILE* file = std::fopen(path, "r")) {
                if (std::fscanf(file, "%ld", &id) != 1)
                    id = -1;
                std::fclose(file);
            }
            if (id >= 0)
                break;
        }
        if (id < 0)
            return;
        perf_event_attr attributes;
        std::memset(&attributes, 0, sizeof attributes);
        attributes.type = PERF_TYPE_TRACEPOINT;
        attributes.size = sizeof attributes;
        attributes.config = static_cast<unsigned long long>(id);
        attributes.inherit = 1;
        m_descriptor = static_cast<int>(::syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0));
    }
    ~CallCounter()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    long long count() const
    {
        unsigned long long value = 0;
        if (m_descriptor < 0 || ::read(m_descriptor, &value, sizeof value) != sizeof value)
            return -1;
        return static_cast<long long>(value);
    }

private:
    int m_descriptor = -1;
};

// Bytes this process has caused to be read from storage (/proc/self/io), -1 where unknown.
long long bytesRead()
{
    long long bytes = -1;
    if (FILE* io = std::fopen("/proc/self/io", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, io)) {
            if (std::sscanf(line, "read_bytes: %lld", &bytes) == 1)
                break;
        }
        std::fclose(io);
    }
    return bytes;
}

double processorSeconds()
{
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3 || argc > 4 || (std::strcmp(argv[1], "stat") != 0 && std::strcmp(argv[1], "read") != 0)) {
        std::fprintf(stderr, "usage: startfloor stat|read ROOT [MAX_WATCHES]\n");
        return 2;
    }
    const CallCounter calls;
    IndependentFloor floor{std::string()};
    int watches = 0;
    const int packages = floor.startFloor(argv[2], std::strcmp(argv[1], "read") == 0, &watches,
                                          argc == 4 ? std::atoi(argv[3]) : 0, true);
    const double cpu = processorSeconds();
    const long long made = calls.count();
    std::printf("packages %d watches %d cpu %.4f calls %lld read %lld\n", packages, watches, cpu, made,
                bytesRead());
    return 0;
}
