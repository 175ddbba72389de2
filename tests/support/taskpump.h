#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlDatabase;

namespace OrvelleTest {

// Pumps the GUI thread's events, where task callbacks run, until a condition holds or a generous
// bound passes. For tests that queue database work.
class TaskPump
{
public:
    static constexpr int defaultTimeoutMs = 15000;

    // Until the task queue has no worker, no stop under way and nothing runnable queued; every
    // callback of the finished tasks has run by then.
    static bool waitForIdle(int timeoutMs = defaultTimeoutMs);

    // Until the condition holds, e.g. a flag set by a task's callback.
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = defaultTimeoutMs);

    // Runs the statements on the task queue (one multistatement task at the back) and waits for it;
    // false when one failed or the wait timed out.
    static bool execute(QSqlDatabase& database, const QStringList& statements);

    // Runs a SELECT on the task queue and returns its rows, each as the list of its column values;
    // empty when it failed or returned nothing.
    static QList<QVariantList> select(QSqlDatabase& database, const QString& sql);

    // Folds both write-ahead logs into the database files through the queue, so that the files
    // alone hold the whole catalogue; false when it did not finish.
    static bool checkpoint();
};

} // namespace OrvelleTest
