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
    static QSqlDatabase& db() { return TaskManager::instance().mainDb; }

private slots:
    void init() { QVERIFY(TaskPump::execute(db(), {"DROP TABLE IF EXISTS t", "CREATE TABLE t(x INTEGER)"})); }

    void runsInOrderAndStopsAtFirstError_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QStringList>("callbacks");
        QTest::addColumn<QVariantList>("stored");
        QTest::newRow("all succeed") << QStringList{"INSERT INTO t VALUES(1)", "INSERT INTO t VALUES(2)"}
                                     << QStringList{"callback"} << QVariantList{1, 2};
        QTest::newRow("second fails")
            << QStringList{"INSERT INTO t VALUES(1)", "INSERT INTO nowhere VALUES(2)",
                           "INSERT INTO t VALUES(3)"}
            << QStringList{"sql error INSERT INTO nowhere VALUES(2)"} << QVariantList{1};
        QTest::newRow("empty list") << QStringList{} << QStringList{"callback"} << QVariantList{};
    }

    void runsInOrderAndStopsAtFirstError()
    {
        QFETCH(QStringList, statements);
        QFETCH(QStringList, callbacks);
        QFETCH(QVariantList, stored);
        Vorn::MultistatementTask task(statements, db());
        QStringList seen;
        task.callback = [&](std::shared_ptr<Task>) { seen.append("callback"); };
        task.sqlErrorCallback = [&](std::shared_ptr<Task>, const Vorn::DbException& exception) {
            seen.append("sql error " + exception.getExecutedQuery());
        };
        TaskManager::addTask(task);
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(seen, callbacks);
        QVariantList values;
        for (const QVariantList& row : TaskPump::select(db(), "SELECT x FROM t ORDER BY rowid"))
            values.append(row.first().toInt());
        QCOMPARE(values, stored);
    }
};

ORVELLE_TEST_MAIN(TestMultistatementTask)
#include "tst_multistatementtask.moc"
