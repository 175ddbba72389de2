#pragma once

#include <cstdint>
#include <vector>

namespace Vorn {

namespace Util {

// Statistics over scoped timers: how long the timed scopes took and how far apart they started.
// Nothing in the application calls it; it is kept for measuring during development.
class Profiler
{
public:
    // Measures the scope it lives in. Any thread.
    class Timer
    {
    public:
        explicit Timer(Profiler& profiler);
        ~Timer();
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;

    private:
        std::int64_t m_start;
        Profiler& m_profiler;
    };

    static Timer scopeTimer();
    // Prints the statistics on standard output.
    static void printReport();

    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

private:
    Profiler() = default;
    ~Profiler();

    static Profiler& instance();
    void timerStarted(std::int64_t start);
    void timerEnded(std::int64_t duration);
    void report();

    std::int64_t m_total = 0;
    std::int64_t m_minimum = INT64_MAX;
    std::int64_t m_maximum = INT64_MIN;
    std::int64_t m_previousStart = INT64_MIN;
    std::vector<std::int64_t> m_intervals;
    std::uint64_t m_count = 0;
};

} // namespace Util

} // namespace Vorn
