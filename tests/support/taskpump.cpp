/*
 * Runs database work through the shared task queue from a test and blocks until it settles.
 * waitUntil is the one waiting loop: it keeps the event loop turning so that callbacks queued to
 * this thread can run. Every other method queues a task whose callbacks set a shared flag, and
 * waitUntil polls that flag. The flags live in shared pointers, so the task's callbacks and the
 * polling lambda read the same value.
 */
#include "taskpump.h"

#include <atomic>
#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include "database/multistatementtask.h"
#include "database/querytask.h"
#include "database/simpletask.h"
#include "database/taskmanager.h"

namespace OrvelleTest {

bool TaskPump::waitForIdle(int timeoutMs)
{
    return waitUntil([] { return Vorn::TaskManager::instance().isIdle(); }, timeoutMs);
}

bool TaskPump::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // The deadline starts now, but the condition is tested before the expiry, so a condition that
    // already holds returns true even with a zero timeout.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Each round handles events for up to 10 ms and then sleeps 1 ms, so work on another
        // thread gets time without a busy spin.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    // Calls posted just before the condition came true run now.
    QCoreApplication::processEvents();
    return true;
}

bool TaskPump::execute(QSqlDatabase& database, const QStringList& statements)
{
    // The outcome is shared between the two callbacks and the waiting lambda; whichever callback
    // runs first decides it.
    auto outcome = std::make_shared<int>(0); // 0 pending, 1 done, -1 failed
    Vorn::MultistatementTask task(statements, database);
    task.callback = [outcome](std::shared_ptr<Vorn::Task>) { *outcome = 1; };
    task.sqlErrorCallback = [outcome](std::shared_ptr<Vorn::Task>, const Vorn::DbException&) {
        *outcome = -1;
    };
    Vorn::TaskManager::addTask(task);
    // Both must hold: the wait ended before the deadline, and the outcome is 1 rather than -1.
    return waitUntil([outcome] { return *outcome != 0; }) && *outcome == 1;
}

QList<QVariantList> TaskPump::select(QSqlDatabase& database, const QString& sql)
{
    auto rows = std::make_shared<QList<QVariantList>>();
    auto finished = std::make_shared<bool>(false);
    Vorn::QueryTask task(sql, database, false);
    // Drains every row into the shared list, reading the column count from the query's record for
    // each row.
    task.queryCallback = [rows](std::shared_ptr<Vorn::Task>, int, QSqlQuery* query) {
        while (query->next()) {
            QVariantList row;
            for (int column = 0; column < query->record().count(); ++column)
                row.append(query->value(column));
            rows->append(row);
        }
    };
    task.callback = [finished](std::shared_ptr<Vorn::Task>) { *finished = true; };
    // A failing query ends the wait just as a finished one does, so the caller gets whatever the
    // list holds.
    task.sqlErrorCallback = [finished](std::shared_ptr<Vorn::Task>, const Vorn::DbException&) {
        *finished = true;
    };
    Vorn::TaskManager::addTask(task);
    waitUntil([finished] { return *finished; });
    return *rows;
}

bool TaskPump::checkpoint()
{
    // Set by the queue's worker while this thread polls it.
    auto outcome = std::make_shared<std::atomic<int>>(0); // 0 pending, 1 done, -1 failed
    // The checkpoint is queued like any other task instead of being called here; its boolean
    // result is mapped to 1 or -1.
    Vorn::TaskManager::addTask(Vorn::SimpleTask(
        [outcome] { *outcome = Vorn::TaskManager::instance().checkpointDatabases() ? 1 : -1; }));
    return waitUntil([outcome] { return *outcome != 0; }) && *outcome == 1;
}

} // namespace OrvelleTest
