// How fast the catalogue fills itself and follows the disk, against the least work any catalogue of
// the same library must do. Not a test: it prints figures. Run a Release build (see README.md):
//
//     bench_catalogue [--packages N] [--first-search-only] [--watch-limit W]
//
// --watch-limit makes the folder watches fail past W as the user's budget does, so that a large run
// need not spend the budget every other program of the user shares.
//
// Phases, in one process with its own temporary HOME, data and config folders:
//   1. generate N synthetic packages in artist/album folders, with ordinary files between them;
//   2. floor: walk, find every package, read its two property lists, write its marker (one thread);
//   3. first full search with the real monitor into a fresh catalogue;
//   4. second full search over the unchanged library;
//   5. table fill: the default projects-table SELECT into a query model, every row fetched;
//   6. following: rename 100 packages and re-save 100 others while the monitor runs;
//   7. one event batch of 100,000 changed packages, and one batch after 100,000 packages moved out.
//
// During the first search a timer on the GUI thread measures its own lateness: the longest time the
// GUI thread was kept from its events. The second search counts the database's changes and the
// markers rewritten, both 0 for an unchanged library.

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlQueryModel>
#include <QStringList>
#include <QTimer>

#include "core/log.h"
#include "database/querybuilder.h"
#include "database/querytask.h"
#include "database/sqlquerymodeltask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "platform/fileeventflags.h"
#include "platform/fileeventservice.h"
#include "platform/fileeventstream.h"
#include "platform/inotifyeventservice.h"
#include "projects/plist/plistfile.h"
#include "projects/systemuniquefileid.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/eventloopwait.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::CatalogueProbe;
using OrvelleTest::EventLoopWait;
using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;

namespace {

constexpr int defaultPackages = 2000;
constexpr int maxPackages = 100000;
constexpr int packagesPerAlbum = 10;
constexpr int albumsPerArtist = 5;
constexpr int projectDataBytes = 4096;
constexpr int changedPackages = 100;
// Every wait is bounded; a library of 20,000 packages takes a few minutes in a Debug build.
constexpr int phaseTimeoutMs = 30 * 60 * 1000;
// The tempo written by a re-save, so the catalogue shows when the re-save has reached it.
constexpr qint64 resavedTempo = 333;

struct Options
{
    int packages = defaultPackages;
    bool firstSearchOnly = false;
    int watchLimit = 0; // 0: the system's
};

std::optional<Options> parseOptions(const QStringList& arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--packages") && i + 1 < arguments.size()) {
            bool ok = false;
            options.packages = arguments.at(++i).toInt(&ok);
            if (!ok || options.packages < changedPackages * 2 || options.packages > maxPackages)
                return std::nullopt;
        } else if (arguments.at(i) == QLatin1String("--first-search-only")) {
            options.firstSearchOnly = true;
        } else if (arguments.at(i) == QLatin1String("--watch-limit") && i + 1 < arguments.size()) {
            bool ok = false;
            options.watchLimit = arguments.at(++i).toInt(&ok);
            if (!ok || options.watchLimit < 1)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

double peakMemoryMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

void printFigure(const char* label, double seconds, const QString& extra = QString())
{
    std::printf("%-34s %9.3f s   %s\n", label, seconds, qPrintable(extra));
    std::fflush(stdout);
}

QString ratioTo(double seconds, double floor)
{
    return QStringLiteral("%1 x floor").arg(floor > 0 ? seconds / floor : 0.0, 0, 'f', 1);
}

QString packageName(int index)
{
    return QStringLiteral("Song %1").arg(index, 5, 10, QLatin1Char('0'));
}

QString albumFolder(const QString& root, int index)
{
    const int album = index / packagesPerAlbum;
    return QStringLiteral("%1/Artist %2/Album %3")
        .arg(root, QString::number(album / albumsPerArtist), QString::number(album % albumsPerArtist));
}

PackageFactory packageFactory(const QString& root, int index, Plist::Value tempo)
{
    PackageFactory factory(albumFolder(root, index), packageName(index));
    factory.tempo(std::move(tempo))
        .key(index % 2 ? QStringLiteral("A") : QStringLiteral("C"), QStringLiteral("minor"))
        .trackCount(8 + index % 40)
        .previewImage()
        .backup(0, QStringLiteral("00"));
    return factory;
}

// Phase 1: packages with both property lists, a few KB of project data, a preview image and a
// backup folder; a cover, a text file and a bounce folder in every album.
bool generateLibrary(const QString& root, int packages)
{
    QRandomGenerator random(1234);
    QByteArray projectData(projectDataBytes, Qt::Uninitialized);
    for (int index = 0; index < packages; ++index) {
        const QString album = albumFolder(root, index);
        if (index % packagesPerAlbum == 0) {
            QDir().mkpath(album + QStringLiteral("/Bounces"));
            PackageFactory::writeFile(album + QStringLiteral("/cover.jpg"), QByteArray(2048, 'c'));
            PackageFactory::writeFile(album + QStringLiteral("/lyrics.txt"), QByteArray("la la la\n"));
            PackageFactory::writeFile(album + QStringLiteral("/Bounces/mix.wav"), QByteArray(8192, 'w'));
        }
        const Plist::Value tempo =
            index % 2 ? Plist::Value(90.5 + index % 60) : Plist::Value(qint64(80 + index % 90));
        const QString package = packageFactory(root, index, tempo).build();
        if (package.isEmpty())
            return false;
        random.fillRange(reinterpret_cast<quint32*>(projectData.data()), projectDataBytes / 4);
        if (!PackageFactory::writeFile(package + QStringLiteral("/Alternatives/000/ProjectData"),
                                       projectData))
            return false;
    }
    return true;
}

QStringList findPackages(const QString& root)
{
    QStringList packages;
    QDirIterator it(root, {QStringLiteral("*.logicx")}, QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        packages.append(it.next());
    return packages;
}

// Phase 2, the floor. Returns the number of packages handled.
int runFloor(const QString& root)
{
    int handled = 0;
    for (const QString& package : findPackages(root)) {
        const Plist::Dictionary information =
            Plist::readFile(package + QStringLiteral("/Resources/ProjectInformation.plist"));
        const Plist::Dictionary metaData =
            Plist::readFile(package + QStringLiteral("/Alternatives/000/MetaData.plist"));
        if (information.empty() || metaData.empty())
            continue;
        const Vorn::SystemUniqueFileID sufid(package.toUtf8().constData());
        Plist::writeBinaryFile(
            package + QStringLiteral("/Resources/Orvelle.plist"),
            {{"project_id", Plist::Value(qint64(handled + 1))}, {"SUFID", Plist::Value(sufid.toString())}});
        ++handled;
    }
    return handled;
}

void removeMarkers(const QString& root)
{
    for (const QString& package : findPackages(root))
        QFile::remove(package + QStringLiteral("/Resources/Orvelle.plist"));
}

int recordCount()
{
    return CatalogueProbe::value(QStringLiteral("SELECT count(*) FROM projects")).toInt();
}

// The longest lateness of a 10 ms timer on the GUI thread while it lives.
class GuiBlockMeter
{
public:
    GuiBlockMeter()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 elapsed = m_clock.restart();
            m_longest = std::max(m_longest, elapsed - intervalMs);
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_clock.start();
        m_timer.start(intervalMs);
    }
    double longestSeconds() const { return m_longest / 1e3; }

private:
    static constexpr qint64 intervalMs = 10;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

QHash<QString, QDateTime> markerTimes(const QString& root)
{
    QHash<QString, QDateTime> times;
    for (const QString& package : findPackages(root)) {
        const QString marker = package + QStringLiteral("/Resources/Orvelle.plist");
        times.insert(marker, QFileInfo(marker).lastModified());
    }
    return times;
}

int markersRewritten(const QHash<QString, QDateTime>& before)
{
    int rewritten = 0;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (QFileInfo(it.key()).lastModified() != it.value())
            ++rewritten;
    }
    return rewritten;
}

// Rows changed through the task queue's connection since it opened.
qint64 databaseChanges()
{
    return CatalogueProbe::value(QStringLiteral("SELECT total_changes()")).toLongLong();
}

// Phase 7: the seconds the monitor takes to handle one batch on the delivery thread's path.
double timeBatch(Vorn::ProjectMonitor& monitor, const Vorn::FileEventBatch& batch)
{
    QElapsedTimer timer;
    timer.start();
    Vorn::eventStreamCallback(monitor, batch);
    return timer.nsecsElapsed() / 1e9;
}

// One batch of 100,000 events, each in a package of its own (gone by now, so no check follows),
// then 100,000 packages moved out of every folder and one unrelated event after them.
void timeLargeBatches(Vorn::ProjectMonitor& monitor, const QString& root)
{
    constexpr int events = 100000;
    const quint64 firstId = Vorn::FileEventService::instance()->currentEventId() + 1;
    Vorn::FileEventBatch changed;
    Vorn::FileEventBatch movedOut;
    for (int i = 0; i < events; ++i) {
        const QString package = QStringLiteral("%1/Gone/Song %2.logicx").arg(root, QString::number(i));
        changed.append({package + QStringLiteral("/Alternatives/000/ProjectData"),
                        Vorn::EventFlag::ITEM_MODIFIED | Vorn::EventFlag::ITEM_IS_FILE,
                        firstId + i,
                        {}});
        movedOut.append({package, Vorn::EventFlag::ITEM_RENAMED | Vorn::EventFlag::ITEM_IS_DIR,
                         firstId + events + i, quint64(900000000 + i)});
    }
    const double changedSeconds = timeBatch(monitor, changed);
    printFigure("batch of 100,000 changed packages", changedSeconds,
                QStringLiteral("%1 events/s").arg(events / changedSeconds, 0, 'f', 0));
    const double movedSeconds = timeBatch(monitor, movedOut);
    const Vorn::FileEventBatch unrelated = {{root + QStringLiteral("/notes.txt"),
                                             Vorn::EventFlag::ITEM_MODIFIED | Vorn::EventFlag::ITEM_IS_FILE,
                                             firstId + 2 * events,
                                             {}}};
    const double afterSeconds = timeBatch(monitor, unrelated);
    printFigure("batch of 100,000 moved out", movedSeconds,
                QStringLiteral("then one unrelated event: %1 s").arg(afterSeconds, 0, 'f', 4));
}

// Phases 3 and 4: a search with progress, as the set-up wizard and the preferences dialog ask for
// it. Returns the seconds until doneCheckingAllProjectsFromSearch, or a negative number.
double timeSearch(Vorn::ProjectMonitor& monitor, bool rereadRootPaths)
{
    auto done = std::make_shared<EventLoopWait>();
    QObject context;
    QObject::connect(&monitor, &Vorn::ProjectMonitor::doneCheckingAllProjectsFromSearch, &context,
                     [done] { done->quit(); });
    QElapsedTimer timer;
    timer.start();
    if (rereadRootPaths) {
        monitor.requestUpdateWatchedDirs();
        monitor.pauseForTasksDuringSearch();
        Vorn::ProjectMonitor::restart();
    } else {
        monitor.pauseForTasksDuringSearch();
        monitor.searchForProjects();
    }
    if (!done->exec(phaseTimeoutMs))
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// Phase 5: returns the seconds for the fill and the number of rows.
std::pair<double, int> timeTableFill()
{
    std::unique_ptr<Vorn::QueryBuilder> builder(Vorn::QueryBuilder::defaultProjectsTableBuilder());
    std::recursive_mutex modelMutex;
    QSqlQueryModel* model = nullptr;
    auto done = std::make_shared<EventLoopWait>();
    Vorn::SqlQueryModelTask fill(builder->select(), modelMutex, &model, Vorn::TaskManager::instance().mainDb);
    fill.callback = [done](std::shared_ptr<Vorn::Task>) { done->quit(); };
    QElapsedTimer timer;
    timer.start();
    Vorn::TaskManager::addTask(fill);
    const bool filled = done->exec(phaseTimeoutMs);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::scoped_lock lock(modelMutex);
    const int rows = filled && model ? model->rowCount() : -1;
    delete model;
    return {seconds, rows};
}

// Times, from the first change of a burst, when a stream like the monitor's (same service, latency
// and options) delivered the last event of the burst. The monitor's own marker writes are left out.
class DeliveryClock
{
public:
    explicit DeliveryClock(const QString& root)
    {
        m_clock.start();
        m_stream = Vorn::FileEventService::instance()->createStream(
            {[] {}, [] {}}, [this](const Vorn::FileEventBatch& batch) { onBatch(batch); }, {root},
            Vorn::EVENT_ID_SINCE_NOW, Vorn::ProjectMonitor::defaultLatencySeconds,
            Vorn::ProjectMonitor::streamOptions);
        if (m_stream)
            m_stream->start();
    }
    ~DeliveryClock()
    {
        if (m_stream)
            m_stream->release();
    }
    void restart()
    {
        std::scoped_lock lock(m_mutex);
        m_clock.restart();
        m_lastDelivery = 0;
    }
    double lastDeliverySeconds() const
    {
        std::scoped_lock lock(m_mutex);
        return m_lastDelivery / 1e9;
    }

private:
    // The stream's delivery thread.
    void onBatch(const Vorn::FileEventBatch& batch)
    {
        const bool changes = std::any_of(batch.begin(), batch.end(), [](const Vorn::FileEvent& event) {
            return !event.path.contains(QLatin1String("Orvelle.plist"));
        });
        std::scoped_lock lock(m_mutex);
        if (changes)
            m_lastDelivery = m_clock.nsecsElapsed();
    }

    mutable std::mutex m_mutex;
    QElapsedTimer m_clock;
    qint64 m_lastDelivery = 0;
    std::shared_ptr<Vorn::FileEventStream> m_stream;
};

struct Following
{
    double seconds = -1;      // first change to the catalogue showing all of them
    double lastDelivery = -1; // first change to the delivery of the burst's last event
};

// Phase 6: renames 100 packages and re-saves 100 others, and waits until the catalogue shows them.
Following timeFollowing(const QString& root, int packages, DeliveryClock& deliveries)
{
    const int step = packages / (changedPackages * 2);
    QElapsedTimer timer;
    timer.start();
    deliveries.restart();
    for (int i = 0; i < changedPackages; ++i) {
        const int renamed = 2 * i * step;
        const QString from = albumFolder(root, renamed) + QLatin1Char('/') + packageName(renamed);
        QDir().rename(from + QStringLiteral(".logicx"), from + QStringLiteral(" renamed.logicx"));
        const int resaved = renamed + step;
        packageFactory(root, resaved, Plist::Value(resavedTempo)).build();
    }
    const QString renamedCount =
        QStringLiteral("SELECT count(*) FROM projects WHERE filename LIKE '%renamed.logicx'");
    const QString resavedCount =
        QStringLiteral("SELECT count(*) FROM projects WHERE bpm=%1").arg(resavedTempo);
    const QString allShown = QStringLiteral("SELECT (%1) = %3 AND (%2) = %3")
                                 .arg(renamedCount, resavedCount, QString::number(changedPackages));
    // Asks the catalogue every 10 ms, through the task queue like every reader.
    auto followedWait = std::make_shared<EventLoopWait>();
    QTimer poll;
    bool asking = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (asking)
            return;
        asking = true;
        if (CatalogueProbe::value(allShown).toBool())
            followedWait->quit();
        asking = false;
    });
    poll.start(10);
    const bool followed = followedWait->exec(phaseTimeoutMs);
    poll.stop();
    Following result;
    if (!followed) {
        std::printf("following: catalogue shows %d of %d renames and %d of %d re-saves\n",
                    CatalogueProbe::value(renamedCount).toInt(), changedPackages,
                    CatalogueProbe::value(resavedCount).toInt(), changedPackages);
        return result;
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.lastDelivery = deliveries.lastDeliverySeconds();
    return result;
}

int fail(const char* message)
{
    std::fprintf(stderr, "bench_catalogue: %s\n", message);
    return 1;
}

int runBenchmark(const Options& options, const QString& workFolder)
{
    const QString root = workFolder + QStringLiteral("/library");
    std::printf("bench_catalogue: %d packages in %s\n", options.packages, qPrintable(root));

    QElapsedTimer timer;
    timer.start();
    if (!generateLibrary(root, options.packages))
        return fail("could not generate the library");
    printFigure("generation", timer.nsecsElapsed() / 1e9);

    timer.restart();
    const int floorPackages = runFloor(root);
    const double floor = timer.nsecsElapsed() / 1e9;
    if (floorPackages != options.packages)
        return fail("the floor did not find every package");
    printFigure(
        "floor (walk, 2 plists, marker)", floor,
        QStringLiteral("%1 packages/s, peak %2 MiB so far")
            .arg(QString::number(floorPackages / floor, 'f', 0), QString::number(peakMemoryMiB(), 'f', 0)));
    removeMarkers(root);

    const auto watcher = std::dynamic_pointer_cast<Vorn::InotifyEventService>(Vorn::FileEventService::instance());
    if (watcher && options.watchLimit > 0)
        watcher->setWatchLimitForTesting(options.watchLimit);
    Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
    if (!TaskPump::waitForIdle())
        return fail("the database initialisation did not finish");
    if (!CatalogueProbe::execOnRootPaths(
            QStringLiteral("INSERT INTO root_project_search_paths VALUES('%1')").arg(Vorn::escape(root))))
        return fail("could not store the root search path");

    std::optional<GuiBlockMeter> guiBlocks(std::in_place);
    const double firstSearch = timeSearch(monitor, true);
    const double longestGuiBlock = guiBlocks->longestSeconds();
    guiBlocks.reset();
    if (firstSearch < 0)
        return fail("the first search did not end in time");
    const int records = recordCount();
    printFigure("first search", firstSearch,
                QStringLiteral("%1 records, %2, %3 packages/s, peak %4 MiB")
                    .arg(QString::number(records), ratioTo(firstSearch, floor),
                         QString::number(records / firstSearch, 'f', 0),
                         QString::number(peakMemoryMiB(), 'f', 0)));
    printFigure("longest GUI-thread block", longestGuiBlock, QStringLiteral("during the first search"));
    if (watcher && watcher->waitUntilSettled(phaseTimeoutMs)) {
        const int watches = watcher->watchCount();
        std::printf("%-34s %9d     %.2f per package (root and folders included)%s\n", "folder watches", watches,
                    double(watches) / options.packages,
                    options.watchLimit > 0 ? qPrintable(QStringLiteral(", limit %1").arg(options.watchLimit)) : "");
    }
    if (records != options.packages)
        return fail("the catalogue does not hold every package");
    if (options.firstSearchOnly)
        return 0;

    const QHash<QString, QDateTime> markersBefore = markerTimes(root);
    const qint64 changesBefore = databaseChanges();
    const double secondSearch = timeSearch(monitor, false);
    if (secondSearch < 0)
        return fail("the second search did not end in time");
    const qint64 changes = databaseChanges() - changesBefore;
    printFigure("second search", secondSearch,
                QStringLiteral("%1 records, %2, %3 rows changed, %4 markers rewritten, peak %5 MiB")
                    .arg(QString::number(recordCount()), ratioTo(secondSearch, floor),
                         QString::number(changes), QString::number(markersRewritten(markersBefore)),
                         QString::number(peakMemoryMiB(), 'f', 0)));

    const auto [fillSeconds, rows] = timeTableFill();
    if (rows != options.packages)
        return fail("the table fill did not load every record");
    printFigure("table fill (default SELECT)", fillSeconds,
                QStringLiteral("%1 rows, %2 rows/s, peak %3 MiB")
                    .arg(QString::number(rows), QString::number(rows / fillSeconds, 'f', 0),
                         QString::number(peakMemoryMiB(), 'f', 0)));

    if (!TaskPump::waitUntil([] { return Vorn::ProjectMonitor::isRunning(); }, phaseTimeoutMs))
        return fail("the event stream did not start after the search");
    // A stream delivers the first event after a quiet period at once and gathers the rest for the
    // latency. The searches' last marker writes reach the monitor's stream up to one latency after
    // the queue is idle; one more latency of quiet makes both streams start the burst alike.
    const double latency = Vorn::ProjectMonitor::defaultLatencySeconds;
    DeliveryClock deliveries(root);
    if (!TaskPump::waitForIdle(phaseTimeoutMs))
        return fail("the task queue did not become idle");
    QElapsedTimer quiet;
    quiet.start();
    TaskPump::waitUntil([&] { return quiet.elapsed() > (2 * latency + 1.0) * 1000; }, phaseTimeoutMs);
    const Following following = timeFollowing(root, options.packages, deliveries);
    if (following.seconds < 0)
        return fail("the catalogue did not follow the changes in time");
    printFigure("following 100 renames + 100 saves", following.seconds - following.lastDelivery,
                QStringLiteral("after the stream delivered the last change (%1 s after the first change, "
                               "latency %2 s); %3 s in all")
                    .arg(QString::number(following.lastDelivery, 'f', 3), QString::number(latency, 'f', 1),
                         QString::number(following.seconds, 'f', 3)));

    std::printf("%-34s %9.0f MiB\n", "peak memory (max RSS)", peakMemoryMiB());
    timeLargeBatches(monitor, root);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    OrvelleTest::TestEnvironment environment;
    QApplication application(argc, argv);
    const std::optional<Options> options = parseOptions(application.arguments());
    if (!options) {
        std::fprintf(stderr,
                     "usage: bench_catalogue [--packages N (%d to %d, default %d)] [--first-search-only] "
                     "[--watch-limit W]\n",
                     changedPackages * 2, maxPackages, defaultPackages);
        return 2;
    }
    // As at start-up: the log at its default level, into the log file only, so the figures stand alone.
    Logging::Log::installHandler();
    Logging::Log::setLevel(QtCriticalMsg);
    Logging::Log::outputToConsole(false);
    const auto alerts = OrvelleTest::AlertSink::install();
    const int result = runBenchmark(*options, environment.path());
    Vorn::ProjectMonitor::instance().shutdown();
    Vorn::TaskManager::instance().shutdown();
    for (const QString& title : alerts->titles())
        std::fprintf(stderr, "alert: %s\n", qPrintable(title));
    return result;
}
