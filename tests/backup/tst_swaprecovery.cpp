// A process killed (SIGKILL) while an import swaps the catalogue's files: the next start must find a
// complete, matching set (all old or all new files, nothing left beside them), and imports must work
// again. The test executable is itself the process that gets killed: started with
// ORVELLE_SWAP_CHILD_STEP set, it swaps the live files of the inherited data and config folders for
// those of ORVELLE_SWAP_CHILD_SOURCE and kills itself before that rename step.

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "backup/backuparchive.h"
#include "backup/backupservice.h"
#include "backup/livefileswap.h"
#include "core/constants.h"
#include "core/exception.h"
#include "database/taskmanager.h"
#include "platform/filereplace.h"
#include "platform/gnutarrunner.h"
#include "support/catalogueprobe.h"
#include "support/packagefactory.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::PackageFactory;
using OrvelleTest::TaskPump;

namespace {

const char* const childStepVariable = "ORVELLE_SWAP_CHILD_STEP";
const char* const childSourceVariable = "ORVELLE_SWAP_CHILD_SOURCE";
constexpr int waitMs = 120000;

QStringList livePaths()
{
    return {mainDatabasePath(), rootPathsDatabasePath(), settingsFilePath()};
}

QStringList memberNames()
{
    return {BackupArchive::mainMember, BackupArchive::rootPathsMember, BackupArchive::settingsMember};
}

QList<LiveFileSwap::Replacement> replacementsFrom(const QString& folder)
{
    QList<LiveFileSwap::Replacement> replacements;
    for (int i = 0; i < 3; ++i)
        replacements.append({livePaths().at(i), QDir(folder).filePath(memberNames().at(i)), i < 2,
                             QStringLiteral("rename failed"), QStringLiteral("copy failed")});
    return replacements;
}

// The child: one swap that kills itself before rename `step`.
int runSwapUntilKilled(int& argc, char* argv[], int step, const QString& source)
{
    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(applicationName);
    QCoreApplication application(argc, argv);
    LiveFileSwap swap(replacementsFrom(source));
    swap.setBeforeRename([step](int current) {
        if (current == step)
            ::kill(::getpid(), SIGKILL);
    });
    try {
        swap.stage();
        swap.commit();
    } catch (const Vorn::Exception& exception) {
        qCritical().noquote() << exception.message();
        return 2;
    }
    return 0;
}

QList<QByteArray> liveBytes()
{
    QList<QByteArray> bytes;
    for (const QString& path : livePaths())
        bytes.append(PackageFactory::readFile(path));
    return bytes;
}

// Swap files left in the data or config folder.
QStringList leftovers()
{
    QStringList found;
    const QRegularExpression pattern(QStringLiteral("\\.last$|\\.new$|^\\.backup-swap"));
    for (const QString& folder : {dataFolderPath(), QFileInfo(settingsFilePath()).absolutePath()}) {
        const QStringList names =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (pattern.match(name).hasMatch())
                found.append(name);
        }
    }
    return found;
}

bool stopQueueAndClose()
{
    TaskManager::instance().stop();
    if (!TaskPump::waitUntil([] { return TaskManager::instance().isStopped(); }))
        return false;
    TaskManager::instance().mainDb.close();
    TaskManager::instance().rootPathsDb.close();
    return true;
}

// Catalogue files this process holds open though they were deleted or replaced under it.
QStringList catalogueFilesOpenAsDeleted()
{
    QStringList found;
    const QString folder = QFileInfo(dataFolderPath()).canonicalFilePath() + QLatin1Char('/');
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    const QStringList names = descriptors.entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& descriptor : names) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(descriptor));
        if (target.startsWith(folder) && target.endsWith(QLatin1String(" (deleted)")))
            found.append(target);
    }
    return found;
}

// The project names through a connection of the test's own, as a later process sees the file.
QStringList namesOnFile()
{
    QStringList names;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fresh"));
        database.setDatabaseName(mainDatabasePath());
        if (database.open()) {
            QSqlQuery query(database);
            query.exec(QStringLiteral("SELECT name FROM projects ORDER BY name"));
            while (query.next())
                names.append(query.value(0).toString());
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fresh"));
    return names;
}

void setMarker(const QString& value)
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.setValue(QStringLiteral("swapTestMarker"), value);
    settings.sync();
}

} // namespace

class TestSwapRecovery : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_newSet;
    QList<QByteArray> m_oldBytes;
    QList<QByteArray> m_newBytes;

    // Runs the swap in a child process that kills itself before rename `step` (99: never).
    bool killSwapAt(int step)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childStepVariable), QString::number(step));
        environment.insert(QString::fromLatin1(childSourceVariable), m_newSet.path());
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false\n*.info=false"));
        child.setProcessEnvironment(environment);
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start();
        if (!child.waitForFinished(waitMs))
            return false;
        if (step == 99)
            return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        return child.exitStatus() == QProcess::CrashExit && QFileInfo::exists(LiveFileSwap::journalPath());
    }

    bool putOldSetInPlace()
    {
        if (!stopQueueAndClose())
            return false;
        for (int i = 0; i < 3; ++i) {
            if (!PackageFactory::writeFile(livePaths().at(i), m_oldBytes.at(i)))
                return false;
        }
        return leftovers().isEmpty();
    }

private slots:
    // After every swap, finished, undone or refused: the queue works on the files in the data folder.
    void cleanup()
    {
        TaskManager::instance().restart();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(catalogueFilesOpenAsDeleted(), QStringList());
        QStringList seen;
        for (const QVariantMap& row : CatalogueProbe::rows("SELECT name FROM projects ORDER BY name"))
            seen.append(row.value("name").toString());
        QCOMPARE(namesOnFile(), seen);
        QCOMPARE(catalogueFilesOpenAsDeleted(), QStringList());
    }

    void initTestCase()
    {
        QVERIFY(CatalogueProbe::initialise());
        QVERIFY(CatalogueProbe::exec("INSERT INTO projects (filepath, filename, name, bpm, number_of_tracks, "
                                     "sample_rate) VALUES ('/new/', 'n.logicx', 'New Song', 120, 8, 44100)"));
        QVERIFY(CatalogueProbe::execOnRootPaths(
            "INSERT INTO root_project_search_paths (root_search_path) VALUES ('/new/')"));
        setMarker(QStringLiteral("new"));
        QVERIFY(stopQueueAndClose());
        for (int i = 0; i < 3; ++i)
            QVERIFY(QFile::copy(livePaths().at(i), m_newSet.filePath(memberNames().at(i))));
        m_newBytes = liveBytes();
        TaskManager::instance().restart();

        QVERIFY(CatalogueProbe::exec("DELETE FROM projects"));
        QVERIFY(CatalogueProbe::exec("INSERT INTO projects (filepath, filename, name, bpm, number_of_tracks, "
                                     "sample_rate) VALUES ('/old/', 'o.logicx', 'Old Song', 120, 8, 44100)"));
        QVERIFY(CatalogueProbe::execOnRootPaths("DELETE FROM root_project_search_paths"));
        setMarker(QStringLiteral("old"));
        QVERIFY(stopQueueAndClose());
        m_oldBytes = liveBytes();
        QVERIFY(m_oldBytes != m_newBytes);
        TaskManager::instance().restart();
    }

    void killedSwapIsCompletedOrRolledBackAtNextStart_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("loseStagedRootPaths");
        QTest::addColumn<bool>("expectNew");
        // Three files moved aside (steps 0 to 2), then three put in place (3 to 5).
        for (int step = 0; step < 6; ++step)
            QTest::addRow("killed before rename %d", step) << step << false << true;
        QTest::newRow("not killed") << 99 << false << true;
        // A staged copy lost with the process: the swap cannot be finished and is undone.
        QTest::newRow("killed before rename 4, staged copy lost") << 4 << true << false;
        QTest::newRow("killed before rename 1, staged copy lost") << 1 << true << false;
    }

    void killedSwapIsCompletedOrRolledBackAtNextStart()
    {
        QFETCH(int, step);
        QFETCH(bool, loseStagedRootPaths);
        QFETCH(bool, expectNew);
        const auto restart = qScopeGuard([] { TaskManager::instance().restart(); });
        QVERIFY(putOldSetInPlace());

        QVERIFY(killSwapAt(step));
        if (loseStagedRootPaths)
            QVERIFY(QFile::remove(rootPathsDatabasePath() + LiveFileSwap::newSuffix));

        // What start-up runs before anything opens the catalogue.
        LiveFileSwap::recoverInterrupted();
        QCOMPARE(leftovers(), QStringList());
        QCOMPARE(liveBytes(), expectNew ? m_newBytes : m_oldBytes);
    }

    // A rename that fails part way (not a kill) puts every previous file back at once.
    void failedRenamePutsEveryFileBack_data()
    {
        QTest::addColumn<int>("step");
        for (int step = 0; step < 6; ++step)
            QTest::addRow("rename %d fails", step) << step;
    }

    void failedRenamePutsEveryFileBack()
    {
        QFETCH(int, step);
        const auto restart = qScopeGuard([] { TaskManager::instance().restart(); });
        QVERIFY(putOldSetInPlace());
        LiveFileSwap swap(replacementsFrom(m_newSet.path()));
        swap.setBeforeRename([step](int current) {
            if (current == step)
                throw Vorn::IOException(QStringLiteral("rename refused"));
        });
        swap.stage();
        QVERIFY_THROWS_EXCEPTION(Vorn::IOException, swap.commit());
        QCOMPARE(liveBytes(), m_oldBytes);
        QCOMPARE(leftovers(), QStringList());
    }

    // The journal is what lets a start finish or undo a swap a kill cut short: one that could not
    // be written whole (a full disk, found only when it was flushed) must stop the swap before
    // anything moves.
    void journalThatCannotBeWrittenStopsTheSwap()
    {
        const auto restart = qScopeGuard([] {
            Vorn::FileReplace::failStepForTesting(std::nullopt);
            TaskManager::instance().restart();
        });
        QVERIFY(putOldSetInPlace());
        LiveFileSwap swap(replacementsFrom(m_newSet.path()));
        swap.stage();
        Vorn::FileReplace::failStepForTesting(Vorn::FileReplace::Step::SYNC);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("Could not write the journal of the catalogue swap"));
        QVERIFY_THROWS_EXCEPTION(Vorn::IOException, swap.commit());
        QCOMPARE(liveBytes(), m_oldBytes);
        QVERIFY(!QFile::exists(LiveFileSwap::journalPath()));
    }

    // A connection left open would go on with the moved files: the swap refuses before anything
    // moves.
    void swapRefusesWhileAConnectionHoldsTheCatalogue()
    {
        const auto restart = qScopeGuard([] { TaskManager::instance().restart(); });
        QVERIFY(putOldSetInPlace());
        const QString name = QStringLiteral("held_catalogue");
        {
            QSqlDatabase held = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            held.setDatabaseName(rootPathsDatabasePath());
            QVERIFY(held.open());
            QSqlQuery query(held);
            QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM root_project_search_paths")));
            LiveFileSwap swap(replacementsFrom(m_newSet.path()));
            swap.stage();
            try {
                swap.commit();
                QFAIL("The swap went on under an open connection");
            } catch (const Vorn::IOException& exception) {
                QVERIFY2(exception.message().startsWith(QStringLiteral("The catalogue is still open")),
                         qPrintable(exception.message()));
            }
            query.finish();
            held.close();
        }
        QSqlDatabase::removeDatabase(name);
        QCOMPARE(liveBytes(), m_oldBytes);
        QCOMPARE(leftovers(), QStringList());
    }

    // After a recovered swap the catalogue opens, and the next import (back to the old set) goes
    // through: no leftover of the killed one refuses it.
    void importWorksAfterRecoveredSwap()
    {
        QTemporaryDir oldSet;
        for (int i = 0; i < 3; ++i)
            QVERIFY(PackageFactory::writeFile(oldSet.filePath(memberNames().at(i)), m_oldBytes.at(i)));
        QTemporaryDir folder;
        const QString archive = folder.filePath(QStringLiteral("old.ovbk"));
        QVERIFY(Vorn::GnuTarRunner().create(archive, oldSet.path()).ok);
        {
            const auto restart = qScopeGuard([] { TaskManager::instance().restart(); });
            QVERIFY(putOldSetInPlace());
            QVERIFY(killSwapAt(3));
            LiveFileSwap::recoverInterrupted();
        }
        QCOMPARE(CatalogueProbe::value("SELECT name FROM projects").toString(), QStringLiteral("New Song"));

        Vorn::BackupService service(std::make_shared<Vorn::GnuTarRunner>());
        QSignalSpy finished(&service, &Vorn::BackupService::finished);
        service.startImport(archive);
        QVERIFY(finished.wait(waitMs) || !finished.isEmpty());
        QVERIFY2(finished.constFirst().at(0).toBool(), qPrintable(finished.constFirst().at(1).toString()));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(CatalogueProbe::value("SELECT name FROM projects").toString(), QStringLiteral("Old Song"));
        QCOMPARE(leftovers(), QStringList());
    }
};

int main(int argc, char* argv[])
{
    const QByteArray step = qgetenv(childStepVariable);
    if (!step.isEmpty())
        return runSwapUntilKilled(argc, argv, step.toInt(), qEnvironmentVariable(childSourceVariable));
    OrvelleTest::TestEnvironment environment;
    QApplication application(argc, argv);
    TestSwapRecovery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_swaprecovery.moc"
