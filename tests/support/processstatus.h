#pragma once

namespace OrvelleTest {

// Reads this process's own figures from /proc/self.
class ProcessStatus
{
public:
    // A line of /proc/self/status in MiB ("VmHWM", the process's peak, or "VmRSS", its present
    // size); -1 when it cannot be read.
    static double memoryMiB(const char* field);
};

} // namespace OrvelleTest
