// How fast the catalogue fills itself and follows the disk, against two floors: one written without
// any of the product's code (plain POSIX, libplist and SQLite's C API with a prepared statement; see
// independentfloor.h), and one made of the product's own per-package calls on one thread. Not a
// test: it prints figures. Run a Release build (see README.md):
//
//     bench_catalogue [--packages N] [--first-search-only] [--no-start-up] [--watch-limit W]
//                     [--cold-start]
//
// The library, the catalogue and the markers go to a temporary HOME under $TMPDIR (or /tmp): set
// TMPDIR to a folder on the disk to measure (for example TMPDIR=/dev/shm for memory only).
// --watch-limit makes the folder watches fail past W as the user's budget does, so that a large run
// need not spend the budget every other program of the user shares. --cold-start empties the
// system's file cache (as root) before the start-up of phase 9 and before two floors of a start run
// again, so that they read from the disk; the program's own files are read back first, so that the
// bytes counted are the library's and the catalogue's.
//
// Phases, in one process with its own temporary HOME, data and config folders:
//   1. generate N synthetic packages in artist/album folders, with ordinary files between them;
//   2. floors of a first search: the independent floor; then the product's walk, and per package
//      the product's own calls for its file status, marker check, two property lists, SUFID
//      look-up, INSERT statement and marker write, on one thread with no queue, callbacks or locks
//      between them;
//   3. first full search with the real monitor into a fresh catalogue;
//   4. floors of a second search (the same without INSERT and marker), then the second full search;
//   5. table fill: the default projects-table SELECT into a query model, every row fetched;
//   6. the search box of the real main window over every record, typed as a user types;
//   7. following: rename 100 packages and re-save 100 others while the monitor runs;
//   8. one event batch of 100,000 changed packages, and one batch after 100,000 packages moved out;
//   9. start-up: this program started again as the application (the start path with its window),
//      on the catalogue and library left by the phases above, once this process has written what
//      it saw of the packages: a second start over an unchanged library. It is set against two
//      floors of a start (walk the library and lay the watches, then either only take the status
//      of each package's lists or read them), and the lists it opens are counted.
//
// Durability is the same on every side: markers are written to a staged file and renamed, without a
// sync; the catalogue is in the write-ahead log with synchronous=NORMAL, committed every 1,000 tasks
// (floors: every 1,000 packages) without a sync; only SQLite's checkpoints sync.
//
// The searches and floors give their processor time and their system calls per package (counted
// for every thread of this process; see syscallcounter.h), so that a regression in either shows.
// During the first search a timer on the GUI thread measures its own lateness: the longest time the
// GUI thread was kept from its events. The second search counts the database's changes, the
// markers rewritten and the bytes written, all 0 for an unchanged library.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "app/startup.h"
#include "core/constants.h"
#include "core/log.h"
#include "database/databaseinitstatements.h"
#include "database/querybuilder.h"
#include "database/querytask.h"
#include "database/simpletask.h"
#include "database/sqlquerymodeltask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "monitor/eventstreamcallback.h"
#include "monitor/projectmonitor.h"
#include "monitor/projectrecords.h"
#include "platform/fileeventflags.h"
#include "platform/fileeventservice.h"
#include "platform/fileeventstream.h"
#include "platform/inotifyeventservice.h"
#include "platform/packagewalk.h"
#include "projects/orvelleplist.h"
#include "projects/packagefolder.h"
#include "projects/plist/plistfile.h"
#include "projects/projectdetails.h"
#include "projects/systemuniquefileid.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/eventloopwait.h"
#include "support/inotifyeventservicetestaccess.h"
#include "support/packagefactory.h"
#include "support/processstatus.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/mainwindow.h"

#include "independentfloor.h"
#include "syscallcounter.h"

using namespace Vorn;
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
// As the task queue's write batches.
constexpr int floorCommitEvery = 1000;
const char* const startUpChildOption = "--start-up-child";

struct Options
{
    int packages = defaultPackages;
    bool firstSearchOnly = false;
    int watchLimit = 0; // 0: the system's
    bool startUp = true;
    bool startUpOnly = false;
    int startUpRuns = 1;
    bool coldStart = false;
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
        } else if (arguments.at(i) == QLatin1String("--no-start-up")) {
            options.startUp = false;
        } else if (arguments.at(i) == QLatin1String("--start-up-only")) {
            options.startUpOnly = true;
        } else if (arguments.at(i) == QLatin1String("--start-up-runs") && i + 1 < arguments.size()) {
            bool ok = false;
            options.startUpRuns = arguments.at(++i).toInt(&ok);
            if (!ok || options.startUpRuns < 1)
                return std::nullopt;
        } else if (arguments.at(i) == QLatin1String("--cold-start")) {
            options.coldStart = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Bytes this process has caused to be written to or read from storage so far (/proc/self/io).
qint64 storageBytes(const QByteArray& field)
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toLongLong();
    }
    return -1;
}

qint64 bytesWritten()
{
    return storageBytes("write_bytes");
}

QString mebibytes(qint64 bytes)
{
    return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MiB");
}

void printFigure(const char* label, double seconds, const QString& extra = QString())
{
    std::printf("%-36s %9.3f s   %s\n", label, seconds, qPrintable(extra));
    std::fflush(stdout);
}

QString ratioTo(double seconds, double floor, const char* which = "floor")
{
    return QStringLiteral("%1 x %2")
        .arg(floor > 0 ? seconds / floor : 0.0, 0, 'f', 1)
        .arg(QLatin1String(which));
}

// Made before any thread starts, so that it counts every thread's calls.
SyscallCounter* syscalls = nullptr;
// The processor time of the independent floor's second search, which the start-up's is set against.
double independentSecondCpu = 0;

double processorSeconds()
{
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall time, processor time of every thread and system calls of one phase.
class Cost
{
public:
    Cost() : m_processor(processorSeconds()), m_calls(syscalls ? syscalls->count() : -1) { m_wall.start(); }
    void stop()
    {
        m_seconds = m_wall.nsecsElapsed() / 1e9;
        m_processor = processorSeconds() - m_processor;
        const qint64 calls = syscalls ? syscalls->count() : -1;
        m_calls = calls >= 0 && m_calls >= 0 ? calls - m_calls : -1;
    }
    double seconds() const { return m_seconds; }
    double processor() const { return m_processor; }
    // "cpu 1.2 s, 25 system calls/package"
    QString perPackage(int packages) const
    {
        QString text = QStringLiteral("cpu %1 s").arg(m_processor, 0, 'f', 2);
        if (m_calls >= 0 && packages > 0)
            text += QStringLiteral(", %1 %2/package")
                        .arg(QString::number(double(m_calls) / packages, 'f', 1), syscalls->kind());
        return text;
    }

private:
    QElapsedTimer m_wall;
    double m_seconds = 0;
    double m_processor = 0;
    qint64 m_calls = -1;
};

QString perPackage(double seconds, int packages)
{
    return QStringLiteral("%1 us/package").arg(packages > 0 ? seconds * 1e6 / packages : 0.0, 0, 'f', 0);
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

// ---- Floor ------------------------------------------------------------------------------------

// The floor's own catalogue: the product's schema in a file of its own, opened as the task queue
// opens the catalogue.
class FloorCatalogue
{
public:
    explicit FloorCatalogue(const QString& path)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        m_db.setDatabaseName(path);
        m_open = m_db.open();
        QSqlQuery query(m_db);
        m_open = m_open && query.exec(QStringLiteral("PRAGMA journal_mode=WAL;")) &&
                 query.exec(QStringLiteral("PRAGMA synchronous=NORMAL;"));
        const Vorn::DatabaseInitStatements statements;
        for (const QString& statement : statements.initMainSQL() + statements.initMainIndexSQL())
            m_open = m_open && query.exec(statement);
    }
    ~FloorCatalogue()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
    }
    bool isOpen() const { return m_open; }
    QSqlDatabase& database() { return m_db; }

private:
    static inline const QString connectionName = QStringLiteral("floor");
    QSqlDatabase m_db;
    bool m_open = false;
};

// Phase 2 (writing) and phase 4 (reading only): the product's per-package work, one package after
// the other. Returns the number of packages handled.
// Runs the task's statement on `query`, prepared again only when the statement changes.
bool runBound(QSqlQuery& query, QString& prepared, const Vorn::QueryTask& task)
{
    if (prepared != task.sql) {
        if (!query.prepare(task.sql))
            return false;
        prepared = task.sql;
    }
    for (qsizetype i = 0; i < task.boundValues.size(); ++i)
        query.bindValue(static_cast<int>(i), task.boundValues.at(i));
    return query.exec();
}

int runFloor(const QString& root, FloorCatalogue& catalogue, bool write)
{
    int handled = 0;
    QSqlDatabase& db = catalogue.database();
    QSqlQuery lookup(db);
    QSqlQuery insert(db);
    QString lookupText;
    QString insertText;
    if (write)
        db.transaction();
    Vorn::PackageWalk::forEachListedPackage(root, [&](const Vorn::PackageWalk::Found& found) {
        const QString& package = found.path;
        // The identity as the search takes it: from the listing, else a file status.
        Vorn::SystemUniqueFileID identity;
        identity.device = found.device;
        identity.inode = found.inode;
        identity.valid = found.identityKnown;
        const Vorn::ProjectDetails details =
            identity.valid ? Vorn::ProjectDetails(package, identity) : Vorn::ProjectDetails(package);
        if (!details.sufid.valid)
            return true;
        const Vorn::PackageFolder folder(package, QString());
        const auto marker = Vorn::loadOrvellePlistDetails(folder, details);
        const Vorn::RecordValues values = Vorn::readRecordValues(folder, details, false);
        if (values.readError)
            return true;
        runBound(lookup, lookupText, Vorn::recordLookupTask(details, values));
        const bool known = lookup.next();
        lookup.finish();
        if (write && !known) {
            runBound(insert, insertText, Vorn::insertRecordTask(details, values, {}));
            const qint64 id = insert.lastInsertId().toLongLong();
            if (++handled % floorCommitEvery == 0) {
                db.commit();
                db.transaction();
            }
            Vorn::updateOrvellePlist(details, id);
        } else if (!write && (known || marker)) {
            ++handled;
        }
        return true;
    });
    if (write)
        db.commit();
    return handled;
}

void removeMarkers(const QString& root)
{
    Vorn::PackageWalk::forEachPackage(root, [](const QString& package) {
        QFile::remove(package + QStringLiteral("/Resources/Orvelle.plist"));
        return true;
    });
}

int recordCount()
{
    return CatalogueProbe::value(QStringLiteral("SELECT count(*) FROM projects")).toInt();
}

// Files of the catalogue (database and log) and of the markers, as they take room on the disk.
struct StoredBytes
{
    qint64 catalogue = 0;
    qint64 markers = 0;
};

qint64 diskBytes(const QString& path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_blocks) * 512 : 0;
}

StoredBytes storedBytes(const QString& root)
{
    StoredBytes stored;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")})
        stored.catalogue += diskBytes(mainDatabasePath() + suffix);
    Vorn::PackageWalk::forEachPackage(root, [&](const QString& package) {
        stored.markers += diskBytes(package + QStringLiteral("/Resources/Orvelle.plist"));
        return true;
    });
    return stored;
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
    Vorn::PackageWalk::forEachPackage(root, [&](const QString& package) {
        const QString marker = package + QStringLiteral("/Resources/Orvelle.plist");
        times.insert(marker, QFileInfo(marker).lastModified());
        return true;
    });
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

// Phase 8: the seconds the monitor takes to handle one batch on the delivery thread's path.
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

// No search and nothing queued for two stream latencies and a second in a row. Returns how many
// searches began meanwhile, or -1 when the monitor never became quiet.
int waitForQuietMonitor(Vorn::ProjectMonitor& monitor)
{
    const qint64 quietMs = qint64((2 * Vorn::ProjectMonitor::defaultLatencySeconds + 1.0) * 1000);
    QElapsedTimer quiet;
    quiet.start();
    int searches = 0;
    bool searching = false;
    const bool quietReached = TaskPump::waitUntil(
        [&] {
            const bool searchingNow = monitor.isSearchInProgress() || monitor.isSearchWalking();
            if (searchingNow && !searching)
                ++searches;
            searching = searchingNow;
            if (searchingNow || !Vorn::TaskManager::instance().isIdle())
                quiet.restart();
            return quiet.elapsed() >= quietMs;
        },
        phaseTimeoutMs);
    return quietReached ? searches : -1;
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

// ---- Search box ----------------------------------------------------------------------------------

// Times every event the GUI thread handles, outermost calls only.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        const qint64 elapsed = timer.nsecsElapsed();
        m_busyNs += elapsed;
        m_longestNs = std::max(m_longestNs, elapsed);
        return handled;
    }

    void resetTimes()
    {
        m_busyNs = 0;
        m_longestNs = 0;
    }
    double busySeconds() const { return m_busyNs / 1e9; }
    double longestSeconds() const { return m_longestNs / 1e9; }

private:
    int m_depth = 0;
    qint64 m_busyNs = 0;
    qint64 m_longestNs = 0;
};

struct Typing
{
    double guiPerKey = -1; // seconds of GUI-thread work per keystroke, up to the result on show
    double longest = -1;   // the longest single event among them
    double shown = -1;     // last keystroke to the result on show
};

// Types `word` into the window's search field, one key every `intervalMs`, and waits until the
// status line shows the search's result.
Typing typeSearch(TimedApplication& application, MainWindow& window, const QString& word, int intervalMs)
{
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("searchEdit"));
    Typing typing;
    if (!field)
        return typing;
    field->setFocus();
    // Empties the field and lets its own search finish before the clock starts.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    const QString emptyStatus = QStringLiteral("All Projects (");
    TaskPump::waitUntil([&] { return window.statusText().startsWith(emptyStatus); }, phaseTimeoutMs);
    TaskPump::waitUntil([] { return false; }, 500);

    application.resetTimes();
    int typed = 0;
    QElapsedTimer sinceLastKey;
    QTimer keys;
    QObject::connect(&keys, &QTimer::timeout, [&] {
        if (typed < word.size()) {
            QTest::keyClick(field, word.at(typed).toLatin1());
            sinceLastKey.start();
            ++typed;
        }
    });
    keys.start(intervalMs);
    const QString status = QStringLiteral("All Projects matching '%1' (").arg(word);
    const bool shown = TaskPump::waitUntil(
        [&] { return typed == word.size() && window.statusText().startsWith(status); }, phaseTimeoutMs);
    keys.stop();
    if (!shown)
        return typing;
    typing.shown = sinceLastKey.nsecsElapsed() / 1e9;
    typing.guiPerKey = application.busySeconds() / word.size();
    typing.longest = application.longestSeconds();
    return typing;
}

// Phase 6: the real main window over the whole catalogue.
void timeSearchBox(TimedApplication& application, int records)
{
    QSharedPointer<MainWindow> window = MainWindow::create();
    window->resize(1200, 800);
    if (!TaskPump::waitUntil([&] { return window->isVisible(); }, phaseTimeoutMs) ||
        !TaskPump::waitForIdle(phaseTimeoutMs)) {
        std::printf("search box: the window did not show its table\n");
        return;
    }
    for (const int interval : {120, 400}) {
        const Typing typing = typeSearch(application, *window, QStringLiteral("Song 1"), interval);
        if (typing.guiPerKey < 0) {
            std::printf("search box: the result did not show\n");
            return;
        }
        const QString label = QStringLiteral("search box, a key every %1 ms").arg(interval);
        std::printf("%-36s %9.1f ms  GUI time per keystroke over %d rows; longest event %.1f ms; result "
                    "%.0f ms after the last key\n",
                    qPrintable(label), typing.guiPerKey * 1e3, records, typing.longest * 1e3,
                    typing.shown * 1e3);
        std::fflush(stdout);
    }
    window->close();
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

// Phase 7: renames 100 packages and re-saves 100 others, and waits until the catalogue shows them.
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

// ---- Start-up ------------------------------------------------------------------------------------

// In the child: the application's start path, its window made as start-up makes it. Prints, on
// standard output, when the window was shown and when the start-up's work was done, then ends the
// application. Done is still: the stream running over folders all watched, no search, nothing
// queued, and the process's processor time rising by less than 5 % of a core, for two stream
// latencies and a second in a row. A second start over an unchanged library sets its watches up
// again and answers the stream's history once they are: earlier than that, the start's main work
// would be left out. The processor time, the system calls and the searches are those of the whole
// process up to the moment it went still. Where the watch limit left folders unwatched, the
// processor time of the process while still is then measured over two of their searches. The
// child ends once its record of the packages seen is written, so the next start answers from it.
int runStartUpChild(int& argc, char* argv[], int watchLimit)
{
    // Before any thread starts, so that it counts every thread's calls.
    static SyscallCounter calls;
    QElapsedTimer sinceMain;
    sinceMain.start();
    // The parent's watch budget: the service exists before the start path makes its monitor.
    const auto service =
        std::dynamic_pointer_cast<Vorn::InotifyEventService>(Vorn::FileEventService::instance());
    if (service && watchLimit > 0)
        Vorn::InotifyEventServiceTestAccess(*service).setWatchLimit(watchLimit);
    StartupHooks hooks;
    hooks.createWindow = [&sinceMain]() -> QSharedPointer<QWidget> {
        QSharedPointer<MainWindow> window = MainWindow::create();
        QObject::connect(window.data(), &MainWindow::windowClosed, qApp, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        auto* poll = new QTimer(window.data());
        struct Progress
        {
            enum class Phase
            {
                STARTING,
                IDLE_OVER_LIMIT,
                RECORDING,
            };
            Phase phase = Phase::STARTING;
            qint64 shownMs = -1;
            qint64 lastMs = 0;
            double lastCpu = 0;
            qint64 busyUntilMs = 0; // the last time the start was seen at work
            double busyUntilCpu = 0;
            qint64 busyUntilCalls = 0;
            qint64 idleFromMs = 0;
            double idleFromCpu = 0;
            int searches = 0;
            bool searching = false;
        };
        auto progress = std::make_shared<Progress>();
        const qint64 quietMs = qint64((2 * Vorn::ProjectMonitor::defaultLatencySeconds + 1.0) * 1000);
        // Two searches of the folders left unwatched, and a little.
        const qint64 idleMs = 2 * Vorn::InotifyEventService::Settings().unwatchedSearchMs + 5000;
        QObject::connect(
            poll, &QTimer::timeout, [&sinceMain, window = window.data(), progress, quietMs, idleMs] {
                Progress& p = *progress;
                const qint64 now = sinceMain.elapsed();
                const double cpu = processorSeconds();
                const auto watcher =
                    std::dynamic_pointer_cast<Vorn::InotifyEventService>(Vorn::FileEventService::instance());
                if (p.phase == Progress::Phase::IDLE_OVER_LIMIT) {
                    if (now - p.idleFromMs < idleMs)
                        return;
                    std::printf("idle %.3f %.1f\n", cpu - p.idleFromCpu, (now - p.idleFromMs) / 1e3);
                    std::fflush(stdout);
                    p.phase = Progress::Phase::RECORDING;
                }
                if (p.phase == Progress::Phase::RECORDING) {
                    if (!watcher || Vorn::InotifyEventServiceTestAccess(*watcher).waitUntilRecordWritten(0))
                        window->close();
                    return;
                }
                if (p.shownMs < 0 && window->isVisible()) {
                    p.shownMs = now;
                    std::printf("shown %lld\n", static_cast<long long>(p.shownMs));
                    std::fflush(stdout);
                }
                Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
                const bool searching = monitor.isSearchInProgress() || monitor.isSearchWalking();
                if (searching && !p.searching)
                    ++p.searches;
                p.searching = searching;
                const bool idle =
                    p.shownMs >= 0 && Vorn::ProjectMonitor::isRunning() && !searching &&
                    (!watcher || Vorn::InotifyEventServiceTestAccess(*watcher).waitUntilSettled(0)) &&
                    Vorn::TaskManager::instance().isIdle();
                // Work off the GUI thread (the answer from the record) shows as processor time: a stretch
                // of half a second is still when the process spent less than 5 % of a core in it (this
                // poll itself costs about 2 % here).
                bool working = !idle;
                if (now - p.lastMs >= 500) {
                    working = working || cpu - p.lastCpu > 0.05 * (now - p.lastMs) / 1e3;
                    p.lastMs = now;
                    p.lastCpu = cpu;
                }
                if (working) {
                    p.busyUntilMs = now;
                    p.busyUntilCpu = cpu;
                    p.busyUntilCalls = calls.count();
                    return;
                }
                if (now - p.busyUntilMs < quietMs)
                    return;
                const int watches = watcher ? Vorn::InotifyEventServiceTestAccess(*watcher).watchCount() : -1;
                const int unwatched =
                    watcher ? Vorn::InotifyEventServiceTestAccess(*watcher).unwatchedFolderCount() : 0;
                std::printf("done %lld %.1f %.3f %d %lld %lld %lld %d %d\n",
                            static_cast<long long>(p.busyUntilMs),
                            OrvelleTest::ProcessStatus::memoryMiB("VmHWM"), p.busyUntilCpu, p.searches,
                            static_cast<long long>(now), static_cast<long long>(storageBytes("read_bytes")),
                            static_cast<long long>(p.busyUntilCalls), watches, unwatched);
                std::fflush(stdout);
                p.idleFromMs = now;
                p.idleFromCpu = cpu;
                p.phase = unwatched > 0 ? Progress::Phase::IDLE_OVER_LIMIT : Progress::Phase::RECORDING;
            });
        // Finely until the window shows. A fine poll after that spent processor time of its own,
        // counted as the start's, and contended for the watcher's lock while it set up.
        QObject::connect(poll, &QTimer::timeout, poll, [poll, window = window.data()] {
            if (window->isVisible())
                poll->setInterval(100);
        });
        poll->start(10);
        return window;
    };
    return startOrvelle(argc, argv, hooks);
}

// Every package folder below `root`.
QStringList libraryPackages(const QString& root)
{
    QStringList packages;
    QDirIterator folders(root, {QStringLiteral("*.logicx")}, QDir::Dirs | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString package = folders.next();
        if (!package.contains(QStringLiteral(".logicx/")))
            packages.append(package);
    }
    return packages;
}

// The user's inotify watch budget (every process of the user draws on it), 0 where unknown.
int userWatchBudget()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toInt();
}

// How many watches a ListOpenCounter may lay beside a start-up that lays `startUpWatches`, at most
// `most`: only what the budget leaves over, with some to spare, so that the start-up measured
// leaves no more folders unwatched than it would alone. 0 when the start-up takes the budget.
int listCounterWatches(int startUpWatches, int most)
{
    constexpr int spare = 1000;
    return std::clamp(userWatchBudget() - startUpWatches - spare, 0, most);
}

// Counts the property lists opened in the library's packages while it lives, through a watch of
// its own on each folder that holds them: in every package, or in as many as `maxWatches` watches
// reach (the watch budget is the user's, the start-up's own included).
class ListOpenCounter
{
public:
    ListOpenCounter(const QString& root, int maxWatches)
        : m_descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_descriptor < 0)
            return;
        const QStringList packages = libraryPackages(root);
        for (const QString& package : packages) {
            const QStringList alternatives =
                QDir(package + QStringLiteral("/Alternatives")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            if (m_watches + 1 + alternatives.size() > maxWatches)
                break;
            watch(package + QStringLiteral("/Resources"));
            for (const QString& alternative : alternatives)
                watch(package + QStringLiteral("/Alternatives/") + alternative);
            ++m_packages;
        }
        m_reader = std::thread([this] { read(); });
    }
    ~ListOpenCounter()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    // Lists opened so far; -1 when events were lost.
    qint64 count() const { return m_overflowed ? -1 : m_count.load(); }
    // The packages it counts in.
    int packages() const { return m_packages; }

private:
    void watch(const QString& folder)
    {
        if (::inotify_add_watch(m_descriptor, QFile::encodeName(folder).constData(), IN_OPEN | IN_ONLYDIR) >=
            0)
            ++m_watches;
    }
    void read()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        while (!m_stop) {
            pollfd descriptor = {m_descriptor, POLLIN, 0};
            if (::poll(&descriptor, 1, 50) <= 0)
                continue;
            const ssize_t length = ::read(m_descriptor, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < length;) {
                inotify_event event;
                std::memcpy(&event, buffer + offset, sizeof event);
                const char* name = buffer + offset + sizeof event;
                offset += static_cast<ssize_t>(sizeof event + event.len);
                if (event.mask & IN_Q_OVERFLOW)
                    m_overflowed = true;
                else if (event.len > 0 && std::strstr(name, ".plist"))
                    ++m_count;
            }
        }
    }

    int m_descriptor = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_overflowed{false};
    std::atomic<qint64> m_count{0};
    int m_watches = 0;
    int m_packages = 0;
    std::thread m_reader;
};

// As root: writes back and drops the system's file cache. False where that is not allowed.
bool emptyFileCache()
{
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2 && control.flush();
}

// Reads every file this process has mapped (its program and shared libraries) into the file cache
// again. The start-up child is this same program, so its code comes warm and what it reads from the
// disk is the user's library and catalogue: what a start costs beyond loading the program itself.
void warmProgramFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return;
    QSet<QString> files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int path = line.indexOf(" /");
        if (path > 0)
            files.insert(QString::fromLocal8Bit(line.mid(path + 1).trimmed()));
    }
    for (const QString& path : std::as_const(files)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.read(1 << 20).isEmpty()) {
            }
        }
    }
}

// Empties the file cache, then brings this program's own files back into it. False where the cache
// cannot be emptied.
bool emptyFileCacheButProgram()
{
    if (!emptyFileCache())
        return false;
    warmProgramFiles();
    return true;
}

// One run of a floor of a start (see startfloor.cpp), a process of its own.
struct FloorRun
{
    bool ok = false;
    int packages = 0;
    int watches = 0;
    double cpu = 0;
    qint64 calls = -1;
    qint64 bytesRead = -1;
};

FloorRun runStartFloor(const QString& root, bool readLists, int watchLimit)
{
    FloorRun run;
    QProcess floor;
    floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floor.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/startfloor"),
        {readLists ? QStringLiteral("read") : QStringLiteral("stat"), root, QString::number(watchLimit)});
    if (!floor.waitForFinished(phaseTimeoutMs) || floor.exitCode() != 0)
        return run;
    const QList<QByteArray> words = floor.readAllStandardOutput().trimmed().split(' ');
    if (words.size() < 10)
        return run;
    run.packages = words.at(1).toInt();
    run.watches = words.at(3).toInt();
    run.cpu = words.at(5).toDouble();
    run.calls = words.at(7).toLongLong();
    run.bytesRead = words.at(9).toLongLong();
    run.ok = true;
    return run;
}

// One start-up, as the child reported it.
struct StartUpRun
{
    bool ok = false;
    qint64 shownAt = -1;
    qint64 doneAt = -1;
    double peak = -1;
    double cpu = -1;
    int searches = -1;
    qint64 bytesRead = -1;
    qint64 calls = -1;
    int watches = -1;
    int unwatched = 0;
    double idleCpu = -1;
    double idleSeconds = 0;
    qint64 listsOpened = -1;
    int listsCountedIn = 0;
};

StartUpRun runStartUp(const QString& program, int watchLimit)
{
    StartUpRun run;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer sinceExec;
    sinceExec.start();
    child.start(program, {QString::fromLatin1(startUpChildOption), QString::number(watchLimit)});
    QByteArray pending;
    while (child.waitForReadyRead(phaseTimeoutMs)) {
        pending += child.readAllStandardOutput();
        while (pending.contains('\n')) {
            const int end = pending.indexOf('\n');
            const QList<QByteArray> words = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "shown")
                run.shownAt = sinceExec.elapsed();
            if (words.value(0) == "done") {
                // The child reports when it was last at work and when it tells so, both in
                // milliseconds since its main(): the still stretch in between is no work.
                run.doneAt =
                    sinceExec.elapsed() - (words.value(5).toLongLong() - words.value(1).toLongLong());
                run.peak = words.value(2).toDouble();
                run.cpu = words.value(3).toDouble();
                run.searches = words.value(4).toInt();
                run.bytesRead = words.value(6).toLongLong();
                run.calls = words.value(7).toLongLong();
                run.watches = words.value(8).toInt();
                run.unwatched = words.value(9).toInt();
            }
            if (words.value(0) == "idle") {
                run.idleCpu = words.value(1).toDouble();
                run.idleSeconds = words.value(2).toDouble();
            }
        }
    }
    child.waitForFinished(phaseTimeoutMs);
    run.ok = run.shownAt >= 0 && run.doneAt >= 0;
    if (!run.ok)
        std::printf("start-up: the application did not report its window and its end (exit %d)\n",
                    child.exitCode());
    return run;
}

// The median of the values.
template <typename Value> Value median(std::vector<Value> values)
{
    if (values.empty())
        return Value();
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString callsText(qint64 calls)
{
    return calls >= 0 ? QString::number(calls) : QStringLiteral("?");
}

// Phase 9, in the parent: the start-up and the two floors of a start, each a process of its own
// and each run `runs` times in turn, each from a cold cache with --cold-start.
void timeStartUp(const QString& program, const QString& root, const Options& options)
{
    {
        QSettings settings(settingsFilePath(), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("completedWizard"), true);
    }
    // The list counter's watches and the start-up's come out of one budget: the counter takes
    // none of what the start-up would lay (as many as the floor laid).
    constexpr int mostListCounterWatches = 40000;
    const auto emptyCache = [&options] {
        if (!options.coldStart)
            return false;
        if (emptyFileCacheButProgram())
            return true;
        std::printf("start-up: the file cache could not be emptied (not root?); the cache is warm\n");
        return false;
    };
    std::vector<StartUpRun> starts;
    std::vector<FloorRun> statFloors;
    std::vector<FloorRun> readFloors;
    bool cold = false;
    for (int run = 1; run <= options.startUpRuns; ++run) {
        FloorRun floors[2];
        for (const bool readLists : {false, true}) {
            emptyCache();
            floors[readLists] = runStartFloor(root, readLists, options.watchLimit);
            if (!floors[readLists].ok || floors[readLists].packages != options.packages) {
                std::printf("start-up: the floor of a start did not find every package\n");
                return;
            }
        }
        std::optional<ListOpenCounter> listsOpened;
        if (const int watches = listCounterWatches(floors[0].watches, mostListCounterWatches); watches > 0)
            listsOpened.emplace(root, watches);
        cold = emptyCache();
        StartUpRun start = runStartUp(program, options.watchLimit);
        if (!start.ok)
            return;
        if (listsOpened) {
            start.listsOpened = listsOpened->count();
            start.listsCountedIn = listsOpened->packages();
            listsOpened.reset();
        }
        const FloorRun& stat = floors[0];
        const FloorRun& read = floors[1];
        std::printf(
            "start-up run %d: cpu %.3f s, %s calls, %d watches, %d folders unwatched; floors from exec: "
            "walk, stat, watch %.3f s (%.2f x), %s calls, %d watches; walk, read, watch %.3f s "
            "(%.2f x), %s calls\n",
            run, start.cpu, qPrintable(callsText(start.calls)), start.watches, start.unwatched, stat.cpu,
            stat.cpu > 0 ? start.cpu / stat.cpu : 0.0, qPrintable(callsText(stat.calls)), stat.watches,
            read.cpu, read.cpu > 0 ? start.cpu / read.cpu : 0.0, qPrintable(callsText(read.calls)));
        if (options.coldStart)
            std::printf("start-up run %d, read from storage: start-up %s, walk, stat, watch %s, walk, read, "
                        "watch %s\n",
                        run, qPrintable(mebibytes(start.bytesRead)), qPrintable(mebibytes(stat.bytesRead)),
                        qPrintable(mebibytes(read.bytesRead)));
        if (start.idleCpu >= 0)
            std::printf(
                "start-up run %d: idle cpu over the watch limit %.3f s in %.0f s, %.2f %% of a core\n", run,
                start.idleCpu, start.idleSeconds,
                start.idleSeconds > 0 ? 100 * start.idleCpu / start.idleSeconds : 0.0);
        std::fflush(stdout);
        starts.push_back(start);
        statFloors.push_back(stat);
        readFloors.push_back(read);
    }
    const auto of = [](const auto& runs, auto field) {
        std::vector<std::decay_t<decltype(runs.front().*field)>> values;
        for (const auto& run : runs)
            values.push_back(run.*field);
        return median(values);
    };
    const double cpu = of(starts, &StartUpRun::cpu);
    const double statCpu = of(statFloors, &FloorRun::cpu);
    const double readCpu = of(readFloors, &FloorRun::cpu);
    const StartUpRun& last = starts.back();
    const QString medians =
        options.startUpRuns > 1 ? QStringLiteral("median of %1 runs, ").arg(options.startUpRuns) : QString();
    printFigure(
        "start-up: exec -> window shown", of(starts, &StartUpRun::shownAt) / 1e3,
        QStringLiteral("%1the application's start path, %2 packages").arg(medians).arg(options.packages));
    printFigure(
        "start-up: window shown -> work done",
        (of(starts, &StartUpRun::doneAt) - of(starts, &StartUpRun::shownAt)) / 1e3,
        QStringLiteral("folders watched, %1 search(es), then still; peak memory of that process %2 MiB")
            .arg(QString::number(last.searches), QString::number(last.peak, 'f', 0)));
    const auto times = [cpu](double floor) { return floor > 0 ? cpu / floor : 0.0; };
    printFigure(
        "start-up: cpu until still", cpu,
        QStringLiteral("%1every thread of that process from exec; %2 x the floor of walking, stat-ing and "
                       "watching (%3 s), %4 x walking, reading and watching (%5 s), each a process "
                       "from exec; %6 x the independent floor of a second search")
            .arg(medians)
            .arg(times(statCpu), 0, 'f', 2)
            .arg(statCpu, 0, 'f', 3)
            .arg(times(readCpu), 0, 'f', 2)
            .arg(readCpu, 0, 'f', 3)
            .arg(times(independentSecondCpu), 0, 'f', 1));
    std::printf(
        "%-36s %9s     %s watches, %d folders unwatched; floors: walk, stat, watch %s calls, walk, read, "
        "watch %s calls\n",
        "start-up: system calls", qPrintable(callsText(of(starts, &StartUpRun::calls))),
        qPrintable(QString::number(last.watches)), last.unwatched,
        qPrintable(callsText(of(statFloors, &FloorRun::calls))),
        qPrintable(callsText(of(readFloors, &FloorRun::calls))));
    qint64 opened = 0;
    for (const StartUpRun& start : starts)
        opened = opened < 0 || start.listsOpened < 0 ? -1 : opened + start.listsOpened;
    if (last.listsCountedIn > 0)
        std::printf("%-36s %9lld     property lists opened by the start-ups, in %d of the %d packages\n",
                    "start-up: lists opened", static_cast<long long>(opened), last.listsCountedIn,
                    options.packages);
    else
        std::printf("%-36s %9s     the start-ups' own watches take the user's watch budget: no watch "
                    "left to count with\n",
                    "start-up: lists opened", "not counted");
    std::printf("%-36s %9s     read from storage by that process, %s\n", "start-up: bytes read",
                qPrintable(mebibytes(of(starts, &StartUpRun::bytesRead))),
                cold ? "from a cold cache (the program's own files warm)" : "with a warm cache");
    if (last.idleCpu >= 0) {
        const double idle = of(starts, &StartUpRun::idleCpu);
        std::printf(
            "%-36s %9.3f s   %s%.2f %% of a core while still over %.0f s: two searches of the %d folders "
            "the watch limit left unwatched\n",
            "start-up: idle cpu over watch limit", idle, qPrintable(medians),
            last.idleSeconds > 0 ? 100 * idle / last.idleSeconds : 0.0, last.idleSeconds, last.unwatched);
    }
}

// The next start compares with what this process saw, once it has written it down.
int waitForRecord(Vorn::InotifyEventService* watcher)
{
    if (!watcher)
        return 0;
    QElapsedTimer recording;
    recording.start();
    // The record waits for the monitor to apply what it was given, and the monitor ends its checks
    // on this thread: the wait goes on with this thread's events.
    const Vorn::InotifyEventServiceTestAccess access(*watcher);
    if (!TaskPump::waitUntil([&access] { return access.waitUntilRecordWritten(20); }, phaseTimeoutMs))
        return fail("the record of the packages seen was not written");
    printFigure("record of the packages seen written", recording.nsecsElapsed() / 1e9,
                QStringLiteral("after the last phase (it waits for a quiet while)"));
    return 0;
}

int runBenchmark(TimedApplication& application, const Options& options, const QString& workFolder)
{
    const QString root = workFolder + QStringLiteral("/library");
    std::printf("bench_catalogue: %d packages in %s\n", options.packages, qPrintable(root));

    QElapsedTimer timer;
    timer.start();
    if (!generateLibrary(root, options.packages))
        return fail("could not generate the library");
    printFigure("generation", timer.nsecsElapsed() / 1e9);

    IndependentFloor independentFloor(
        QFile::encodeName(workFolder + QStringLiteral("/independent.db")).toStdString());
    if (!independentFloor.isOpen())
        return fail("could not open the independent floor's catalogue");
    const std::string libraryPath = QFile::encodeName(root).toStdString();
    Cost independentCost;
    const int independentPackages = independentFloor.firstSearch(libraryPath);
    independentCost.stop();
    const double independent = independentCost.seconds();
    if (independentPackages != options.packages)
        return fail("the independent floor did not find every package");
    printFigure("independent floor, first search", independent,
                QStringLiteral("%1, %2").arg(perPackage(independent, independentPackages),
                                             independentCost.perPackage(independentPackages)));
    removeMarkers(root);

    FloorCatalogue floorCatalogue(workFolder + QStringLiteral("/floor.db"));
    if (!floorCatalogue.isOpen())
        return fail("could not open the floor's catalogue");
    Cost floorCost;
    const int floorPackages = runFloor(root, floorCatalogue, true);
    floorCost.stop();
    const double floor = floorCost.seconds();
    if (floorPackages != options.packages)
        return fail("the floor did not find every package");
    printFigure(
        "floor of product calls, first search", floor,
        QStringLiteral("%1, %2").arg(perPackage(floor, floorPackages), floorCost.perPackage(floorPackages)));
    removeMarkers(root);

    const auto watcher =
        std::dynamic_pointer_cast<Vorn::InotifyEventService>(Vorn::FileEventService::instance());
    if (watcher && options.watchLimit > 0)
        Vorn::InotifyEventServiceTestAccess(*watcher).setWatchLimit(options.watchLimit);
    Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
    if (!TaskPump::waitForIdle())
        return fail("the database initialisation did not finish");
    if (!CatalogueProbe::execOnRootPaths(
            QStringLiteral("INSERT INTO root_project_search_paths VALUES('%1')").arg(Vorn::escape(root))))
        return fail("could not store the root search path");

    std::optional<GuiBlockMeter> guiBlocks(std::in_place);
    const qint64 writtenBefore = bytesWritten();
    Cost firstCost;
    const double firstSearch = timeSearch(monitor, true);
    firstCost.stop();
    const qint64 firstWritten = bytesWritten() - writtenBefore;
    const double longestGuiBlock = guiBlocks->longestSeconds();
    guiBlocks.reset();
    if (firstSearch < 0)
        return fail("the first search did not end in time");
    const int records = recordCount();
    printFigure("first search", firstSearch,
                QStringLiteral("%1 records, %2 (%3), %4, %5, %6 packages/s, now %7 MiB")
                    .arg(QString::number(records), ratioTo(firstSearch, independent, "independent floor"),
                         ratioTo(firstSearch, floor, "floor of product calls"),
                         perPackage(firstSearch, records), firstCost.perPackage(records),
                         QString::number(records / firstSearch, 'f', 0),
                         QString::number(OrvelleTest::ProcessStatus::memoryMiB("VmRSS"), 'f', 0)));
    printFigure("longest GUI-thread block", longestGuiBlock, QStringLiteral("during the first search"));
    if (watcher && Vorn::InotifyEventServiceTestAccess(*watcher).waitUntilSettled(phaseTimeoutMs)) {
        const int watches = Vorn::InotifyEventServiceTestAccess(*watcher).watchCount();
        std::printf("%-34s %9d     %.2f per package (root and folders included)%s\n", "folder watches",
                    watches, double(watches) / options.packages,
                    options.watchLimit > 0 ? qPrintable(QStringLiteral(", limit %1").arg(options.watchLimit))
                                           : "");
    }
    if (records != options.packages)
        return fail("the catalogue does not hold every package");
    // The log folded into the file, so the file's size is the catalogue's.
    Vorn::TaskManager::addTask(Vorn::SimpleTask([] { Vorn::TaskManager::instance().checkpointDatabases(); }));
    if (!TaskPump::waitForIdle(phaseTimeoutMs))
        return fail("the task queue did not become idle");
    const StoredBytes stored = storedBytes(root);
    std::printf(
        "%-36s %9s     %s\n", "bytes written by the first search", qPrintable(mebibytes(firstWritten)),
        qPrintable(
            QStringLiteral("%1 x (catalogue %2 + markers %3 on disk)")
                .arg(QString::number(double(firstWritten) / (stored.catalogue + stored.markers), 'f', 1),
                     mebibytes(stored.catalogue), mebibytes(stored.markers))));
    if (options.firstSearchOnly)
        return 0;
    if (options.startUpOnly)
        return waitForRecord(watcher.get());

    // A search the stream asks for after the first one (its queue overflowed, or folders were read
    // before they were watched) would end the second search early with its own end: the monitor
    // must stay quiet for two latencies first. Such searches are counted: each is a search too many.
    const int searchesAfterFirst = waitForQuietMonitor(monitor);
    if (searchesAfterFirst < 0)
        return fail("the monitor did not become quiet after the first search");
    std::printf("%-34s %9d     (0: the stream found nothing to search again)\n",
                "searches right after the first", searchesAfterFirst);
    Cost independentSecondCost;
    const int independentSecondPackages = independentFloor.secondSearch(libraryPath);
    independentSecondCost.stop();
    if (independentSecondPackages != options.packages)
        return fail("the independent floor of the second search did not read every package");
    const double independentSecond = independentSecondCost.seconds();
    independentSecondCpu = independentSecondCost.processor();
    printFigure("independent floor, second search", independentSecond,
                QStringLiteral("%1, %2").arg(perPackage(independentSecond, independentSecondPackages),
                                             independentSecondCost.perPackage(independentSecondPackages)));
    Cost floorSecondCost;
    const int floorSecond = runFloor(root, floorCatalogue, false);
    floorSecondCost.stop();
    const double secondFloor = floorSecondCost.seconds();
    if (floorSecond != options.packages)
        return fail("the floor of the second search did not find every package");
    printFigure("floor of product calls, second search", secondFloor,
                QStringLiteral("%1, %2").arg(perPackage(secondFloor, floorSecond),
                                             floorSecondCost.perPackage(floorSecond)));

    const QHash<QString, QDateTime> markersBefore = markerTimes(root);
    const qint64 changesBefore = databaseChanges();
    const qint64 secondWrittenBefore = bytesWritten();
    Cost secondCost;
    const double secondSearch = timeSearch(monitor, false);
    secondCost.stop();
    const qint64 secondWritten = bytesWritten() - secondWrittenBefore;
    if (secondSearch < 0)
        return fail("the second search did not end in time");
    const qint64 changes = databaseChanges() - changesBefore;
    printFigure("second search", secondSearch,
                QStringLiteral("%1 records, %2 (%3), cpu %4 x independent floor, %5, %6, %7 rows changed, %8 "
                               "markers rewritten, %9 written")
                    .arg(QString::number(recordCount()),
                         ratioTo(secondSearch, independentSecond, "independent floor"),
                         ratioTo(secondSearch, secondFloor, "floor of product calls"),
                         QString::number(independentSecondCost.processor() > 0
                                             ? secondCost.processor() / independentSecondCost.processor()
                                             : 0.0,
                                         'f', 1),
                         perPackage(secondSearch, records), secondCost.perPackage(records),
                         QString::number(changes), QString::number(markersRewritten(markersBefore)),
                         mebibytes(secondWritten)));

    const auto [fillSeconds, rows] = timeTableFill();
    if (rows != options.packages)
        return fail("the table fill did not load every record");
    printFigure("table fill (default SELECT)", fillSeconds,
                QStringLiteral("%1 rows, %2 rows/s")
                    .arg(QString::number(rows), QString::number(rows / fillSeconds, 'f', 0)));

    timeSearchBox(application, rows);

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
    printFigure("following 100 renames + 100 saves", following.seconds,
                QStringLiteral("from the first change (latency %1 s); %2 s after the stream delivered the "
                               "last change")
                    .arg(QString::number(latency, 'f', 1),
                         QString::number(following.seconds - following.lastDelivery, 'f', 3)));

    timeLargeBatches(monitor, root);
    return waitForRecord(watcher.get());
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && qstrcmp(argv[1], startUpChildOption) == 0)
        return runStartUpChild(argc, argv, std::atoi(argv[2]));
    SyscallCounter counter;
    syscalls = &counter;
    // Each figure shows as soon as it is known, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    OrvelleTest::TestEnvironment environment;
    TimedApplication application(argc, argv);
    const std::optional<Options> options = parseOptions(application.arguments());
    if (!options) {
        std::fprintf(stderr,
                     "usage: bench_catalogue [--packages N (%d to %d, default %d)] [--first-search-only] "
                     "[--no-start-up] [--start-up-only] [--start-up-runs R] [--watch-limit W] "
                     "[--cold-start]\n",
                     changedPackages * 2, maxPackages, defaultPackages);
        return 2;
    }
    // As at start-up: the log at its default level, into the log file only, so the figures stand alone.
    Logging::Log::installHandler();
    Logging::Log::setLevel(QtCriticalMsg);
    Logging::Log::outputToConsole(false);
    const auto alerts = OrvelleTest::AlertSink::install();
    const int result = runBenchmark(application, *options, environment.path());
    Vorn::ProjectMonitor::instance().shutdown();
    Vorn::TaskManager::instance().shutdown();
    std::printf("%-36s %9.0f MiB (VmHWM of this process after every phase above)\n", "peak memory",
                OrvelleTest::ProcessStatus::memoryMiB("VmHWM"));
    if (result == 0 && options->startUp && !options->firstSearchOnly) {
        // The start-ups and their floors need the watch budget this process's searches took.
        if (const auto watcher =
                std::dynamic_pointer_cast<Vorn::InotifyEventService>(Vorn::FileEventService::instance()))
            Vorn::InotifyEventServiceTestAccess(*watcher).dropAllWatches();
        timeStartUp(application.applicationFilePath(), environment.path() + QStringLiteral("/library"),
                    *options);
    }
    for (const QString& title : alerts->titles())
        std::fprintf(stderr, "alert: %s\n", qPrintable(title));
    return result;
}
