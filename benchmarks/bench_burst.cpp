// Whether the catalogue converges to the disk after bursts of random user actions, with the real
// monitor over real inotify. Not a test: it prints figures. Run a Release build (see README.md):
//
//     bench_burst [--seeds N] [--first-seed S] [--changes C] [--load T] [--reuse] [--log-dir DIR]
//                 [--all-logs]
//
// Each seed runs in a process of its own with a temporary HOME: two monitored folders, one with 100
// packages (4 artists, 5 albums each, 5 songs each) and one with 30 (2 artists, 3 albums, 5 songs),
// are searched into a fresh catalogue, every record gets a rating and notes, and then C random
// actions follow back to back: renames, moves within and between the two folders, copies, saves
// through a temporary file and in place, deletes, packages replaced by others (the replaced one
// deleted or emptied first), album folders copied, deleted and moved to the other folder, packages
// moved into a new folder that is then renamed, packages moved out of both folders and back, and
// folder renames, some several in a row. From the last action on, the catalogue is compared with
// the disk every 250 ms. Per burst it prints the time the catalogue took to become exact and, 10 s
// after the last action, the packages without a record (and of those, originals: packages of the
// first search), those with stale values, those that lost their record or the user's rating and
// notes, paths with more than one record, SUFIDs held by more than one record, copies holding an
// original's record, and the rows the catalogue changed during the burst. --load T keeps T threads
// busy meanwhile; --log-dir keeps the debug log of every burst that was not exact in 10 s (with
// --all-logs, of every burst).
//
// --reuse puts each burst's libraries on a small ext4 made in an image file and mounted through a
// loop device (as root), where the next folder made takes the inode of the last one removed, and
// adds new projects made right after deletes (in a deleted package's place or elsewhere) and
// folders made in a renamed and deleted package's inode, with packages moved in and the folder
// moved to the other monitored folder. It also prints the new projects holding a record of the
// first search (records taken by a reused inode). Without root or a loop device it says so and
// runs nothing.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include "core/constants.h"
#include "core/log.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "support/alertsink.h"
#include "support/burstlibrary.h"
#include "support/burstverdict.h"
#include "support/catalogueprobe.h"
#include "support/loopext4.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using namespace Vorn;
using OrvelleTest::BurstLibrary;
using OrvelleTest::BurstVerdict;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;

namespace {

const char* const burstChildOption = "--one-burst";
constexpr int goalMs = 10000;
// Looked at until then, to tell a late convergence from none.
constexpr int lateMs = 45000;
constexpr int pollMs = 250;
constexpr int setupTimeoutMs = 10 * 60 * 1000;

struct Options
{
    int seeds = 20;
    quint32 firstSeed = 1;
    int changes = 300;
    int load = 0;
    bool reuse = false;
    QString logDir;
    bool allLogs = false;
    std::optional<quint32> childSeed;
};

std::optional<Options> parseOptions(const QStringList& arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        bool ok = hasValue;
        if (option == QLatin1String("--all-logs")) {
            options.allLogs = true;
            continue;
        }
        if (option == QLatin1String("--reuse")) {
            options.reuse = true;
            continue;
        }
        if (option == QLatin1String("--seeds") && hasValue)
            options.seeds = arguments.at(++i).toInt(&ok);
        else if (option == QLatin1String("--first-seed") && hasValue)
            options.firstSeed = arguments.at(++i).toUInt(&ok);
        else if (option == QLatin1String("--changes") && hasValue)
            options.changes = arguments.at(++i).toInt(&ok);
        else if (option == QLatin1String("--load") && hasValue)
            options.load = arguments.at(++i).toInt(&ok);
        else if (option == QLatin1String("--log-dir") && hasValue)
            options.logDir = arguments.at(++i);
        else if (option == QLatin1String(burstChildOption) && hasValue)
            options.childSeed = arguments.at(++i).toUInt(&ok);
        else
            return std::nullopt;
        if (!ok)
            return std::nullopt;
    }
    if (options.seeds < 1 || options.changes < 1 || options.load < 0)
        return std::nullopt;
    return options;
}

int fail(const char* message)
{
    std::printf("failed: %s\n", message);
    return 1;
}

qint64 databaseChanges()
{
    return CatalogueProbe::value(QStringLiteral("SELECT total_changes()")).toLongLong();
}

// In the child: the first search, as the set-up wizard starts it.
bool searchLibrary(const QStringList& roots)
{
    Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
    auto searched = std::make_shared<bool>(false);
    QObject::connect(&monitor, &Vorn::ProjectMonitor::doneCheckingAllProjectsFromSearch, qApp,
                     [searched] { *searched = true; });
    if (!TaskPump::waitForIdle(setupTimeoutMs))
        return false;
    for (const QString& root : roots) {
        if (!CatalogueProbe::execOnRootPaths(
                QStringLiteral("INSERT INTO root_project_search_paths VALUES('%1')").arg(Vorn::escape(root))))
            return false;
    }
    monitor.requestUpdateWatchedDirs();
    monitor.pauseForTasksDuringSearch();
    monitor.restartEventStream();
    return TaskPump::waitUntil([searched] { return *searched; }, setupTimeoutMs) &&
           TaskPump::waitUntil([&monitor] { return monitor.isStreamRunning(); }, setupTimeoutMs) &&
           TaskPump::waitForIdle(setupTimeoutMs);
}

// Pumps events for `ms`.
void pumpFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    TaskPump::waitUntil([&timer, ms] { return timer.elapsed() >= ms; }, ms + 1000);
}

void keepLog(const QString& logDir, quint32 seed)
{
    if (logDir.isEmpty())
        return;
    QDir().mkpath(logDir);
    const QString target = QStringLiteral("%1/burst-%2.log").arg(logDir, QString::number(seed));
    QFile::remove(target);
    QFile::copy(Logging::Log::filepath(), target);
    std::printf("log: %s\n", qPrintable(target));
}

// In the child: one burst. Prints "result" followed by the figures, and the faults found at 10 s.
int runBurst(const Options& options, const QString& workFolder)
{
    const quint32 seed = *options.childSeed;
    const QString root = workFolder + QStringLiteral("/library");
    const QString secondRoot = workFolder + QStringLiteral("/second library");
    BurstLibrary library(root, seed);
    if (!library.build(4, 5, 5) || !library.buildSecond(secondRoot, 2, 3, 5))
        return fail("could not write the library");
    if (options.reuse)
        library.enableNewProjects();
    if (!searchLibrary({root, secondRoot}))
        return fail("the first search did not end");
    if (!library.adoptRecords())
        return fail("the first search left a package without a record");
    const BurstVerdict before = BurstVerdict::of(library);
    if (!before.isExact())
        return fail(qPrintable(QStringLiteral("the first search is not exact: %1").arg(before.summary())));
    // Let the stream's last batches of the search go by, so the burst starts on a quiet stream.
    pumpFor(static_cast<int>(2 * Vorn::ProjectMonitor::defaultLatencySeconds * 1000) + 1000);
    if (!TaskPump::waitForIdle(setupTimeoutMs))
        return fail("the task queue did not go idle");

    const qint64 changesBefore = databaseChanges();
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < options.changes; ++i) {
        const QString done = library.applyRandomChange();
        if (done.isEmpty())
            return fail("a change could not be made on disk");
        qDebug().noquote() << "bench_burst:" << done;
    }
    const double burstSeconds = burst.nsecsElapsed() / 1e9;
    QElapsedTimer quiet;
    quiet.start();

    std::optional<BurstVerdict> atGoal;
    qint64 exactAfterMs = -1;
    while (quiet.elapsed() < lateMs) {
        const BurstVerdict verdict = BurstVerdict::of(library);
        if (verdict.isExact()) {
            exactAfterMs = quiet.elapsed();
            break;
        }
        if (!atGoal && quiet.elapsed() >= goalMs)
            atGoal = verdict;
        pumpFor(pollMs);
    }
    const BurstVerdict shown = atGoal ? *atGoal : BurstVerdict();
    const qint64 rowsChanged = databaseChanges() - changesBefore;
    std::printf("result %u %d %d %d %d %d %d %d %d %.2f %lld %d %.2f %d\n", seed, shown.missing,
                shown.missingOriginals, shown.stale, shown.lost, shown.doubled, shown.shared, shown.borrowed,
                shown.taken, exactAfterMs < 0 ? -1.0 : exactAfterMs / 1000.0,
                static_cast<long long>(rowsChanged), options.changes, burstSeconds,
                static_cast<int>(library.packages().size()));
    for (const QString& problem : std::as_const(shown.problems))
        std::printf("  at 10 s: %s\n", qPrintable(problem));
    if (atGoal || options.allLogs)
        keepLog(options.logDir, seed);
    return 0;
}

int runChild(int& argc, char* argv[], const Options& options)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    OrvelleTest::TestEnvironment environment;
    QApplication application(argc, argv);
    Logging::Log::installHandler();
    Logging::Log::setLevel(QtDebugMsg);
    Logging::Log::outputToConsole(false);
    const auto alerts = OrvelleTest::AlertSink::install();
    // Unmounted last, once nothing of the program works on it.
    OrvelleTest::LoopExt4 disk;
    if (options.reuse && !disk.mount()) {
        std::printf("no reuse: %s\n", qPrintable(disk.whyNot()));
        return 3;
    }
    const int result = runBurst(options, options.reuse ? disk.path() : environment.path());
    Vorn::ProjectMonitor::instance().shutdown();
    Vorn::TaskManager::instance().shutdown();
    for (const QString& title : alerts->titles())
        std::printf("alert: %s\n", qPrintable(title));
    return result;
}

struct Figures
{
    quint32 seed = 0;
    int missing = 0;
    int missingOriginals = 0;
    int stale = 0;
    int lost = 0;
    int doubled = 0;
    int shared = 0;
    int borrowed = 0;
    int taken = 0;
    double exactAfter = -1;
    long long rowsChanged = 0;
    int changes = 0;
    double burstSeconds = 0;
    int packages = 0;
};

std::optional<Figures> parseResult(const QByteArray& output)
{
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith("result "))
            continue;
        Figures figures;
        if (std::sscanf(line.constData(), "result %u %d %d %d %d %d %d %d %d %lf %lld %d %lf %d",
                        &figures.seed, &figures.missing, &figures.missingOriginals, &figures.stale,
                        &figures.lost, &figures.doubled, &figures.shared, &figures.borrowed, &figures.taken,
                        &figures.exactAfter, &figures.rowsChanged, &figures.changes, &figures.burstSeconds,
                        &figures.packages) == 14)
            return figures;
    }
    return std::nullopt;
}

// Keeps `threads` threads spinning until destroyed.
class BusyLoad
{
public:
    explicit BusyLoad(int threads)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    ++spin;
            });
    }
    ~BusyLoad()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
               : QStringLiteral("?");
}

int runParent(const QString& program, const Options& options)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("bench_burst: %d seeds from %u, %d changes each, %d busy threads, %s, load average %s\n",
                options.seeds, options.firstSeed, options.changes, options.load,
                options.reuse ? "inode reuse on a loop-mounted ext4" : "no forced inode reuse",
                qPrintable(loadAverage()));
    std::printf("%6s %8s %9s %6s %5s %7s %6s %8s %6s %12s %9s %8s %s\n", "seed", "missing", "originals",
                "stale", "lost", "doubled", "shared", "borrowed", "taken", "exact after", "rows/chg",
                "burst s", "load");
    const BusyLoad load(options.load);
    int exact = 0;
    int failed = 0;
    Figures total;
    double slowest = 0;
    for (int i = 0; i < options.seeds; ++i) {
        const quint32 seed = options.firstSeed + static_cast<quint32>(i);
        QStringList arguments = {QString::fromLatin1(burstChildOption), QString::number(seed),
                                 QStringLiteral("--changes"), QString::number(options.changes)};
        if (!options.logDir.isEmpty())
            arguments << QStringLiteral("--log-dir") << options.logDir;
        if (options.allLogs)
            arguments << QStringLiteral("--all-logs");
        if (options.reuse)
            arguments << QStringLiteral("--reuse");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(program, arguments);
        if (!child.waitForFinished(setupTimeoutMs)) {
            child.kill();
            child.waitForFinished();
        }
        const QByteArray output = child.readAllStandardOutput();
        if (output.startsWith("no reuse:")) {
            std::printf("inode reuse could not be forced, nothing run: %s", output.mid(10).constData());
            return 1;
        }
        const std::optional<Figures> figures = parseResult(output);
        if (!figures) {
            ++failed;
            std::printf("%6u  no result:\n%s\n", seed, output.constData());
            continue;
        }
        std::printf("%6u %8d %9d %6d %5d %7d %6d %8d %6d %12s %9.2f %8.2f %s\n", seed, figures->missing,
                    figures->missingOriginals, figures->stale, figures->lost, figures->doubled,
                    figures->shared, figures->borrowed, figures->taken,
                    figures->exactAfter < 0
                        ? "never"
                        : qPrintable(QString::number(figures->exactAfter, 'f', 2) + QStringLiteral(" s")),
                    double(figures->rowsChanged) / figures->changes, figures->burstSeconds,
                    qPrintable(loadAverage()));
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("  at 10 s:") || line.startsWith("alert:") || line.startsWith("log:"))
                std::printf("%s\n", line.constData());
        }
        total.missing += figures->missing;
        total.missingOriginals += figures->missingOriginals;
        total.stale += figures->stale;
        total.lost += figures->lost;
        total.doubled += figures->doubled;
        total.shared += figures->shared;
        total.borrowed += figures->borrowed;
        total.taken += figures->taken;
        if (figures->exactAfter >= 0 && figures->exactAfter * 1000 <= goalMs)
            ++exact;
        if (figures->exactAfter < 0)
            slowest = -1;
        else if (slowest >= 0)
            slowest = std::max(slowest, figures->exactAfter);
    }
    std::printf(
        "total: %d of %d bursts exact within 10 s; at 10 s: missing %d (originals %d), stale %d, lost %d, "
        "doubled %d, shared %d, borrowed %d, taken %d; slowest %s; %d without a result\n",
        exact, options.seeds - failed, total.missing, total.missingOriginals, total.stale, total.lost,
        total.doubled, total.shared, total.borrowed, total.taken,
        slowest < 0 ? "never exact" : qPrintable(QString::number(slowest, 'f', 2) + QStringLiteral(" s")),
        failed);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const std::optional<Options> options = parseOptions(arguments);
    if (!options) {
        std::fprintf(stderr, "usage: bench_burst [--seeds N] [--first-seed S] [--changes C] [--load T] "
                             "[--reuse] [--log-dir DIR] [--all-logs]\n");
        return 2;
    }
    if (options->childSeed)
        return runChild(argc, argv, *options);
    return runParent(QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath(), *options);
}
