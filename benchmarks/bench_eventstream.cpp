// How quickly the inotify file-event layer hands a change to its client, and how many events it
// keeps up with. Not a test: it prints figures. Run a Release build without sanitizers:
//
//     bench_eventstream [--writes N] [--files N]
//
//   1. delay: N single writes, one at a time, each timed from the write's close to the callback
//      that carries it, on a stream with latency 0;
//   2. throughput: N files created as fast as possible, by one writer thread and then by eight;
//      events delivered per second from the first write to the delivery of the last file. When the
//      writers outrun the layer the kernel's queue overflows, which shows as rescan requests.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/fileeventflags.h"
#include "platform/inotifyeventservice.h"
#include "platform/inotifyeventstream.h"

using namespace Vorn;
using Clock = std::chrono::steady_clock;

namespace {

// Written by the delivery thread, read by the main thread.
struct Arrivals
{
    std::mutex mutex;
    std::condition_variable changed;
    QString awaited;
    Clock::time_point arrival;
    bool arrived = false;
    long long events = 0;
    long long rescans = 0;

    FileEventStream::Callback callback()
    {
        return [this](const FileEventBatch& batch) {
            const Clock::time_point now = Clock::now();
            std::scoped_lock lock(mutex);
            for (const FileEvent& event : batch) {
                ++events;
                rescans += (event.flags & EventFlag::MUST_SCAN_SUB_DIRS) ? 1 : 0;
                if (!arrived && event.path == awaited) {
                    arrived = true;
                    arrival = now;
                }
            }
            changed.notify_all();
        };
    }

    void expect(const QString& path)
    {
        std::scoped_lock lock(mutex);
        awaited = path;
        arrived = false;
    }

    bool wait(int seconds)
    {
        std::unique_lock lock(mutex);
        // A rescan request means events were dropped: the awaited one may never come.
        return changed.wait_for(lock, std::chrono::seconds(seconds),
                                [this] { return arrived || rescans > 0; });
    }
};

void writeFile(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
}

int argument(const QStringList& arguments, const QString& name, int fallback)
{
    const int index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments.at(index + 1).toInt() : fallback;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void measureDelay(InotifyEventService& service, const QString& root, int writes)
{
    Arrivals arrivals;
    auto stream = service.createStream({}, arrivals.callback(), {root}, EVENT_ID_SINCE_NOW, 0.0,
                                       StreamOption::NO_DEFER | StreamOption::FILE_EVENTS);
    stream->start();
    std::vector<double> delays;
    for (int i = 0; i < writes; ++i) {
        const QString path = root + QStringLiteral("/delay-%1").arg(i);
        arrivals.expect(path);
        writeFile(path);
        const Clock::time_point written = Clock::now();
        if (!arrivals.wait(10)) {
            std::printf("delay: write %d never arrived\n", i);
            break;
        }
        std::scoped_lock lock(arrivals.mutex);
        delays.push_back(std::chrono::duration<double, std::micro>(arrivals.arrival - written).count());
    }
    stream->release();
    std::printf("delay write→callback, latency 0, %zu writes: median %.0f µs, p95 %.0f µs, max %.0f µs\n",
                delays.size(), percentile(delays, 0.5), percentile(delays, 0.95), percentile(delays, 1.0));
}

void measureThroughput(InotifyEventService& service, const QString& root, int files, int folders)
{
    for (int f = 0; f < folders; ++f)
        QDir().mkpath(root + QStringLiteral("/burst-%1").arg(f));
    Arrivals arrivals;
    auto stream = service.createStream({}, arrivals.callback(), {root}, EVENT_ID_SINCE_NOW, 0.0,
                                       StreamOption::NO_DEFER | StreamOption::FILE_EVENTS);
    stream->start();
    const QString last = root + QStringLiteral("/burst-%1/file-%2")
                                    .arg(QString::number((files - 1) % folders), QString::number(files - 1));
    arrivals.expect(last);
    // One writer thread per folder.
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> writers;
    for (int f = 0; f < folders; ++f) {
        writers.emplace_back([&root, files, folders, f] {
            for (int i = f; i < files; i += folders)
                writeFile(root +
                          QStringLiteral("/burst-%1/file-%2").arg(QString::number(f), QString::number(i)));
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    const Clock::time_point written = Clock::now();
    const bool complete = arrivals.wait(120) && arrivals.rescans == 0;
    auto* inotifyStream = dynamic_cast<InotifyEventStream*>(stream.get());
    inotifyStream->waitUntilIdle(10000);
    stream->release();

    std::scoped_lock lock(arrivals.mutex);
    const double writing = std::chrono::duration<double>(written - start).count();
    const double total =
        std::chrono::duration<double>((complete ? arrivals.arrival : Clock::now()) - start).count();
    std::printf("throughput, %d writer(s): %d files (%d inotify events) written in %.2f s (%.0f events/s); "
                "%lld events delivered, ",
                folders, files, 2 * files, writing, 2.0 * files / writing, arrivals.events);
    if (complete)
        std::printf("the last file's after %.2f s: kept up, %.0f inotify events/s\n", total,
                    2.0 * files / total);
    else
        std::printf("%lld rescan requests: fell behind, the kernel queue overflowed\n", arrivals.rescans);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int writes = std::clamp(argument(arguments, QStringLiteral("--writes"), 500), 1, 100000);
    const int files = std::clamp(argument(arguments, QStringLiteral("--files"), 20000), 1, 1000000);

    QTemporaryDir dir;
    InotifyEventService::Settings settings;
    settings.idFilePath = dir.filePath(QStringLiteral("event-ids"));
    auto service = InotifyEventService::create(settings);
    if (!service->isValid()) {
        std::printf("inotify is not available\n");
        return 1;
    }
    const QString delayRoot = dir.filePath(QStringLiteral("delay"));
    const QString steadyRoot = dir.filePath(QStringLiteral("steady"));
    const QString burstRoot = dir.filePath(QStringLiteral("burst"));
    for (const QString& root : {delayRoot, steadyRoot, burstRoot})
        QDir().mkpath(root);
    measureDelay(*service, delayRoot, writes);
    measureThroughput(*service, steadyRoot, files, 1);
    measureThroughput(*service, burstRoot, files, 8);
    service->waitForAllReleased(10000);
    return 0;
}
