/*
 * Tests the helpers that map each of the four status kinds to its table, its id column and the
 * SELECT of its labels. initTestCase() sets up the catalogue and adds one distinct label with id
 * 40 to each of the four status tables, so a label leaking from another table would show up. For
 * each kind the names must match exactly, and the SELECT must list the default label first, then
 * only that kind's own label. Kinds -1 and 4 fall outside the four and must give empty names and
 * an empty SELECT.
 */
#include <QTest>

#include "database/statuslabel.h"
#include "database/taskmanager.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using namespace Vorn;

namespace {

// Each status table gets one label of its own, with the same id in all four.
const char* const ownLabels[] = {"arrangement only", "lyrics only", "recording only", "mix/master only"};

} // namespace

class TestStatusLabel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachKindListsOnlyItsOwnLabels_data();
    void eachKindListsOnlyItsOwnLabels();
};

void TestStatusLabel::initTestCase()
{
    QVERIFY(OrvelleTest::CatalogueProbe::initialise());
    // In the same order as ownLabels, so index kind pairs each table with its own label.
    const char* const tables[] = {"arrangement_status", "lyrics_status", "recording_status",
                                  "mix_master_status"};
    for (int kind = 0; kind < 4; ++kind) {
        QVERIFY(OrvelleTest::CatalogueProbe::exec(
            QStringLiteral("INSERT INTO %1 VALUES (40, '%2')")
                .arg(QString::fromLatin1(tables[kind]), QString::fromLatin1(ownLabels[kind]))));
    }
}

void TestStatusLabel::eachKindListsOnlyItsOwnLabels_data()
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

// The names are the ones other code and stored catalogues rely on; the SELECT of a kind lists the
// default label first, with id 0, then the kind's own labels and none of another kind.
void TestStatusLabel::eachKindListsOnlyItsOwnLabels()
{
    QFETCH(int, kind);
    QFETCH(QString, table);
    QFETCH(QString, idColumn);

    // Out-of-range ints are cast as well, to check how the helpers treat a value outside the four
    // kinds.
    const auto status = static_cast<StatusLabel>(kind);
    QCOMPARE(tableNameForStatus(status), table);
    QCOMPARE(idFieldNameForStatus(status), idColumn);
    const QString sql = statusLabelsSelect(status);
    // Kinds outside the four end here, once their empty names and empty SELECT have been checked.
    if (table.isEmpty()) {
        QVERIFY(sql.isEmpty());
        return;
    }
    const QList<QVariantList> rows = OrvelleTest::TaskPump::select(Vorn::TaskManager::instance().mainDb, sql);
    // At least two rows: the default label and this kind's own one.
    QVERIFY(rows.size() >= 2);
    QVERIFY(rows.first().value(0).toString().endsWith(QStringLiteral("Status Unknown")));
    // The default label always has id 0, whatever the kind.
    QCOMPARE(rows.first().value(1).toLongLong(), 0);
    QStringList own;
    for (const QVariantList& row : rows) {
        for (const char* label : ownLabels) {
            if (row.value(0).toString() == QLatin1String(label)) {
                own.append(row.value(0).toString());
                QCOMPARE(row.value(1).toLongLong(), 40);
            }
        }
    }
    // Exactly one own label, and it is this kind's; a label from any of the other three tables
    // would add to the list.
    QCOMPARE(own, QStringList{QString::fromLatin1(ownLabels[kind])});
}

ORVELLE_TEST_MAIN(TestStatusLabel)
#include "tst_statuslabel.moc"
