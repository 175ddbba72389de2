// A catalogue damaged while the program runs, found by a statement: the process-wide monitor and
// task queue over a catalogue in a temporary home.

#include <chrono>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include "core/constants.h"
#include "core/log.h"
#include "database/cataloguesalvage.h"
#include "database/taskmanager.h"
#include "monitor/cataloguerepair.h"
#include "monitor/projectmonitor.h"
#include "support/alertsink.h"
#include "support/cataloguedamage.h"
#include "support/catalogueprobe.h"
#include "support/monitorshutdown.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;

namespace {

constexpr int waitMs = 60000;
constexpr int projects = 300;

// "id|rating|notes" of every project the catalogue reads, in id order.
QStringList projectRows()
{
    QStringList rows;
    for (const QVariantMap& row : CatalogueProbe::rows(
             QStringLiteral("SELECT project_id, star_rating, notes FROM projects ORDER BY project_id")))
        rows << QStringLiteral("%1|%2|%3")
                    .arg(row.value("project_id").toString(), row.value("star_rating").toString(),
                         row.value("notes").toString());
    return rows;
}

QStringList keptFiles()
{
    return QDir(dataFolderPath())
        .entryList({mainDatabaseFileName + QStringLiteral(".damaged-*")}, QDir::Files);
}

} // namespace

class CatalogueRepairTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(CatalogueProbe::initialise());
        m_alerts = OrvelleTest::AlertSink::install();
        // The monitor with its repair, as start-up makes it, its own initialisation over.
        Vorn::ProjectMonitor::instance();
        QVERIFY(TaskPump::waitForIdle());
    }

    void cleanupTestCase() { QVERIFY(OrvelleTest::shutDownProcessMonitor()); }

    void onlyDamageStartsARepair_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("damage");
        QTest::newRow("malformed") << "database disk image is malformed Unable to fetch row" << true;
        QTest::newRow("not a database") << "file is not a database Unable to execute statement" << true;
        QTest::newRow("full disk") << "database or disk is full Unable to commit" << false;
        QTest::newRow("busy") << "database is locked" << false;
        QTest::newRow("a name that says malformed") << "no such table: malformed_songs" << false;
    }

    // A full disk gets better by itself; a damaged file does not, and must not be waited for.
    void onlyDamageStartsARepair()
    {
        QFETCH(QString, error);
        QFETCH(bool, damage);
        QCOMPARE(Vorn::CatalogueSalvage::reportsDamage(error), damage);
    }

    // Every write failed for good with "database disk image is malformed", behind an alert promising
    // a search once writing succeeds, and the table stayed empty.
    void damageFoundByAStatementIsSalvagedWhileRunning()
    {
        QStringList values;
        for (int id = 1; id <= projects; ++id)
            values << QStringLiteral("(%1, '/music/', 'Song %1.logicx', 'Song %1', 120, 8, 44100, %2, '%3')")
                          .arg(QString::number(id), QString::number(id % 6),
                               QStringLiteral("notes of song %1 ").arg(id).repeated(8));
        QVERIFY(
            CatalogueProbe::exec(QStringLiteral("INSERT INTO projects (project_id, filepath, filename, name, "
                                                "bpm, number_of_tracks, sample_rate, star_rating, notes) "
                                                "VALUES %1")
                                     .arg(values.join(QStringLiteral(", ")))));
        const QStringList original = projectRows();
        QCOMPARE(original.size(), projects);

        // The disk goes bad under the open catalogue, and a statement of the queue says so.
        QVERIFY(TaskPump::checkpoint());
        QVERIFY(OrvelleTest::CatalogueDamage::damage(mainDatabasePath(), QStringLiteral("projects"),
                                                     OrvelleTest::CatalogueDamage::Kind::MIDDLE_PAGE));
        QVERIFY(keptFiles().isEmpty());
        auto* repair = Vorn::ProjectMonitor::instance().findChild<Vorn::CatalogueRepair*>();
        QVERIFY(repair);
        QSignalSpy finished(repair, &Vorn::CatalogueRepair::finished);
        Vorn::TaskManager::noteStatementError(
            QStringLiteral("database disk image is malformed Unable to fetch row"),
            Vorn::TaskManager::instance().mainDb);
        QVERIFY(finished.count() == 1 || finished.wait(waitMs));
        QCOMPARE(finished.first().first().toBool(), true);

        QCOMPARE(keptFiles().filter(QRegularExpression("\\d$")).size(), 1);
        const QStringList saved = projectRows();
        QVERIFY(saved.size() > 0 && saved.size() < projects);
        for (const QString& row : saved)
            QVERIFY2(original.contains(row), qPrintable(row));
        QCOMPARE(CatalogueProbe::value(QStringLiteral("PRAGMA quick_check")).toString(),
                 QStringLiteral("ok"));
        // The catalogue is written again.
        QVERIFY(CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=5")));
        QVERIFY(TaskPump::waitForIdle());
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts->titles(), QStringList{"The catalogue was damaged"}, waitMs);
    }

    // Pages overwritten under the open catalogue hid behind the connection's cache: renames and
    // saves went on into the damaged file for as long as the user worked, and the loss showed only
    // at the next start. When a statement did meet it, every task dropped by the repair logged the
    // same failure, hundreds of lines within a second.
    void damageUnderTheOpenCatalogueIsFoundWhenQuiet()
    {
        m_alerts->clear();
        QVERIFY(CatalogueProbe::exec(QStringLiteral("DELETE FROM projects")));
        QStringList values;
        for (int id = 1; id <= projects; ++id)
            values << QStringLiteral("(%1, '/music/', 'Song %1.logicx', 'Song %1', 120, 8, 44100, 1, '%2')")
                          .arg(QString::number(id), QStringLiteral("notes of song %1 ").arg(id).repeated(8));
        QVERIFY(
            CatalogueProbe::exec(QStringLiteral("INSERT INTO projects (project_id, filepath, filename, name, "
                                                "bpm, number_of_tracks, sample_rate, star_rating, notes) "
                                                "VALUES %1")
                                     .arg(values.join(QStringLiteral(", ")))));
        QVERIFY(TaskPump::checkpoint());
        const QStringList keptBefore = keptFiles();
        // The program's own log, with its own handler, for this test.
        const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
        Logging::Log::installHandler();
        const auto restoreHandler = qScopeGuard([testHandler] { qInstallMessageHandler(testHandler); });
        const qint64 logStart = QFileInfo(Logging::Log::filepath()).size();
        Vorn::TaskManager& queue = Vorn::TaskManager::instance();
        queue.setDamageCheckInterval(std::chrono::milliseconds(0));
        const auto restoreInterval =
            qScopeGuard([&queue] { queue.setDamageCheckInterval(std::chrono::milliseconds(20000)); });
        auto* repair = Vorn::ProjectMonitor::instance().findChild<Vorn::CatalogueRepair*>();
        QVERIFY(repair);
        QSignalSpy finished(repair, &Vorn::CatalogueRepair::finished);

        // The disk goes bad under the open connection, which goes on reading its cached pages.
        QVERIFY(OrvelleTest::CatalogueDamage::damage(mainDatabasePath(), QStringLiteral("projects"),
                                                     OrvelleTest::CatalogueDamage::Kind::MIDDLE_PAGE));
        for (int id = 1; id <= 10; ++id)
            QVERIFY(CatalogueProbe::exec(
                QStringLiteral("UPDATE projects SET star_rating=5, notes='saved after the damage' "
                               "WHERE project_id=%1")
                    .arg(id)));
        QVERIFY(finished.wait(waitMs));
        QCOMPARE(finished.first().first().toBool(), true);

        // The writes made after the damage are in the new catalogue.
        const QList<QVariantMap> saved = CatalogueProbe::rows(
            QStringLiteral("SELECT project_id FROM projects WHERE notes='saved after the damage'"));
        QCOMPARE(saved.size(), 10);
        const int savedProjects =
            CatalogueProbe::value(QStringLiteral("SELECT count(*) FROM projects")).toInt();
        QVERIFY(savedProjects > 10 && savedProjects < projects);
        QCOMPARE(keptFiles().filter(QRegularExpression("\\d$")).size(),
                 keptBefore.filter(QRegularExpression("\\d$")).size() + 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts->titles(), QStringList{"The catalogue was damaged"}, waitMs);
        QCOMPARE(finished.size(), 1);

        // Told once in the log, and the work dropped for the damaged file adds no line of its own.
        QFile log(Logging::Log::filepath());
        QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(logStart));
        const QString logText = QString::fromUtf8(log.readAll());
        QCOMPARE(logText.count(QStringLiteral("The catalogue was found damaged")), 1);
        QCOMPARE(logText.count(QStringLiteral("The damaged catalogue was replaced")), 0);
    }

private:
    std::shared_ptr<OrvelleTest::AlertSink> m_alerts;
};

ORVELLE_TEST_MAIN(CatalogueRepairTest)
#include "tst_cataloguerepair.moc"
