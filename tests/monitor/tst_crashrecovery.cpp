// A process killed (SIGKILL) in the middle of a full search: the catalogue it leaves must be sound and
// must never hold a marker that names another package's record, and the next search must complete
// it. The test executable is itself the process that gets killed: started with
// ORVELLE_CRASH_CHILD_ROOT set, it searches that folder into the catalogue of the inherited data
// folder and runs until it is killed.

#include <optional>
#include <string>
#include <utility>

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "core/constants.h"
#include "monitor/projectmonitor.h"
#include "projects/orvelleplist.h"
#include "projects/plist/plisterror.h"
#include "projects/projectdetails.h"
#include "support/monitorharness.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::MonitorHarness;
using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;

namespace {

const char* const childRootVariable = "ORVELLE_CRASH_CHILD_ROOT";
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

private:
    // Every record is one package's, at most one per package, and every marker on disk names the
    // record of its own package; with `complete`, every package has its record and marker. Fills
    // `ids` with the record id of each recorded package and counts the markers.
    void verifyConsistent(bool complete, QHash<QString, qint64>& ids, int& markers);

    QTemporaryDir m_dir;
    QString m_root;
    QStringList m_packages;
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

void TestCrashRecovery::verifyConsistent(bool complete, QHash<QString, qint64>& ids, int& markers)
{
    markers = 0;
    const QSet<QString> packages(m_packages.cbegin(), m_packages.cend());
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
        QCOMPARE(ids.size(), m_packages.size());

    for (const QString& package : std::as_const(m_packages)) {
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
    OrvelleTest::TestEnvironment environment;
    QApplication application(argc, argv);
    TestCrashRecovery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashrecovery.moc"
