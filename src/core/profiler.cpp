/*
 * A process-wide Profiler collects timing statistics for scoped timers. Each Timer records its
 * start when it is built and reports its duration when it is destroyed. From this the profiler
 * keeps the gaps between successive starts and the minimum, maximum and total durations. Every
 * update and the report hold one mutex shared by all threads. The report goes to standard output
 * on request, and once more when the static instance is destroyed at exit.
 */
#include "profiler.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <numeric>

namespace Vorn {

namespace Util {

namespace {

// Guards every member of the single instance; timerStarted, timerEnded and report each hold it for
// their whole body.
std::recursive_mutex profilerMutex;

// The steady clock never jumps with wall-clock changes, so durations and gaps taken from it are
// never negative.
std::int64_t now()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void printDuration(const char* label, std::int64_t nanoseconds)
{
    // The divisions truncate: 2,500,000,000 ns prints as 2500 ms and 2 s.
    std::cout << label << nanoseconds << " ns, " << nanoseconds / 1000000 << " ms, "
              << nanoseconds / 1000000000 << " s" << std::endl;
}

} // namespace

Profiler::Timer::Timer(Profiler& profiler) : m_start(now()), m_profiler(profiler)
{
    m_profiler.timerStarted(m_start);
}

Profiler::Timer::~Timer()
{
    m_profiler.timerEnded(now() - m_start);
}

Profiler::Timer Profiler::scopeTimer()
{
    // Timer cannot be copied, so this relies on C++17's guaranteed elision of the returned
    // temporary.
    return Timer(instance());
}

void Profiler::printReport()
{
    instance().report();
}

Profiler::~Profiler()
{
    // A destructor must not throw, so any exception from sorting or printing is dropped.
    try {
        report();
    } catch (...) {
    }
}

Profiler& Profiler::instance()
{
    static Profiler profiler;
    return profiler;
}

void Profiler::timerStarted(std::int64_t start)
{
    std::scoped_lock lock(profilerMutex);
    // INT64_MIN marks that no timer has started yet, so n timers give n-1 gaps: starts at 100, 250
    // and 400 record 150 and 150.
    if (m_previousStart != INT64_MIN)
        m_intervals.push_back(start - m_previousStart);
    ++m_count;
    m_previousStart = start;
}

void Profiler::timerEnded(std::int64_t duration)
{
    std::scoped_lock lock(profilerMutex);
    m_minimum = std::min(m_minimum, duration);
    m_maximum = std::max(m_maximum, duration);
    m_total += duration;
}

// With no timer or no interval yet the averages and the interval extremes read 0.
void Profiler::report()
{
    std::scoped_lock lock(profilerMutex);
    // Sorted so that front() and back() give the smallest and largest gap.
    std::sort(m_intervals.begin(), m_intervals.end());
    const double count = static_cast<double>(m_count);
    const double intervalSum = std::accumulate(m_intervals.begin(), m_intervals.end(), 0.0);
    const auto averageDuration =
        m_count ? static_cast<std::int64_t>(static_cast<double>(m_total) / count) : 0;
    const auto averageInterval = m_count ? static_cast<std::int64_t>(intervalSum / count - 1) : 0;
    const std::int64_t minimumInterval = m_intervals.empty() ? 0 : m_intervals.front();
    const std::int64_t maximumInterval = m_intervals.empty() ? 0 : m_intervals.back();

    std::cout << "Profiler results:" << std::endl;
    std::cout << "\tScopedTimer count: " << m_count << std::endl;
    printDuration("\t\tMax duration: ", m_maximum);
    printDuration("\t\tMin duration: ", m_minimum);
    printDuration("\t\tAvg duration: ", averageDuration);
    std::cout << "\tFrequency (time between scoped timer calls)" << std::endl;
    printDuration("\t\tMin frequency: ", minimumInterval);
    printDuration("\t\tMax frequency: ", maximumInterval);
    printDuration("\t\tAvg frequency: ", averageInterval);
}

} // namespace Util

} // namespace Vorn
