// How long the property-list reader takes to refuse or read hostile lists: deep nesting, shared
// references, huge tables, wide dictionaries, and the dearest lists its bounds still accept. Not a
// test: it prints one line per list with the time and the peak memory of reading it (each list is
// read in a child process of its own, so each peak is its own), then the slowest and the largest
// peak of the lists read. Run a Release build (see README.md):
//
//     bench_plist [--repeat N] [--write-seeds FOLDER]
//
// --write-seeds writes every list of at most 1 MiB into FOLDER, as seeds for the fuzz target.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include "projects/plist/plisterror.h"
#include "projects/plist/plistfile.h"
#include "support/hostileplists.h"

using OrvelleTest::HostilePlists;

namespace {

constexpr qsizetype largestSeed = 1024 * 1024;

struct Options
{
    int repeat = 3;
    QString seedFolder;
};

Options parseOptions(const QStringList& arguments)
{
    Options options;
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--repeat"))
            options.repeat = std::max(1, arguments.at(++i).toInt());
        else if (arguments.at(i) == QLatin1String("--write-seeds"))
            options.seedFolder = arguments.at(++i);
    }
    return options;
}

// Fastest of `repeat` parses, in milliseconds; `refused` tells whether the reader refused it.
double timeParse(const QByteArray& bytes, int repeat, bool& refused)
{
    double best = -1;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        try {
            Plist::parse(bytes);
            refused = false;
        } catch (const Plist::Error&) {
            refused = true;
        }
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        best = best < 0 ? elapsed : std::min(best, elapsed);
    }
    return best;
}

// Resident memory now, in KiB.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return status.readAll().split(' ').value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Measure
{
    double milliseconds = -1;
    double peakMiB = 0;
    bool refused = false;
};

// Reads the list in a child process and reports through a pipe; the peak is the child's highest
// resident memory above what it held when it began.
Measure measureInChild(const QByteArray& bytes, int repeat)
{
    Measure measure;
    int channel[2];
    if (::pipe(channel) != 0)
        return measure;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const long before = residentKiB();
        Measure own;
        own.milliseconds = timeParse(bytes, repeat, own.refused);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        own.peakMiB = static_cast<double>(std::max(0L, usage.ru_maxrss - before)) / 1024.0;
        const bool sent = ::write(channel[1], &own, sizeof own) == static_cast<ssize_t>(sizeof own);
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    if (child > 0) {
        if (::read(channel[0], &measure, sizeof measure) != static_cast<ssize_t>(sizeof measure))
            measure = Measure();
        ::waitpid(child, nullptr, 0);
    }
    ::close(channel[0]);
    return measure;
}

void writeSeeds(const QString& folder, const QList<HostilePlists::Case>& cases)
{
    QDir().mkpath(folder);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9]+"));
    for (const HostilePlists::Case& hostile : cases) {
        if (hostile.bytes.size() > largestSeed)
            continue;
        QFile file(QDir(folder).filePath(QString::fromLatin1(hostile.name).replace(unsafe, "-")));
        if (!file.open(QIODevice::WriteOnly) || file.write(hostile.bytes) != hostile.bytes.size())
            std::fprintf(stderr, "could not write seed %s\n", qPrintable(file.fileName()));
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app.arguments());
    const QList<HostilePlists::Case> cases = HostilePlists::all();
    if (!options.seedFolder.isEmpty())
        writeSeeds(options.seedFolder, cases);

    double slowestRead = 0;
    double largestReadPeak = 0;
    double slowestRefusal = 0;
    for (const HostilePlists::Case& hostile : cases) {
        const Measure measure = measureInChild(hostile.bytes, options.repeat);
        if (measure.milliseconds < 0) {
            std::printf("hostile list %-45s could not be measured\n", hostile.name.constData());
            continue;
        }
        if (measure.refused) {
            slowestRefusal = std::max(slowestRefusal, measure.milliseconds);
        } else {
            slowestRead = std::max(slowestRead, measure.milliseconds);
            largestReadPeak = std::max(largestReadPeak, measure.peakMiB);
        }
        std::printf("hostile list %-45s %9.1f KB  %-7s %10.3f ms %7.1f MiB%s\n", hostile.name.constData(),
                    static_cast<double>(hostile.bytes.size()) / 1024.0, measure.refused ? "refused" : "read",
                    measure.milliseconds, measure.peakMiB,
                    measure.refused == hostile.refused ? "" : "  UNEXPECTED");
    }
    std::printf("lists read: slowest %.3f ms, largest peak %.1f MiB; refusals: slowest %.3f ms\n",
                slowestRead, largestReadPeak, slowestRefusal);
    return 0;
}
