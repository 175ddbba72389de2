// A process killed (SIGKILL) in the middle of a full search: the catalogue it leaves must be sound and
// must never hold a marker that names another package's record, and the next search must complete
// it. A first search cut short (SIGKILL or SIGTERM) must be completed by the next ordinary start. The
// test executable is itself the process that gets killed: started with ORVELLE_CRASH_CHILD_ROOT set,
// it searches that folder into the catalogue of the inherited data folder and runs until it is
// killed; with ORVELLE_FIRST_SEARCH_ROOT it makes the set-up wizard's first search of that folder,
// telling its progress on standard output, and lets only as many checks end as
// ORVELLE_FIRST_SEARCH_CHECKS says, so that it is still searching when the signal comes; with
// ORVELLE_NORMAL_START it starts the monitor as the application does and ends once the catalogue is
// idle.

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <signal.h>

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/quitsignals.h"
#include "core/constants.h"
#include "database/taskmanager.h"
#include "monitor/projectmonitor.h"
#include "projects/orvelleplist.h"
#include "projects/plist/plisterror.h"
#include "projects/projectdetails.h"
#include "support/monitorharness.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using namespace Vorn;
using OrvelleTest::MonitorHarness;
using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;

namespace {

const char* const childRootVariable = "ORVELLE_CRASH_CHILD_ROOT";
const char* const firstSearchVariable = "ORVELLE_FIRST_SEARCH_ROOT";
const char* const firstSearchChecksVariable = "ORVELLE_FIRST_SEARCH_CHECKS";
const char* const normalStartVariable = "ORVELLE_NORMAL_START";
// The library whose first search is cut short: enough packages for the walk to take a moment.
constexpr int firstSearchPackages = 400;
// More than one write batch (1000 tasks), so the kill can fall between two commits.
constexpr int packageCount = 1200;
constexpr int packagesPerFolder = 50;
// Generous: the killed process and the next search run under the sanitizers on small machines.
constexpr int waitMs = 120000;

// The child: a first search, as the set-up wizard starts it, that never ends its process.
int runSearchUntilKilled(int& argc, char* argv[], const QString& root)
{
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(applicationName);
    QApplication application(argc, argv);
    MonitorHarness harness;
    if (!MonitorHarness::prepareRoot(root) || !harness.createMonitor())
        return 2;
    harness.monitor().pauseForTasksDuringSearch();
    harness.monitor().searchForProjects();
    return application.exec();
}

void tell(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Lets the search's first `count` checks end and holds the others until the process ends. Check ends
// come in runs, so the rest of the search could otherwise end before the parent's signal arrives, and
// the next start would rightly find nothing owed. The readers hold the packages: the event loop runs
// on, as SIGTERM needs. Until the walk ends the queue is held, so no read slot is given back: once
// `count` reads have begun, the next ones wait for good (shutdown lets them through).
void letChecksEnd(Vorn::ProjectMonitor& monitor, int count)
{
    monitor.readAheadLimit().setLimit(count);
    if (count == 0)
        return;
    // The walk's thread, before the queue resumes.
    QObject::connect(
        &monitor, &Vorn::ProjectMonitor::checkingProjectsFromSearch, QCoreApplication::instance(),
        [&monitor, count] {
            if (!QTest::qWaitFor([&monitor, count] { return monitor.readAheadLimit().taken() >= count; },
                                 waitMs))
                qWarning("The readers never began %d reads: the checks are not held", count);
            monitor.readAheadLimit().setLimit(0);
        },
        Qt::DirectConnection);
}

// The child: the set-up wizard's first search over a catalogue without projects, as a first run
// makes it: the folder is added, the monitor reads it and searches it with progress. SIGTERM quits
// as in the application. Tells "checking N" while the walk admits checks, "walked N" when it has
// queued them all and "checked N" as they end.
int runFirstSearch(int& argc, char* argv[], const QString& root, int checksToEnd)
{
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(applicationName);
    QApplication application(argc, argv);
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &application, &QCoreApplication::quit);
    MonitorHarness harness;
    if (!MonitorHarness::resetCatalogueAndSettings() || !MonitorHarness::setRootPaths({}))
        return 2;
    MonitorHarness::setSetting(QStringLiteral("lastEventId"), QVariant());
    if (!harness.createMonitor(false) || !MonitorHarness::setRootPaths({root}))
        return 2;
    Vorn::ProjectMonitor& monitor = harness.monitor();
    letChecksEnd(monitor, checksToEnd);
    int checked = 0;
    QObject::connect(&monitor, &Vorn::ProjectMonitor::checkingProjectsFromSearch, &application,
                     [](unsigned int count) { tell("walked " + QByteArray::number(count)); });
    QObject::connect(&monitor, &Vorn::ProjectMonitor::checkedProjectFromSearch, &application,
                     [&checked] { tell("checked " + QByteArray::number(++checked)); });
    QTimer progress;
    int admitted = 0;
    QObject::connect(&progress, &QTimer::timeout, &application, [&monitor, &admitted] {
        const int count = monitor.projectsBeingCheckedCount();
        if (count > admitted)
            tell("checking " + QByteArray::number(admitted = count));
    });
    progress.start(1);
    monitor.requestUpdateWatchedDirs();
    monitor.pauseForTasksDuringSearch();
    monitor.restartEventStream();
    return application.exec();
}

// The child: the monitor started as the application starts it, on the catalogue and settings the
// cut-short search left. Ends once a search it started has ended and the queue is idle, with 0, or
// with 3 when no search ended in time.
int runNormalStart(int& argc, char* argv[])
{
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(applicationName);
    QApplication application(argc, argv);
    MonitorHarness harness;
    if (!harness.createMonitor())
        return 2;
    const bool searched = TaskPump::waitUntil(
        [&harness] { return harness.count(QStringLiteral("doneCheckingAllProjectsFromSearch")) > 0; },
        waitMs);
    TaskPump::waitForIdle(waitMs);
    harness.destroyMonitor();
    return searched ? 0 : 3;
}

QProcess* startChild(QProcess& child, const QList<std::pair<const char*, QString>>& variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [variable, value] : variables)
        environment.insert(QString::fromLatin1(variable), value);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false\n*.info=false"));
    child.setProcessEnvironment(environment);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    return &child;
}

struct Record
{
    qint64 id = 0;
    QString path;
    QString sufid;
};

// A connection of the test's own to the catalogue file, as a later process opens it; closed when it
// goes. Read-only ones never create the file while the child is still making it.
class CatalogueFile
{
public:
    explicit CatalogueFile(bool readOnly)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        database.setDatabaseName(mainDatabasePath());
        database.setConnectOptions(readOnly
                                       ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000")
                                       : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        database.open();
    }
    ~CatalogueFile() { QSqlDatabase::removeDatabase(connectionName); }

    CatalogueFile(const CatalogueFile&) = delete;
    CatalogueFile& operator=(const CatalogueFile&) = delete;

    // The first column of every row; empty when the statement failed.
    QVariantList column(const QString& sql) const
    {
        QVariantList values;
        QSqlQuery query(QSqlDatabase::database(connectionName, false));
        if (!query.exec(sql))
            return values;
        while (query.next())
            values.append(query.value(0));
        return values;
    }

    QList<Record> records() const
    {
        QList<Record> found;
        QSqlQuery query(QSqlDatabase::database(connectionName, false));
        if (!query.exec(QStringLiteral("SELECT project_id, filepath || filename, SUFID FROM projects")))
            return found;
        while (query.next())
            found.append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString()});
        return found;
    }

private:
    const QString connectionName = QStringLiteral("crash-recovery-check");
};

int committedRecords()
{
    // Not before the child has switched the file to the write-ahead log, which our reads must not delay.
    if (!QFile::exists(mainDatabasePath() + QStringLiteral("-wal")))
        return 0;
    const CatalogueFile catalogue(true);
    return catalogue.column(QStringLiteral("SELECT count(*) FROM projects")).value(0).toInt();
}

} // namespace

class TestCrashRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedSearchLeavesNoMarkerOfAnotherRecordAndNextSearchCompletes();
    void firstSearchCutShortIsCompletedByTheNextStart_data();
    void firstSearchCutShortIsCompletedByTheNextStart();

private:
    // Every record is one package's, at most one per package, and every marker on disk names the
    // record of its own package; with `complete`, every package has its record and marker. Fills
    // `ids` with the record id of each recorded package and counts the markers.
    void verifyConsistent(bool complete, QHash<QString, qint64>& ids, int& markers);
    void verifyConsistent(const QStringList& packages, bool complete, QHash<QString, qint64>& ids,
                          int& markers);

    QTemporaryDir m_dir;
    QString m_root;
    QStringList m_packages;
    QString m_firstRoot;
    QStringList m_firstPackages;
};

void TestCrashRecovery::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.path() + QStringLiteral("/Library");
    for (int index = 0; index < packageCount; ++index) {
        const QString folder =
            QStringLiteral("%1/Artist %2").arg(m_root, QString::number(index / packagesPerFolder));
        const QString package =
            PackageFactory(folder, QStringLiteral("Song %1").arg(index)).tempo(60 + index % 100).build();
        QVERIFY(!package.isEmpty());
        m_packages.append(package);
    }
    m_firstRoot = m_dir.path() + QStringLiteral("/First");
    for (int index = 0; index < firstSearchPackages; ++index) {
        const QString folder =
            QStringLiteral("%1/Artist %2").arg(m_firstRoot, QString::number(index / packagesPerFolder));
        const QString package = PackageFactory(folder, QStringLiteral("Song %1").arg(index)).build();
        QVERIFY(!package.isEmpty());
        m_firstPackages.append(package);
    }
}

void TestCrashRecovery::killedSearchLeavesNoMarkerOfAnotherRecordAndNextSearchCompletes()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childRootVariable), m_root);
    // A line per package otherwise; warnings and sanitizer reports still come through.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false\n*.info=false"));
    child.setProcessEnvironment(environment);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto killChild = qScopeGuard([&child] {
        if (child.state() == QProcess::NotRunning)
            return;
        child.kill();
        child.waitForFinished();
    });
    child.start();
    QVERIFY(child.waitForStarted());

    // Killed as soon as a commit shows: its markers and the next batch are then being written.
    int committed = 0;
    QTRY_VERIFY_WITH_TIMEOUT((committed = committedRecords()) > 0 || child.state() == QProcess::NotRunning,
                             waitMs);
    QVERIFY2(child.state() != QProcess::NotRunning,
             qPrintable(
                 QStringLiteral("The searching process ended by itself with code %1").arg(child.exitCode())));
    child.kill();
    QVERIFY(child.waitForFinished(waitMs));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    {
        const CatalogueFile catalogue(false);
        QCOMPARE(catalogue.column(QStringLiteral("PRAGMA integrity_check")).value(0).toString(),
                 QStringLiteral("ok"));
    }
    QHash<QString, qint64> idsAfterCrash;
    int markers = 0;
    verifyConsistent(false, idsAfterCrash, markers);
    if (QTest::currentTestFailed())
        return;
    // How far the search came depends on the machine; the checks hold wherever it was stopped.
    qInfo("Killed once %d records were seen: %d of %d committed, %d markers written", committed,
          int(idsAfterCrash.size()), packageCount, markers);

    // The next start: the folder it reads from the catalogue, searched again.
    MonitorHarness harness;
    QVERIFY(harness.createMonitor());
    harness.monitor().pauseForTasksDuringSearch();
    harness.monitor().searchForProjects();
    QVERIFY(TaskPump::waitUntil(
        [&harness] { return harness.count(QStringLiteral("doneCheckingAllProjectsFromSearch")) == 1; },
        waitMs));
    QVERIFY(TaskPump::waitForIdle(waitMs));

    QHash<QString, qint64> idsAfterSearch;
    verifyConsistent(true, idsAfterSearch, markers);
    if (QTest::currentTestFailed())
        return;
    // Records the crash left keep their ids (and with them what the user set on them).
    for (auto it = idsAfterCrash.cbegin(); it != idsAfterCrash.cend(); ++it)
        QCOMPARE(idsAfterSearch.value(it.key()), it.value());
}

void TestCrashRecovery::firstSearchCutShortIsCompletedByTheNextStart_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("progress");
    QTest::addColumn<int>("reached");

    QTest::newRow("kill -9 early in the walk") << int(SIGKILL) << QByteArray("checking") << 10;
    QTest::newRow("kill -9 late in the walk") << int(SIGKILL) << QByteArray("checking") << 300;
    QTest::newRow("kill -9 while its checks run") << int(SIGKILL) << QByteArray("checked") << 100;
    QTest::newRow("SIGTERM early in the walk") << int(SIGTERM) << QByteArray("checking") << 10;
    QTest::newRow("SIGTERM late in the walk") << int(SIGTERM) << QByteArray("checking") << 300;
    QTest::newRow("SIGTERM while its checks run") << int(SIGTERM) << QByteArray("checked") << 100;
}

// A first search ended while it walked left the settings of a completed set-up and nothing to resume
// from: every later start followed the stream "from now on" and the catalogue stayed incomplete.
void TestCrashRecovery::firstSearchCutShortIsCompletedByTheNextStart()
{
    QFETCH(int, signal);
    QFETCH(QByteArray, progress);
    QFETCH(int, reached);

    // A home of its own for each row: a first run, over packages that carry no marker yet.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The queue's worker, left by the monitor of an earlier test, reads the environment (the
    // catalogue's path, for its damage check) when it is quiet: stopped while this thread changes
    // the environment, and started again once the home is restored.
    Vorn::TaskManager& queue = Vorn::TaskManager::instance();
    queue.stop();
    QTRY_VERIFY_WITH_TIMEOUT(queue.isStopped(), waitMs);
    const auto restartQueue = qScopeGuard([&queue] { queue.restart(); });
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const auto restoreHome = qScopeGuard([dataHome, configHome] {
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("XDG_CONFIG_HOME", configHome);
    });
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    for (const QString& package : std::as_const(m_firstPackages))
        QFile::remove(package + QStringLiteral("/Resources/Orvelle.plist"));

    QProcess search;
    const auto stopSearch = qScopeGuard([&search] {
        if (search.state() == QProcess::NotRunning)
            return;
        search.kill();
        search.waitForFinished();
    });
    // Cut short during the walk, no check has ended; while its checks run, as many as the row waits for.
    const int checksToEnd = progress == "checked" ? reached : 0;
    startChild(search, {{firstSearchVariable, m_firstRoot},
                        {firstSearchChecksVariable, QString::number(checksToEnd)}});
    QVERIFY(search.waitForStarted());
    int seen = 0;
    const auto progressReached = [&] {
        while (search.canReadLine()) {
            const QList<QByteArray> words = search.readLine().trimmed().split(' ');
            if (words.size() == 2 && words.at(0) == progress)
                seen = words.at(1).toInt();
        }
        return seen >= reached || search.state() == QProcess::NotRunning;
    };
    QTRY_VERIFY_WITH_TIMEOUT(progressReached(), waitMs);
    QVERIFY2(search.state() != QProcess::NotRunning,
             qPrintable(QStringLiteral("The search ended by itself with code %1").arg(search.exitCode())));
    ::kill(static_cast<pid_t>(search.processId()), signal);
    QVERIFY(search.waitForFinished(waitMs));
    if (signal == SIGTERM) {
        QCOMPARE(search.exitStatus(), QProcess::NormalExit);
        QCOMPARE(search.exitCode(), 0);
    }
    const QSettings left(settingsFilePath(), QSettings::NativeFormat);
    QVERIFY(left.value(QStringLiteral("completedWizard")).toBool());
    // What the next start must complete: a search that did not.
    QVERIFY(left.value(QStringLiteral("searchWasInProgress")).toBool());

    QProcess start;
    startChild(start, {{normalStartVariable, QStringLiteral("1")}});
    QVERIFY(start.waitForStarted());
    QVERIFY(start.waitForFinished(2 * waitMs));
    QCOMPARE(start.exitStatus(), QProcess::NormalExit);
    QCOMPARE(start.exitCode(), 0);

    QHash<QString, qint64> ids;
    int markers = 0;
    verifyConsistent(m_firstPackages, true, ids, markers);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(markers, firstSearchPackages);
    // The search has completed: the start after it has nothing left to do over.
    QCOMPARE(QSettings(settingsFilePath(), QSettings::NativeFormat)
                 .value(QStringLiteral("searchWasInProgress"))
                 .toBool(),
             false);
}

void TestCrashRecovery::verifyConsistent(bool complete, QHash<QString, qint64>& ids, int& markers)
{
    verifyConsistent(m_packages, complete, ids, markers);
}

void TestCrashRecovery::verifyConsistent(const QStringList& packageList, bool complete,
                                         QHash<QString, qint64>& ids, int& markers)
{
    markers = 0;
    const QSet<QString> packages(packageList.cbegin(), packageList.cend());
    QHash<qint64, Record> byId;
    {
        const CatalogueFile catalogue(false);
        const QList<Record> records = catalogue.records();
        for (const Record& record : records) {
            QVERIFY2(packages.contains(record.path), qPrintable(record.path));
            QVERIFY2(!ids.contains(record.path),
                     qPrintable(QStringLiteral("Two records for %1").arg(record.path)));
            ids.insert(record.path, record.id);
            byId.insert(record.id, record);
        }
    }
    if (complete)
        QCOMPARE(ids.size(), packageList.size());

    for (const QString& package : packageList) {
        const Vorn::ProjectDetails details(package);
        std::optional<std::pair<qint64, std::string>> marker;
        try {
            marker = Vorn::loadOrvellePlistDetails(details);
        } catch (const Plist::Error& error) {
            QFAIL(qPrintable(
                QStringLiteral("Unreadable marker in %1: %2").arg(package, QString::fromUtf8(error.what()))));
        }
        if (!marker) {
            QVERIFY2(!complete, qPrintable(QStringLiteral("No marker in %1").arg(package)));
            continue;
        }
        ++markers;
        const QString sufid = details.sufid.toString();
        QCOMPARE(QString::fromStdString(marker->second), sufid);
        // A marker naming a record the crash rolled back, or one now holding another package.
        QVERIFY2(
            byId.contains(marker->first),
            qPrintable(
                QStringLiteral("%1 names missing record %2").arg(package, QString::number(marker->first))));
        const Record& named = byId.value(marker->first);
        QCOMPARE(named.path, package);
        QCOMPARE(named.sufid, sufid);
    }
}

int main(int argc, char* argv[])
{
    const QString childRoot = qEnvironmentVariable(childRootVariable);
    if (!childRoot.isEmpty())
        return runSearchUntilKilled(argc, argv, childRoot);
    const QString firstSearchRoot = qEnvironmentVariable(firstSearchVariable);
    if (!firstSearchRoot.isEmpty())
        return runFirstSearch(argc, argv, firstSearchRoot,
                              qEnvironmentVariableIntValue(firstSearchChecksVariable));
    if (qEnvironmentVariableIsSet(normalStartVariable))
        return runNormalStart(argc, argv);
    OrvelleTest::TestEnvironment environment;
    QApplication application(argc, argv);
    TestCrashRecovery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashrecovery.moc"
