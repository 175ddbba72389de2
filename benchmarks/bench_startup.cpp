// How soon start-up shows the main window over a large library, against the same start over an
// empty one, how long the start-up search takes after that, how long the GUI thread is kept from its
// events, how many folder watches a package costs and how much memory the process takes at its
// peak. Not a test: it prints figures. Run a Release build:
//
//     bench_startup [--packages N] [--runs R]
//
// The parent makes a library of N packages and an empty one, each with a home of its own, has a
// child process catalogue each once (as the set-up wizard's search does), then times R starts of
// the application's own start path per library, each in a fresh child, from exec to the window.

#include <algorithm>
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "app/startup.h"
#include "core/constants.h"
#include "core/log.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "platform/fileeventservice.h"
#include "platform/inotifyeventservice.h"
#include "support/catalogueprobe.h"
#include "support/eventloopwait.h"
#include "support/inotifyeventservicetestaccess.h"
#include "support/packagefactory.h"
#include "support/processstatus.h"
#include "support/taskpump.h"
#include "ui/mainwindow/mainwindow.h"

using namespace Vorn;

namespace {

// With 10 packages to an album and 5 albums to an artist, each artist folder holds 50 packages.
constexpr int defaultPackages = 2000;
constexpr int defaultRuns = 3;
constexpr int packagesPerAlbum = 10;
// Bounds every wait on a child and every wait between two of its output lines.
constexpr int childTimeoutMs = 30 * 60 * 1000;
// Each variable is pointed at a lowercased folder under the library's home, so each library keeps
// its data, config, cache and state apart.
const char* const folderVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                       "XDG_STATE_HOME"};

// Flushes each line, because stdout to a pipe is block-buffered; without the flush, "shown" would
// reach the parent late and inflate the time it records.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// ---- Children -----------------------------------------------------------------------------------

// Catalogues the library once and leaves the wizard completed, as a first start does.
int prepareChild(int argc, char* argv[], const QString& library)
{
    // The child builds its own application before any paths are asked for; the organisation domain
    // and application name are set ahead of the log folder and settings paths used below.
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(applicationName);
    Logging::Log::setDirectory(dataFolderPath());
    Logging::Log::setLevel(QtCriticalMsg);
    // The library path is escaped before it goes inside the quoted SQL literal, so a path
    // containing a quote stays one value.
    if (!OrvelleTest::CatalogueProbe::initialise() ||
        !OrvelleTest::CatalogueProbe::execOnRootPaths(
            QStringLiteral("INSERT INTO root_project_search_paths VALUES('%1')").arg(Vorn::escape(library))))
        return 1;
    // The wait is held by a shared pointer so the lambda can keep its own copy, and the lambda is
    // connected before the search is started so a fast finish is not missed.
    Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
    auto done = std::make_shared<OrvelleTest::EventLoopWait>();
    QObject::connect(&monitor, &Vorn::ProjectMonitor::doneCheckingAllProjectsFromSearch, &application,
                     [done] { done->quit(); });
    monitor.requestUpdateWatchedDirs();
    monitor.pauseForTasksDuringSearch();
    Vorn::ProjectMonitor::restart();
    // The exit code depends only on this wait; the task-queue wait after it lets queued work
    // finish before the shutdowns.
    const bool searched = done->exec(childTimeoutMs);
    OrvelleTest::TaskPump::waitForIdle(childTimeoutMs);
    // Written into this child's own settings file under the library's home, so the timed starts
    // over the same home find the wizard completed.
    QSettings(settingsFilePath(), QSettings::NativeFormat).setValue(QStringLiteral("completedWizard"), true);
    // The monitor is shut down before the task manager.
    monitor.shutdown();
    Vorn::TaskManager::instance().shutdown();
    return searched ? 0 : 1;
}

// The longest time the GUI thread was kept from a 1 ms timer once its event loop runs (building the
// window before the loop is start-up's own cost, the same for every library).
class GuiBlockMeter : public QObject
{
public:
    // Each tick of the 1 ms precise timer measures the gap since the previous tick, and the
    // longest gap is the block. For example, ticks at 10 ms and then 52 ms record 42 ms, ending at
    // 52 ms. Because m_last starts at -1, the first tick only sets the baseline.
    GuiBlockMeter()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0 && now - m_last > m_longest) {
                m_longest = now - m_last;
                m_longestEnd = now;
            }
            m_last = now;
        });
        m_timer.start(1);
    }
    // The meter is built just before the window, so this time is counted from the window's making.
    double longestMs() const { return m_longest / 1e6; }
    // When the longest block ended, in seconds since the meter started.
    double longestEndSeconds() const { return m_longestEnd / 1e9; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = -1;
    qint64 m_longest = 0;
    qint64 m_longestEnd = 0;
};

// Tells the parent when the window is first shown.
class ShowReporter : public QObject
{
public:
    explicit ShowReporter(std::function<void()> shown) : m_shown(std::move(shown)) {}

protected:
    // Fires the callback once, on the first Show, then clears it so later shows print nothing. It
    // returns the base filter's answer so the event is still delivered.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && m_shown) {
            m_shown();
            m_shown = nullptr;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_shown;
};

// The application's own start; the window is the real one, only watched. Prints "shown", then
// "searched <ms after shown> <longest GUI block ms> <s from the window's making to that block's end>
// <watches> <peak memory MiB>" and quits.
int startChild(int argc, char* argv[])
{
    // The meter and reporter are optionals in this frame so that the createWindow lambda can build
    // them when the window is made while keeping them alive for the whole of startOrvelle; the
    // lambdas hold references to them.
    StartupHooks hooks;
    std::optional<GuiBlockMeter> meter;
    std::optional<ShowReporter> reporter;
    QElapsedTimer sinceShown;
    hooks.createWindow = [&]() -> QSharedPointer<QWidget> {
        meter.emplace();
        QSharedPointer<MainWindow> window = MainWindow::create();
        // Closing the window quits the application through a queued call.
        QObject::connect(window.data(), &MainWindow::windowClosed, qApp, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        reporter.emplace([&] {
            say(QStringLiteral("shown"));
            sinceShown.start();
        });
        window->installEventFilter(&*reporter);
        // When the start-up search ends, the child prints the "searched" line and quits. A value
        // of -1 means the window was never shown, or the file event service is not the inotify
        // one. VmHWM is the process's peak resident memory.
        QObject::connect(
            &Vorn::ProjectMonitor::instance(), &Vorn::ProjectMonitor::doneCheckingAllProjectsFromSearch, qApp,
            [&] {
                const auto service =
                    std::dynamic_pointer_cast<Vorn::InotifyEventService>(Vorn::FileEventService::instance());
                say(QStringLiteral("searched %1 %2 %3 %4 %5")
                        .arg(QString::number(sinceShown.isValid() ? sinceShown.elapsed() : -1),
                             QString::number(meter->longestMs(), 'f', 1),
                             QString::number(meter->longestEndSeconds(), 'f', 3),
                             QString::number(service ? Vorn::InotifyEventServiceTestAccess(*service).watchCount() : -1),
                             QString::number(OrvelleTest::ProcessStatus::memoryMiB("VmHWM"), 'f', 1)));
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
        return window;
    };
    return startOrvelle(argc, argv, hooks);
}

// ---- Parent -------------------------------------------------------------------------------------

struct Library
{
    // name labels the printed lines, home becomes HOME and the XDG root, and folder is the library
    // that is generated and catalogued.
    QString name;
    QString home;
    QString folder;
    int packages = 0;
};

// Every child over a library gets the same home, so the catalogue and settings written by prepare
// are the ones its starts read. QT_QPA_PLATFORM is set to offscreen unless the caller already
// chose a platform.
QProcessEnvironment environmentOf(const Library& library)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), library.home);
    for (const char* variable : folderVariables) {
        const QString folder = library.home + QLatin1Char('/') + QString::fromLatin1(variable).toLower();
        QDir().mkpath(folder);
        environment.insert(QString::fromLatin1(variable), folder);
    }
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// Builds the folder tree package by package. For example, i = 123 gives album 12, which goes to
// "Artist 2/Album 2/Song 123" with tempo 93 and 11 tracks. With 0 packages only the empty folder
// is made. An empty result from build stops the generation.
bool generate(const Library& library)
{
    QDir().mkpath(library.folder);
    for (int i = 0; i < library.packages; ++i) {
        const int album = i / packagesPerAlbum;
        const QString parent =
            QStringLiteral("%1/Artist %2/Album %3")
                .arg(library.folder, QString::number(album / 5), QString::number(album % 5));
        OrvelleTest::PackageFactory factory(parent, QStringLiteral("Song %1").arg(i));
        factory.tempo(90 + i % 60).trackCount(8 + i % 40).previewImage().backup(0, QStringLiteral("00"));
        if (factory.build().isEmpty())
            return false;
    }
    return true;
}

// Runs this same executable in its --prepare mode. It succeeds only if the child ends within the
// timeout and exits with 0.
bool prepare(const Library& library)
{
    QProcess child;
    child.setProcessEnvironment(environmentOf(library));
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--prepare"), library.folder});
    return child.waitForFinished(childTimeoutMs) && child.exitCode() == 0;
}

// A field left at -1 means the child never reported it.
struct Start
{
    double shownSeconds = -1;
    double searchSeconds = -1;
    double longestBlockMs = -1;
    double longestBlockEndSeconds = -1;
    int watches = -1;
    double peakMiB = -1;
};

// The clock starts before the child is started, so shownSeconds runs from exec to the "shown"
// line. The loop keeps reading while the child runs or whole lines remain, and it stops when no
// line arrives within the timeout.
std::optional<Start> timeStart(const Library& library)
{
    QProcess child;
    child.setProcessEnvironment(environmentOf(library));
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--start")});
    Start start;
    QByteArray pending;
    while (child.state() != QProcess::NotRunning || child.canReadLine()) {
        if (!child.canReadLine() && !child.waitForReadyRead(childTimeoutMs))
            break;
        while (child.canReadLine()) {
            const QStringList words = QString::fromUtf8(child.readLine()).trimmed().split(QLatin1Char(' '));
            if (words.value(0) == QLatin1String("shown")) {
                start.shownSeconds = clock.nsecsElapsed() / 1e9;
            } else if (words.value(0) == QLatin1String("searched") && words.size() == 6) {
                start.searchSeconds = words.at(1).toDouble() / 1000;
                start.longestBlockMs = words.at(2).toDouble();
                start.longestBlockEndSeconds = words.at(3).toDouble();
                start.watches = words.at(4).toInt();
                start.peakMiB = words.at(5).toDouble();
            }
        }
    }
    child.waitForFinished(childTimeoutMs);
    // A start counts only if both "shown" and "searched" arrived.
    if (start.shownSeconds < 0 || start.searchSeconds < 0)
        return std::nullopt;
    return start;
}

// The empty library comes first, so emptyShown is set before the full library's difference is
// printed. QTemporaryDir removes both trees when it goes out of scope.
int runParent(int packages, int runs)
{
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    std::vector<Library> libraries = {
        {QStringLiteral("empty library"), work.filePath(QStringLiteral("empty")),
         work.filePath(QStringLiteral("empty/library")), 0},
        {QStringLiteral("%1 packages").arg(packages), work.filePath(QStringLiteral("full")),
         work.filePath(QStringLiteral("full/library")), packages}};
    say(QStringLiteral("bench_startup: %1 packages, %2 starts each").arg(packages).arg(runs));
    double emptyShown = 0;
    for (const Library& library : libraries) {
        if (!generate(library) || !prepare(library)) {
            std::fprintf(stderr, "bench_startup: could not prepare the %s\n", qPrintable(library.name));
            return 1;
        }
        std::vector<Start> starts;
        for (int run = 0; run < runs; ++run) {
            const std::optional<Start> start = timeStart(library);
            if (!start) {
                std::fprintf(stderr, "bench_startup: a start over the %s did not finish\n",
                             qPrintable(library.name));
                return 1;
            }
            starts.push_back(*start);
        }
        // The best of the runs: the least the start costs on this machine at this moment.
        const auto best = *std::min_element(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
            return a.shownSeconds < b.shownSeconds;
        });
        // Starts at -1, so any reported block and peak from a run replaces it.
        Start worst;
        for (const Start& start : starts) {
            if (start.longestBlockMs > worst.longestBlockMs) {
                worst.longestBlockMs = start.longestBlockMs;
                worst.longestBlockEndSeconds = start.longestBlockEndSeconds;
            }
            worst.peakMiB = std::max(worst.peakMiB, start.peakMiB);
        }
        // For the empty library the printed difference is therefore 0.
        if (library.packages == 0)
            emptyShown = best.shownSeconds;
        const QString label = library.name;
        std::printf("%-22s exec -> window shown %7.3f s (%+.3f s against the empty library)\n",
                    qPrintable(label), best.shownSeconds, best.shownSeconds - emptyShown);
        // For example, 4,500 watches over 2,000 packages prints 2.25 per package. The empty
        // library prints no ratio, which avoids dividing by zero.
        std::printf("%-22s window shown -> start-up search done %7.3f s; %d watches%s\n", qPrintable(label),
                    best.searchSeconds, best.watches,
                    library.packages
                        ? qPrintable(QStringLiteral(", %1 per package")
                                         .arg(double(best.watches) / library.packages, 0, 'f', 2))
                        : "");
        std::printf("%-22s longest GUI block %.1f ms, ending %.3f s after the window was made; peak memory "
                    "%.1f MiB (worst of %d)\n",
                    qPrintable(label), worst.longestBlockMs, worst.longestBlockEndSeconds, worst.peakMiB,
                    runs);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // The child modes are checked before any application object exists, because each child makes
    // its own.
    if (argc >= 3 && qstrcmp(argv[1], "--prepare") == 0)
        return prepareChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc >= 2 && qstrcmp(argv[1], "--start") == 0)
        return startChild(argc, argv);
    QCoreApplication application(argc, argv);
    int packages = defaultPackages;
    int runs = defaultRuns;
    const QStringList arguments = application.arguments();
    // Options are read in pairs, and an unknown option or a value that is not a positive number
    // gives the usage message.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        bool ok = false;
        const int value = arguments.at(i + 1).toInt(&ok);
        if (arguments.at(i) == QLatin1String("--packages") && ok && value > 0)
            packages = value;
        else if (arguments.at(i) == QLatin1String("--runs") && ok && value > 0)
            runs = value;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "usage: bench_startup [--packages N] [--runs R]\n");
            return 2;
        }
    }
    // The program name counts as one argument, so a complete set of pairs leaves an odd count. For
    // example, "bench_startup --runs" has 2 arguments, skips the loop and is rejected here.
    if (arguments.size() % 2 == 0) {
        std::fprintf(stderr, "usage: bench_startup [--packages N] [--runs R]\n");
        return 2;
    }
    return runParent(packages, runs);
}
