// A catalogue damaged while the program runs, found by a statement: the process-wide monitor and
// task queue over a catalogue in a temporary home.

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "core/constants.h"
#include "database/cataloguesalvage.h"
#include "database/taskmanager.h"
#include "monitor/cataloguerepair.h"
#include "monitor/projectmonitor.h"
#include "support/alertsink.h"
#include "support/cataloguedamage.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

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
            QStringLiteral("database disk image is malformed Unable to fetch row"));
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

private:
    std::shared_ptr<OrvelleTest::AlertSink> m_alerts;
};

ORVELLE_TEST_MAIN(CatalogueRepairTest)
#include "tst_cataloguerepair.moc"
