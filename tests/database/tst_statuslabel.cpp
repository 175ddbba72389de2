#include <QTest>

#include "database/statuslabel.h"
#include "database/taskmanager.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

class TestStatusLabel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachKindNamesItsOwnTableAndColumn_data();
    void eachKindNamesItsOwnTableAndColumn();
};

void TestStatusLabel::initTestCase()
{
    QVERIFY(OrvelleTest::CatalogueProbe::initialise());
}

void TestStatusLabel::eachKindNamesItsOwnTableAndColumn_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("idColumn");

    QTest::newRow("arrangement") << 0 << "arrangement_status"
                                 << "arrangement_status_id";
    QTest::newRow("lyrics") << 1 << "lyrics_status"
                            << "lyrics_status_id";
    QTest::newRow("recording") << 2 << "recording_status"
                               << "recording_status_id";
    QTest::newRow("mix/master") << 3 << "mix_master_status"
                                << "mix_master_status_id";
    QTest::newRow("below the kinds") << -1 << ""
                                     << "";
    QTest::newRow("above the kinds") << 4 << ""
                                     << "";
}

void TestStatusLabel::eachKindNamesItsOwnTableAndColumn()
{
    QFETCH(int, kind);
    QFETCH(QString, table);
    QFETCH(QString, idColumn);

    const auto status = static_cast<StatusLabel>(kind);
    QCOMPARE(tableNameForStatus(status), table);
    QCOMPARE(idFieldNameForStatus(status), idColumn);
    if (table.isEmpty())
        return;
    // The statement runs on the catalogue and lists the default label first, with id 0.
    const QString sql = statusLabelsSelect(status);
    QCOMPARE(sql, QStringLiteral("SELECT name, %1 FROM %2").arg(idColumn, table));
    const QList<QVariantList> rows = OrvelleTest::TaskPump::select(Vorn::TaskManager::instance().mainDb, sql);
    QVERIFY(!rows.isEmpty());
    QVERIFY(rows.first().value(0).toString().endsWith(QStringLiteral("Status Unknown")));
    QCOMPARE(rows.first().value(1).toLongLong(), 0);
}

ORVELLE_TEST_MAIN(TestStatusLabel)
#include "tst_statuslabel.moc"
