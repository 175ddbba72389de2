/*
 * Runs MultistatementTask on the queue's main connection against a table t, which init drops and
 * creates again before each data row. Each row gives the statements, the callbacks expected in
 * order, the x values left in t, and allOrNothing. After the task, the test checks the values in t
 * and then runs a further insert, to show the connection still commits.
 */
#include <memory>

#include <QTest>

#include "core/exception.h"
#include "database/multistatementtask.h"
#include "database/taskmanager.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::TaskPump;
using Vorn::Task;
using Vorn::TaskManager;

class TestMultistatementTask : public QObject
{
    Q_OBJECT

private:
    // The same connection the queue works on, so the task and the checks see one database.
    static QSqlDatabase& db() { return TaskManager::instance().mainDb; }

private slots:
    void init() { QVERIFY(TaskPump::execute(db(), {"DROP TABLE IF EXISTS t", "CREATE TABLE t(x INTEGER)"})); }

    void runsInOrderAndStopsAtFirstError_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QStringList>("callbacks");
        QTest::addColumn<QVariantList>("stored");
        QTest::addColumn<bool>("allOrNothing");
        // The second statement names a missing table, so the task stops there and the third never
        // runs. Without allOrNothing the 1 stays; with it the 1 is undone and t is left empty.
        const QStringList secondFails{"INSERT INTO t VALUES(1)", "INSERT INTO nowhere VALUES(2)",
                                      "INSERT INTO t VALUES(3)"};
        QTest::newRow("all succeed") << QStringList{"INSERT INTO t VALUES(1)", "INSERT INTO t VALUES(2)"}
                                     << QStringList{"callback"} << QVariantList{1, 2} << false;
        QTest::newRow("second fails") << secondFails << QStringList{"sql error INSERT INTO nowhere VALUES(2)"}
                                      << QVariantList{1} << false;
        // An empty list still ends in the success callback.
        QTest::newRow("empty list") << QStringList{} << QStringList{"callback"} << QVariantList{} << false;
        QTest::newRow("all or nothing: all succeed")
            << QStringList{"INSERT INTO t VALUES(1)", "INSERT INTO t VALUES(2)"} << QStringList{"callback"}
            << QVariantList{1, 2} << true;
        QTest::newRow("all or nothing: second fails undoes the first")
            << secondFails << QStringList{"sql error INSERT INTO nowhere VALUES(2)"} << QVariantList{}
            << true;
    }

    void runsInOrderAndStopsAtFirstError()
    {
        QFETCH(QStringList, statements);
        QFETCH(QStringList, callbacks);
        QFETCH(QVariantList, stored);
        QFETCH(bool, allOrNothing);
        Vorn::MultistatementTask task(statements, db());
        task.allOrNothing = allOrNothing;
        QStringList seen;
        task.callback = [&](std::shared_ptr<Task>) { seen.append("callback"); };
        task.sqlErrorCallback = [&](std::shared_ptr<Task>, const Vorn::DbException& exception) {
            // The entry carries the failing statement's text, so each row pins down which
            // statement failed.
            seen.append("sql error " + exception.getExecutedQuery());
        };
        TaskManager::addTask(task);
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(seen, callbacks);
        QVariantList values;
        // rowid order is insertion order, so the values also show the statements ran in order.
        for (const QVariantList& row : TaskPump::select(db(), "SELECT x FROM t ORDER BY rowid"))
            values.append(row.first().toInt());
        QCOMPARE(values, stored);

        // Whatever failed, later work runs and commits as usual.
        QVERIFY(TaskPump::execute(db(), {"INSERT INTO t VALUES(9)"}));
        QCOMPARE(TaskPump::select(db(), "SELECT count(*) FROM t WHERE x=9").value(0).value(0).toInt(), 1);
    }
};

ORVELLE_TEST_MAIN(TestMultistatementTask)
#include "tst_multistatementtask.moc"
