// How long the property-list reader takes to refuse or read hostile lists: deep nesting, shared
// references, huge tables, wide dictionaries. Not a test: it prints one line per list and the peak
// memory. Run a Release build (see README.md):
//
//     bench_plist [--repeat N] [--write-seeds FOLDER]
//
// --write-seeds writes every list of at most 1 MiB into FOLDER, as seeds for the fuzz target.

#include <sys/resource.h>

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

    double slowest = 0;
    for (const HostilePlists::Case& hostile : cases) {
        bool refused = false;
        const double milliseconds = timeParse(hostile.bytes, options.repeat, refused);
        slowest = std::max(slowest, milliseconds);
        std::printf("hostile list %-45s %9.1f KB  %-7s %10.3f ms%s\n", hostile.name.constData(),
                    static_cast<double>(hostile.bytes.size()) / 1024.0, refused ? "refused" : "read",
                    milliseconds, refused == hostile.refused ? "" : "  UNEXPECTED");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("hostile lists: slowest %.3f ms, peak memory %.1f MiB\n", slowest,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
