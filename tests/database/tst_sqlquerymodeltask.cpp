/*
 * Tests the task that runs a SELECT into a QSqlQueryModel. The test and the task share that model
 * through a pointer guarded by a recursive mutex. fill() queues one such task on the main
 * connection, marks success from its callback, copies any error out of its error callback and
 * waits for the queue to drain. The model pointer and the key list are read only while holding
 * modelMutex. The cases check that a new model replaces and deletes the old one, holds every row
 * and belongs to the test thread; that a failed select keeps the old model and its keys; and that
 * the optional key list matches the model row for row.
 */
#include <memory>
#include <mutex>

#include <QPointer>
#include <QSqlQueryModel>
#include <QTest>
#include <QThread>

#include "core/exception.h"
#include "database/sqlquerymodeltask.h"
#include "database/taskmanager.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using OrvelleTest::TaskPump;
using Vorn::SqlQueryModelTask;
using Vorn::Task;
using Vorn::TaskManager;

class TestSqlQueryModelTask : public QObject
{
    Q_OBJECT

private:
    static QSqlDatabase& db() { return TaskManager::instance().mainDb; }

    // Guards model, which a successful fill replaces with a new one while this test may be reading
    // it.
    std::recursive_mutex modelMutex;
    // Whatever model is left at the end is deleted by cleanupTestCase.
    QSqlQueryModel* model = nullptr;

    bool fill(const QString& sql, std::shared_ptr<Vorn::Exception>* error = nullptr,
              QList<qint64>* keys = nullptr)
    {
        SqlQueryModelTask task(sql, modelMutex, &model, db());
        // Null unless the caller asks for keys; when set, it must end up with one key per model
        // row.
        task.keys = keys;
        bool succeeded = false;
        task.callback = [&](std::shared_ptr<Task>) { succeeded = true; };
        task.errorCallback = [&](std::shared_ptr<Task>, const Vorn::Exception& exception) {
            // The copy keeps its DbException type when the error is one, so callers can
            // dynamic_cast it back and read the query fields.
            if (error) {
                auto* dbException = dynamic_cast<const Vorn::DbException*>(&exception);
                *error = dbException ? std::make_shared<Vorn::DbException>(*dbException)
                                     : std::make_shared<Vorn::Exception>(exception);
            }
        };
        TaskManager::addTask(task);
        // False both when the queue did not drain and when the error callback ran in place of
        // callback.
        return TaskPump::waitForIdle() && succeeded;
    }

private slots:
    void initTestCase()
    {
        // Fills numbers with 1 to 1000 once for the whole test case; the recursive CTE makes the
        // rows without a loop of inserts.
        QVERIFY(TaskPump::execute(db(), {"CREATE TABLE numbers(n INTEGER)",
                                         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                         "WHERE x < 1000) INSERT INTO numbers SELECT x FROM c"}));
    }

    void cleanupTestCase()
    {
        std::scoped_lock lock(modelMutex);
        delete model;
        model = nullptr;
    }

    void fetchesEveryRowAndHandsModelToGuiThread()
    {
        QVERIFY(fill("SELECT n FROM numbers WHERE n <= 3"));
        QPointer<QSqlQueryModel> old;
        {
            std::scoped_lock lock(modelMutex);
            // A QPointer turns null when the model it points to is deleted, which the check after
            // the second fill relies on.
            old = model;
        }
        QVERIFY(fill("SELECT n FROM numbers ORDER BY n"));
        std::scoped_lock lock(modelMutex);
        QVERIFY(model != old.data());
        QVERIFY(old.isNull());
        // All 1000 rows are present and canFetchMore() is false, so the model was read to the end
        // before it was handed over, not left at its first block.
        QCOMPARE(model->rowCount(), 1000);
        QVERIFY(!model->canFetchMore());
        // The model belongs to the thread that pumps this test's events, not to the worker that
        // filled it.
        QCOMPARE(model->thread(), QThread::currentThread());
        QCOMPARE(model->data(model->index(999, 0)).toInt(), 1000);
    }

    void failedSelectKeepsOldModelAndPostsError()
    {
        QVERIFY(fill("SELECT n FROM numbers WHERE n <= 3"));
        QSqlQueryModel* before = nullptr;
        {
            std::scoped_lock lock(modelMutex);
            before = model;
        }
        std::shared_ptr<Vorn::Exception> error;
        QVERIFY(!fill("SELECT n FROM missing_table", &error));
        QVERIFY(error);
        auto* dbError = dynamic_cast<Vorn::DbException*>(error.get());
        QVERIFY(dbError);
        QVERIFY(dbError->getQueryErrorMessage().contains("no such table: missing_table"));
        QCOMPARE(dbError->getExecutedQuery(), QString("SELECT n FROM missing_table"));
        std::scoped_lock lock(modelMutex);
        // Same pointer and still 3 rows: the failed fill left the earlier model in place.
        QCOMPARE(model, before);
        QCOMPARE(model->rowCount(), 3);
    }

    void keysComeWithEveryRowOfTheirModel_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QList<qint64>>("expected");

        QList<qint64> thousand;
        for (qint64 n = 1; n <= 1000; ++n)
            thousand << n;
        // The model fetches a long result in blocks: every block has its keys, in order.
        QTest::newRow("many blocks") << QStringLiteral("SELECT 'x', n FROM numbers ORDER BY n") << thousand;
        // Keys come from the second column. NULL, the text 'text' and -4 each give -1; the integer
        // 0 gives 0 and the text '12' gives 12.
        QTest::newRow("no integer key")
            << QStringLiteral(
                   "SELECT o, k FROM (SELECT 1 AS o, NULL AS k UNION ALL SELECT 2, 'text' UNION ALL "
                   "SELECT 3, -4 UNION ALL SELECT 4, 0 UNION ALL SELECT 5, '12') ORDER BY o")
            << QList<qint64>{-1, -1, -1, 0, 12};
        // No rows leaves an empty key list and an empty model.
        QTest::newRow("no rows") << QStringLiteral("SELECT n, n FROM numbers WHERE n < 0") << QList<qint64>();
    }

    void keysComeWithEveryRowOfTheirModel()
    {
        QFETCH(QString, sql);
        QFETCH(QList<qint64>, expected);

        // Starts with a stale entry, so the check below shows the list was replaced rather than
        // appended to.
        QList<qint64> keys{7};
        QVERIFY(fill(sql, nullptr, &keys));
        {
            std::scoped_lock lock(modelMutex);
            QCOMPARE(keys, expected);
            QCOMPARE(model->rowCount(), expected.size());
        }
        // A failed fill keeps the keys of the model it keeps.
        QVERIFY(!fill(QStringLiteral("SELECT n FROM missing_table"), nullptr, &keys));
        std::scoped_lock lock(modelMutex);
        QCOMPARE(keys, expected);
    }
};

ORVELLE_TEST_MAIN(TestSqlQueryModelTask)
#include "tst_sqlquerymodeltask.moc"
