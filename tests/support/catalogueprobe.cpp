/*
 * Runs single SQL statements on the program's databases through Vorn::TaskManager and keeps the
 * GUI thread in an EventLoopWait until the task's done or error callback fires. run() gathers rows
 * into a shared Outcome, and each public helper reads one field of it. initialise() instead drives
 * the database set-up chain and then waits for the queue to drain.
 */
#include "catalogueprobe.h"

#include <memory>

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include "core/exception.h"
#include "database/initdatabase.h"
#include "database/querytask.h"
#include "database/taskmanager.h"
#include "support/eventloopwait.h"
#include "support/taskpump.h"

namespace OrvelleTest {

namespace {

// failed is set by the error callback or by a time-out. firstValue is column 0 of the first row
// and stays invalid when there are no rows or no columns.
struct Outcome
{
    bool failed = false;
    QList<QVariantMap> rows;
    QVariant firstValue;
};

// Queues the statement at the back, behind everything the test queued before, and waits.
std::shared_ptr<Outcome> run(const QString& sql, QSqlDatabase& database)
{
    auto outcome = std::make_shared<Outcome>();
    auto wait = std::make_shared<EventLoopWait>();
    Vorn::QueryTask task(sql, database, false);
    // The callbacks only look at the outcome: the worker drops them with the task, and the rows'
    // values must not be freed there, after this thread let go of them.
    const std::weak_ptr<Outcome> watched = outcome;
    // Reads every row on the worker's callback and keys each value by its column name, so a later
    // column with the same name replaces an earlier one in the map.
    task.queryCallback = [watched](std::shared_ptr<Vorn::Task>, int, QSqlQuery* query) {
        const std::shared_ptr<Outcome> kept = watched.lock();
        // Expired once the caller has dropped the outcome, so rows that arrive after a time-out
        // are thrown away.
        if (!kept)
            return;
        while (query->next()) {
            const QSqlRecord record = query->record();
            QVariantMap row;
            for (int column = 0; column < record.count(); ++column)
                row.insert(record.fieldName(column), query->value(column));
            if (kept->rows.isEmpty() && record.count() > 0)
                kept->firstValue = query->value(0);
            kept->rows.append(row);
        }
    };
    // The wait is captured by shared pointer, so a call that comes after exec() gave up still
    // finds a live object to quit.
    task.callback = [wait](std::shared_ptr<Vorn::Task>) { wait->quit(); };
    task.sqlErrorCallback = [watched, wait, sql](std::shared_ptr<Vorn::Task>,
                                                 const Vorn::DbException& exception) {
        QWARN(qPrintable(QStringLiteral("Statement failed: %1\n%2").arg(sql, Vorn::describe(exception))));
        if (const std::shared_ptr<Outcome> kept = watched.lock())
            kept->failed = true;
        wait->quit();
    };
    Vorn::TaskManager::addTask(task);
    // After a time-out the outcome counts as failed, whatever rows were gathered by then.
    if (!wait->exec(TaskPump::defaultTimeoutMs)) {
        QWARN(qPrintable(QStringLiteral("No answer in time: %1").arg(sql)));
        outcome->failed = true;
    }
    return outcome;
}

} // namespace

bool CatalogueProbe::initialise()
{
    auto succeeded = std::make_shared<bool>(false);
    auto failed = std::make_shared<bool>(false);
    Vorn::initDatabase([succeeded] { *succeeded = true; }, [failed] { *failed = true; });
    // True only when the success callback came in time, the queue then went idle, and no failure
    // was reported in the meantime; an early failure ends the first wait at once.
    return TaskPump::waitUntil([succeeded, failed] { return *succeeded || *failed; }) && *succeeded &&
           TaskPump::waitForIdle() && !*failed;
}

QList<QVariantMap> CatalogueProbe::rows(const QString& sql)
{
    return run(sql, Vorn::TaskManager::instance().mainDb)->rows;
}

QVariant CatalogueProbe::value(const QString& sql)
{
    return run(sql, Vorn::TaskManager::instance().mainDb)->firstValue;
}

bool CatalogueProbe::exec(const QString& sql)
{
    // Any rows the statement returns are still gathered, then dropped.
    return !run(sql, Vorn::TaskManager::instance().mainDb)->failed;
}

bool CatalogueProbe::execOnRootPaths(const QString& sql)
{
    return !run(sql, Vorn::TaskManager::instance().rootPathsDb)->failed;
}

QStringList CatalogueProbe::clearingStatements()
{
    // The mapping tables are emptied before the projects, collections and tags they join.
    return {QStringLiteral("DELETE FROM collections_projects_map"),
            QStringLiteral("DELETE FROM project_tag_map"),
            QStringLiteral("DELETE FROM projects"),
            QStringLiteral("DELETE FROM collections"),
            QStringLiteral("DELETE FROM genres"),
            QStringLiteral("DELETE FROM tags"),
            QStringLiteral("DELETE FROM saved_searches")};
}

} // namespace OrvelleTest
