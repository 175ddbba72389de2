/*
 * Tests the task manager's queue and its worker thread. The cases cover the order of queued tasks,
 * follow-ups and tasks put at the front; hand-offs to the GUI thread after a commit; and the
 * logging of exceptions thrown by tasks and callbacks. Others cover stop, restart, pause, resume
 * and the discarding of queued work, plus the finding and reporting of catalogue damage.
 * recorder() makes SimpleTasks that append their name to a mutex-guarded list. init() restarts the
 * manager, drains the queue and clears that list before every case, so each case compares only
 * names it produced itself. The last case shuts the manager down for good, so it must stay last.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "core/constants.h"
#include "core/exception.h"
#include "core/log.h"
#include "database/guihandoff.h"
#include "database/querytask.h"
#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "support/cataloguedamage.h"
#include "support/stopcounter.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"

using namespace Vorn;
using OrvelleTest::StopCounter;
using OrvelleTest::TaskPump;

class TestTaskManager : public QObject
{
    Q_OBJECT

private:
    // Guards ran, which tasks append to on the worker while the test thread reads it.
    QMutex ranMutex;
    QStringList ran;

    void record(const QString& name)
    {
        QMutexLocker locker(&ranMutex);
        ran.append(name);
    }

    QStringList ranTasks()
    {
        QMutexLocker locker(&ranMutex);
        return ran;
    }

    SimpleTask recorder(const QString& name)
    {
        // Every copy of the task records the same name, so a task queued twice shows up twice.
        return SimpleTask([this, name] { record(name); });
    }

    static TaskManager& manager() { return TaskManager::instance(); }

    // Returns true only once the manager is both stopped and idle, so callers touch the
    // connections or the queue only when no task is running.
    static bool stopAndWait()
    {
        manager().stop();
        return TaskPump::waitUntil([] { return manager().isStopped() && manager().isIdle(); });
    }

private slots:
    // One scratch table for the whole test case; tasks write to it and a QueryTask reads it.
    void initTestCase() { QVERIFY(TaskPump::execute(manager().mainDb, {"CREATE TABLE scratch(x INTEGER)"})); }

    void init()
    {
        // Undoes any stop a previous case left, so every case begins with a running queue and an
        // empty record.
        manager().restart();
        QVERIFY(TaskPump::waitForIdle());
        QMutexLocker locker(&ranMutex);
        ran.clear();
    }

    void followUpsRunDepthFirstBeforeQueuedTasks()
    {
        SimpleTask a = recorder("A");
        a.callback = [a1 = recorder("A1")](std::shared_ptr<Task> task) { task->addNextTask(a1); };
        SimpleTask t([this] {
            record("T");
            TaskManager::addTask(recorder("X"));
            // The second argument puts P ahead of X, which was queued earlier; both still wait for
            // T's follow-ups.
            TaskManager::addTask(recorder("P"), true);
        });
        // T's callback chains A then B, and A's own callback chains A1. A1 runs before B because
        // follow-ups go depth first, and all of them run before the queue moves on to P and X.
        t.callback = [a, b = recorder("B")](std::shared_ptr<Task> task) {
            task->addNextTask(a);
            task->addNextTask(b);
        };
        TaskManager::addTask(t);
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(ranTasks(), QStringList({"T", "A", "A1", "B", "P", "X"}));
    }

    // The file writers hand what the actions of a commit give the GUI thread over in few events:
    // a piece lost, run twice or overtaken by a later one from the same thread would end a
    // package's check never, twice or out of turn.
    void guiHandOffsAfterACommitRunOnceEachInTheOrderGiven_data()
    {
        QTest::addColumn<int>("actions");
        QTest::newRow("one") << 1;
        QTest::newRow("one per writer") << 4;
        QTest::newRow("several events per writer") << 150;
    }

    void guiHandOffsAfterACommitRunOnceEachInTheOrderGiven()
    {
        QFETCH(int, actions);
        // One record per hand-off that ran: the thread that posted it, its index in the order
        // given, and whether it ran on the GUI thread.
        struct Piece
        {
            QThread* writer;
            int index;
            bool onGuiThread;
        };
        QMutex piecesMutex;
        std::vector<Piece> pieces;
        QThread* const guiThread = QThread::currentThread();
        // Queued in one task, so all of them wait for the same commit.
        TaskManager::addTask(SimpleTask([&] {
            for (int index = 0; index < actions; ++index) {
                // Each action runs after the commit on whatever thread carries it out, and it
                // posts its piece from there; that thread is captured as writer, so order can be
                // checked per posting thread.
                TaskManager::afterCommit([&, index](bool) {
                    QThread* const writer = QThread::currentThread();
                    Vorn::GuiHandOff::post([&, writer, index] {
                        QMutexLocker locker(&piecesMutex);
                        pieces.push_back({writer, index, QThread::currentThread() == guiThread});
                    });
                });
            }
        }));
        QVERIFY(TaskPump::waitForIdle());

        QMutexLocker locker(&piecesMutex);
        QCOMPARE(int(pieces.size()), actions);
        // How many times each index ran; every count must end as exactly 1.
        std::vector<int> runs(actions, 0);
        QHash<QThread*, int> lastOfWriter;
        for (const Piece& piece : pieces) {
            QVERIFY(piece.onGuiThread);
            ++runs[piece.index];
            // Indices from one writer must rise, and the default of -1 lets a writer's first piece
            // through.
            QVERIFY2(piece.index > lastOfWriter.value(piece.writer, -1), "a piece overtook an earlier one");
            lastOfWriter[piece.writer] = piece.index;
        }
        QVERIFY(std::all_of(runs.begin(), runs.end(), [](int count) { return count == 1; }));
    }

    void throwingCallbackIsLoggedAndFollowUpsStillRun_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("detail");
        // Two critical lines are expected: the headline, matched exactly, and the detail, matched
        // as an anchored regular expression.
        QTest::newRow("callback") << "callback"
                                  << "Task callback error!"
                                  << "^callback broke";
        QTest::newRow("error callback") << "errorCallback"
                                        << "Task error callback error!"
                                        << "^error callback broke$";
        // The row callback throws an int, which can only be logged as an unknown exception.
        QTest::newRow("query callback") << "queryCallback"
                                        << "Query callback error!"
                                        << "^Unknown exception caught...$";
        // A DbException is logged with a database error prefix in front of its message.
        QTest::newRow("sql error callback") << "sqlErrorCallback"
                                            << "Sql error callback error!"
                                            << "^Database Error:  sql callback broke";
        QTest::newRow("on insert callback") << "onInsertCallback"
                                            << "On insert callback error!"
                                            << "^insert callback broke";
    }

    void throwingCallbackIsLoggedAndFollowUpsStillRun()
    {
        QFETCH(QString, kind);
        QFETCH(QString, headline);
        QFETCH(QString, detail);
        QSqlDatabase& db = manager().mainDb;
        std::unique_ptr<Task> task;
        if (kind == "callback") {
            auto simple = std::make_unique<SimpleTask>([] {});
            simple->callback = [](std::shared_ptr<Task>) { throw Vorn::Exception("callback broke"); };
            task = std::move(simple);
        } else if (kind == "errorCallback") {
            auto simple = std::make_unique<SimpleTask>([] { throw Vorn::Exception("work broke"); });
            simple->errorCallback = [](std::shared_ptr<Task>, const Vorn::Exception&) {
                throw std::runtime_error("error callback broke");
            };
            task = std::move(simple);
        } else {
            // SELECT 1 returns a row, SELEC fails, and the INSERT adds one row. All three throwing
            // callbacks are set on every QueryTask, but each statement reaches only the one its
            // row names.
            const QString sql = kind == "queryCallback"      ? "SELECT 1"
                                : kind == "sqlErrorCallback" ? "SELEC nothing"
                                                             : "INSERT INTO scratch VALUES(1)";
            auto query = std::make_unique<Vorn::QueryTask>(sql, db, false);
            query->queryCallback = [](std::shared_ptr<Task>, int, QSqlQuery*) { throw 42; };
            query->sqlErrorCallback = [](std::shared_ptr<Task>, const Vorn::DbException&) {
                throw Vorn::DbException("sql callback broke");
            };
            query->onInsertCallback = [](std::shared_ptr<Task>, long long) {
                throw Vorn::IOException("insert callback broke");
            };
            task = std::move(query);
        }
        // Chained before queuing; it must still run even though a callback of its task threw.
        task->addNextTask(recorder("follow-up"));
        QTest::ignoreMessage(QtCriticalMsg, headline.toUtf8().constData());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(detail));
        // addTask is called with the concrete task type, not with Task, so the task is cast back
        // to what was built.
        if (auto* simple = dynamic_cast<SimpleTask*>(task.get()))
            TaskManager::addTask(*simple);
        else
            TaskManager::addTask(*dynamic_cast<Vorn::QueryTask*>(task.get()));
        QVERIFY(TaskPump::waitForIdle());
        // Only the follow-up is recorded, since none of the failing tasks records anything itself.
        QCOMPARE(ranTasks(), QStringList({"follow-up"}));
    }

    // A follow-up chained before queuing is shared by every queued copy, so the same task object runs
    // once per copy: each run must wait for its own callbacks before its query is freed.
    void followUpSharedByTwoQueuedCopiesWaitsForEachRunsCallbacks()
    {
        // Each run of this look-up reads 1 and 2.
        Vorn::QueryTask lookup("SELECT 1 UNION ALL SELECT 2", manager().mainDb, false);
        auto rowsRead = std::make_shared<int>(0);
        lookup.queryCallback = [rowsRead](std::shared_ptr<Task>, int, QSqlQuery* query) {
            while (query->next())
                *rowsRead += query->value(0).toInt();
        };
        // The parent is queued twice below. Both copies share the one chained look-up object, so
        // it runs twice.
        SimpleTask parent = recorder("parent");
        parent.addNextTask(lookup);
        TaskManager::addTask(parent);
        TaskManager::addTask(parent);
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(ranTasks(), QStringList({"parent", "parent"}));
        // 6 = 2 runs × (1 + 2): each run's row callback read every row before that run's query was
        // freed.
        QCOMPARE(*rowsRead, 6);
    }

    void simpleTaskFailurePostsErrorCallbackOnly_data()
    {
        QTest::addColumn<int>("thrown");
        QTest::addColumn<QString>("message");
        // A DbException thrown by the work reaches errorCallback as a plain Exception carrying the
        // same message.
        QTest::newRow("database exception becomes a plain exception") << 0 << "db broke";
        QTest::newRow("standard exception") << 1 << "std broke";
        // An int thrown by the work gives the message Unknown error!.
        QTest::newRow("anything else") << 2 << "Unknown error!";
    }

    void simpleTaskFailurePostsErrorCallbackOnly()
    {
        QFETCH(int, thrown);
        QFETCH(QString, message);
        SimpleTask task([thrown] {
            if (thrown == 0)
                throw Vorn::DbException("db broke");
            if (thrown == 1)
                throw std::runtime_error("std broke");
            throw 7;
        });
        QString received;
        bool plainException = false;
        bool succeeded = false;
        task.errorCallback = [&](std::shared_ptr<Task>, const Vorn::Exception& exception) {
            received = exception.message();
            plainException = !dynamic_cast<const Vorn::DbException*>(&exception);
        };
        task.callback = [&](std::shared_ptr<Task>) { succeeded = true; };
        // The standard and unknown cases are expected to log these critical lines; the DbException
        // case expects none.
        if (thrown == 1) {
            QTest::ignoreMessage(QtCriticalMsg, "std::exception caught in SimpleTask::exec()!");
            QTest::ignoreMessage(QtCriticalMsg, "std broke");
        } else if (thrown == 2) {
            QTest::ignoreMessage(QtCriticalMsg, "Unknown exception caught in SimpleTask::exec()!");
        }
        TaskManager::addTask(task);
        // Waits for the error callback first and then for idle, so the success flag below is read
        // after every callback could have run.
        QVERIFY(TaskPump::waitUntil([&] { return !received.isEmpty(); }));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(received, message);
        QVERIFY(plainException);
        QVERIFY(!succeeded);
    }

    void wasStoppedOncePerStop()
    {
        StopCounter counter;
        // Two stops in a row must emit wasStopped only once.
        manager().stop();
        manager().stop();
        QVERIFY(TaskPump::waitUntil([&] { return counter.count() == 1 && manager().isIdle(); }));
        QVERIFY(manager().isStopped());
        // A further stop of a manager that is already stopped and idle leaves it idle and emits
        // nothing more.
        manager().stop();
        QVERIFY(manager().isIdle());
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(counter.count(), 1);
    }

    void tasksQueuedWhileStoppedWaitForRestart()
    {
        QVERIFY(stopAndWait());
        TaskManager::addTask(recorder("queued while stopped"));
        // No worker was started for it, so nothing can run it before the restart.
        QVERIFY(!manager().isRunning());
        QVERIFY(ranTasks().isEmpty());
        // Only this restart lets the task queued while stopped run.
        manager().restart();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(ranTasks(), QStringList({"queued while stopped"}));
    }

    void restartWithEmptyQueueStartsNoWorkerUntilAddTask()
    {
        QVERIFY(stopAndWait());
        manager().restart();
        QVERIFY(!manager().isStopped());
        // Not stopped, yet not running: a restart with an empty queue starts no worker.
        QVERIFY(!manager().isRunning());
        TaskManager::addTask(recorder("after restart"));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(ranTasks(), QStringList({"after restart"}));
    }

    void stopLeavesUnrunFollowUpsForRestart()
    {
        SimpleTask t = recorder("T");
        t.callback = [a = recorder("A"), b = recorder("B")](std::shared_ptr<Task> task) {
            task->addNextTask(a);
            task->addNextTask(b);
            // The stop comes from inside T's callback, after A and B are chained, so they and the
            // queued X must wait for the restart.
            manager().stop();
        };
        StopCounter counter;
        TaskManager::addTask(t);
        TaskManager::addTask(recorder("X"));
        QVERIFY(TaskPump::waitUntil([&] { return counter.count() == 1 && manager().isIdle(); }));
        QCOMPARE(ranTasks(), QStringList({"T"}));
        manager().restart();
        QVERIFY(TaskPump::waitForIdle());
        // After the restart the kept follow-ups still run before X.
        QCOMPARE(ranTasks(), QStringList({"T", "A", "B", "X"}));
    }

    void stopWhilePausedKeepsHeldTaskForRestart()
    {
        manager().pause();
        TaskManager::addTask(recorder("held"));
        // Waits until the manager reports the task held by the pause; nothing has run by then.
        QTRY_VERIFY_WITH_TIMEOUT(manager().isHeldByPause(), 15000);
        QVERIFY(ranTasks().isEmpty());
        // A stop while paused must keep the held task rather than run it or drop it.
        QVERIFY(stopAndWait());
        QVERIFY(ranTasks().isEmpty());
        manager().restart();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(ranTasks(), QStringList({"held"}));
    }

    // A dropped task that ended nobody's wait would leave a check or a dialog waiting forever.
    void discardQueuedEndsEveryDroppedTaskAsFailure()
    {
        QVERIFY(stopAndWait());
        QStringList failures;
        SimpleTask simple = recorder("simple");
        simple.errorCallback = [&failures](std::shared_ptr<Task>, const Vorn::Exception& exception) {
            failures.append("simple: " + exception.message());
        };
        SimpleTask followUp = recorder("follow-up");
        followUp.errorCallback = [&failures](std::shared_ptr<Task>, const Vorn::Exception&) {
            failures.append("follow-up");
        };
        simple.addNextTask(followUp);
        Vorn::QueryTask update("UPDATE scratch SET x=1", manager().mainDb, false);
        update.sqlErrorCallback = [&failures](std::shared_ptr<Task>, const Vorn::DbException& exception) {
            failures.append("query: " + exception.message());
        };
        TaskManager::addTask(simple);
        TaskManager::addTask(update);
        // 2 counts the simple task and the update. The follow-up chained to simple is not counted,
        // yet its errorCallback still runs.
        QCOMPARE(manager().discardQueued("catalogue replaced"), 2);
        // The failures arrive through callbacks that need events, so the count is polled while
        // events are pumped.
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 3, 15000);
        // The dropped task's failure comes first, then its follow-up's, then the next queued
        // task's; the discard reason reaches both the simple and the query callbacks as the
        // message.
        QCOMPARE(failures,
                 QStringList({"simple: catalogue replaced", "follow-up", "query: catalogue replaced"}));
        manager().restart();
        QVERIFY(TaskPump::waitForIdle());
        // None of the dropped tasks runs after the restart.
        QVERIFY(ranTasks().isEmpty());
    }

    void discardQueuedLeavesRunningQueueAlone()
    {
        manager().pause();
        TaskManager::addTask(recorder("kept"));
        // 0, because the manager is only paused and not stopped, and the task stays queued.
        QCOMPARE(manager().discardQueued("not stopped"), 0);
        manager().resume();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(ranTasks(), QStringList({"kept"}));
    }

    void resumeLetsPausedWorkerGoOn()
    {
        manager().pause();
        TaskManager::addTask(recorder("paused"));
        QTRY_VERIFY_WITH_TIMEOUT(manager().isHeldByPause(), 15000);
        QVERIFY(ranTasks().isEmpty());
        manager().resume();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(ranTasks(), QStringList({"paused"}));
    }

    // A worker ended whenever the queue ran dry, and the next task made a thread of its own: a search,
    // whose checks empty the queue between packages, made thousands of them.
    void workerWaitsForMoreWorkInsteadOfEndingAtEveryEmptyQueue()
    {
        QMutex threadsMutex;
        std::vector<std::thread::id> threads;
        for (int i = 0; i < 5; ++i) {
            TaskManager::addTask(SimpleTask([&] {
                QMutexLocker locker(&threadsMutex);
                threads.push_back(std::this_thread::get_id());
            }));
            // Draining between tasks leaves the queue empty each time the next task comes.
            QVERIFY(TaskPump::waitForIdle());
            QVERIFY(manager().isIdle());
        }
        QMutexLocker locker(&threadsMutex);
        QCOMPARE(threads.size(), size_t(5));
        // All five ran on the thread of the first, so one worker outlived every empty queue.
        QCOMPARE(std::count(threads.begin(), threads.end(), threads.front()), 5L);
    }

    // A batch stayed open for as long as work kept coming, up to a thousand tasks: the marker of a
    // saved package and the end of its check, and so the check of a change that came meanwhile,
    // waited behind reads of the catalogue made again and again.
    void actionAfterCommitDoesNotWaitBehindWorkOnceTheBatchIsOld()
    {
        struct Commit
        {
            std::mutex mutex;
            std::condition_variable done;
            bool committed = false;
            int seenByNextTask = -1; // -1: not run; 0: not committed; 1: committed
        };
        const auto commit = std::make_shared<Commit>();
        TaskManager::addTask(SimpleTask([commit] {
            // A write, so the batch has something to commit.
            QSqlQuery(manager().mainDb).exec(QStringLiteral("INSERT INTO scratch VALUES(1)"));
            // The action hands back whether the commit happened and wakes anyone waiting on it.
            TaskManager::afterCommit([commit](bool committed) {
                std::scoped_lock lock(commit->mutex);
                commit->committed = committed;
                commit->done.notify_all();
            });
            // The batch has been open that long now, and the next task waits already.
            manager().advanceBatchClockForTesting(TaskManager::writeBatchMaxAge);
            // Queued behind its parent, it waits up to 30 seconds for the commit. wait_for with a
            // predicate returns the predicate's value, so 1 means the commit came while this task
            // waited and 0 means it did not.
            TaskManager::addTask(SimpleTask([commit] {
                std::unique_lock lock(commit->mutex);
                commit->seenByNextTask =
                    commit->done.wait_for(lock, std::chrono::seconds(30), [&] { return commit->committed; });
            }));
        }));
        // 90 seconds leaves room for the 30-second wait inside the task.
        QVERIFY(TaskPump::waitForIdle(90000));
        std::scoped_lock lock(commit->mutex);
        QCOMPARE(commit->seenByNextTask, 1);
    }

    void restartDuringPendingStopIsKept_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("endsStopped");
        // Restart while a stop is pending: the stop still completes and signals, and then the kept
        // restart lets after run.
        QTest::newRow("restart while stopping") << QStringList({"restart"}) << false;
        QTest::newRow("stop after it cancels it") << QStringList({"restart", "stop"}) << true;
    }

    void restartDuringPendingStopIsKept()
    {
        QFETCH(QStringList, calls);
        QFETCH(bool, endsStopped);
        // started shows the blocking task is running, and gate holds it for up to 10 seconds, so
        // the stop below lands while a task is in progress.
        QSemaphore started;
        QSemaphore gate;
        TaskManager::addTask(SimpleTask([&] {
            started.release();
            gate.tryAcquire(1, 10000);
        }));
        QVERIFY(started.tryAcquire(1, 10000));

        std::atomic<int> stops{0};
        std::atomic<bool> sawRunWhileSignalled{false};
        std::atomic<bool> notStoppedAtSignal{false};
        // A direct connection runs the handler on the emitting thread, so it sees the manager's
        // state at the moment of the signal.
        const auto connection = connect(
            &manager(), &TaskManager::wasStopped, &manager(),
            [&] {
                ++stops;
                notStoppedAtSignal = !manager().isStopped();
                sawRunWhileSignalled = ranTasks().contains("after");
            },
            Qt::DirectConnection);
        // This stop stays pending while the blocking task runs; the calls that follow either
        // cancel it with a restart or repeat it.
        manager().stop();
        for (const QString& call : calls)
            call == "stop" ? manager().stop() : manager().restart();
        TaskManager::addTask(recorder("after"));
        gate.release();
        QVERIFY(TaskPump::waitUntil([&] { return stops == 1 && manager().isIdle(); }));
        disconnect(connection);
        // In both rows the manager was stopped when it signalled and after had not yet run: the
        // restart takes effect only after the stop has completed.
        QVERIFY(!notStoppedAtSignal);
        QVERIFY(!sawRunWhileSignalled);
        QCOMPARE(manager().isStopped(), endsStopped);
        QCOMPARE(ranTasks().contains("after"), !endsStopped);
        QCOMPARE(stops.load(), 1);
    }

    void concurrentStopRestartNeverRunsTasksWhileStopped()
    {
        std::atomic<int> added{0};
        std::atomic<int> executed{0};
        std::atomic<int> callbacks{0};
        std::atomic<int> violations{0};
        std::atomic<int> stops{0};
        // True only while the wasStopped handler runs, so any task that runs then counts as a
        // violation.
        std::atomic<bool> signalling{false};
        std::atomic<bool> done{false};
        const auto connection = connect(
            &manager(), &TaskManager::wasStopped, &manager(),
            [&] {
                ++stops;
                if (!manager().isStopped())
                    ++violations;
                signalling = true;
                // The yields widen the window in which a task running during the signal would be
                // caught.
                for (int i = 0; i < 100; ++i)
                    std::this_thread::yield();
                signalling = false;
            },
            Qt::DirectConnection);

        auto adder = [&](int seed) {
            std::minstd_rand random(seed);
            while (!done) {
                // Keep the backlog small, so the queue drains quickly at the end.
                if (added - executed > 1000) {
                    std::this_thread::yield();
                    continue;
                }
                // Each task checks that it is not running while stopped or during the signal, then
                // counts itself.
                SimpleTask task([&] {
                    if (manager().isStopped() || signalling)
                        ++violations;
                    ++executed;
                });
                // About one task in three gets a callback, so callbacks posted to this thread mix
                // with the stops.
                if (random() % 3 == 0)
                    task.callback = [&](std::shared_ptr<Task>) { ++callbacks; };
                // About one task in five goes to the front of the queue, as P did above.
                TaskManager::addTask(task, random() % 5 == 0);
                ++added;
                std::this_thread::yield();
            }
        };
        auto switcher = [&](int seed) {
            std::minstd_rand random(seed);
            while (!done) {
                if (random() % 2)
                    manager().stop();
                else
                    manager().restart();
                // A random pause of under 300 µs between switches varies where the stops and
                // restarts land.
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
            }
        };
        std::vector<std::thread> threads;
        threads.emplace_back(adder, 1);
        threads.emplace_back(adder, 2);
        threads.emplace_back(switcher, 3);
        threads.emplace_back(switcher, 4);
        // 1.5 seconds of stress while this thread pumps events, so callbacks posted to it can run.
        const QDeadlineTimer deadline(1500);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        done = true;
        for (std::thread& thread : threads)
            thread.join();

        // A final restart lets everything the switchers left queued run, after which every added
        // task must have executed exactly once.
        manager().restart();
        QVERIFY(TaskPump::waitUntil([] { return !manager().isStopped() && manager().isIdle(); }));
        disconnect(connection);
        QCOMPARE(violations.load(), 0);
        // Equal counts mean no task was lost or run twice across all the stops and restarts.
        QCOMPARE(executed.load(), added.load());
        QVERIFY(stops > 0);
        qInfo() << "tasks" << added.load() << "callbacks" << callbacks.load() << "stops" << stops.load();
    }

    void databaseThatCannotBeOpenedLeavesTasksQueued()
    {
        QVERIFY(stopAndWait());
        manager().mainDb.close();
        manager().rootPathsDb.close();
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        QTemporaryDir blocked;
        // A plain file takes the place where the data directory would go, so the main database
        // cannot be created under it.
        QFile blocker(blocked.filePath("Orvelle"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The data home now points into the temporary directory, so the next opening of the
        // database fails.
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocked.path()));

        QTest::ignoreMessage(QtCriticalMsg, "Could not run tasks!");
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^Database Error:  Could not open main database!"));
        manager().restart();
        TaskManager::addTask(recorder("waiting"));
        // The worker gives up and ends without running anything, and the task stays queued.
        QVERIFY(TaskPump::waitUntil([] { return !manager().isRunning(); }));
        QVERIFY(ranTasks().isEmpty());

        // With the old data home back, the next addTask starts a worker that opens the database
        // and runs the kept task before the new one.
        qputenv("XDG_DATA_HOME", dataHome);
        TaskManager::addTask(recorder("next"));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(ranTasks(), QStringList({"waiting", "next"}));
    }

    // A damaged file of monitored folders started the salvage of the main catalogue, which was sound.
    void onlyTheMainCatalogueDamageIsReportedOnce()
    {
        QSignalSpy damaged(&manager(), &TaskManager::catalogueDamaged);
        // Damage reported for the root paths connection must not count as damage to the main
        // catalogue.
        TaskManager::noteStatementError(QStringLiteral("file is not a database"), manager().rootPathsDb);
        // An error that is not damage, even on the main connection, is ignored too.
        TaskManager::noteStatementError(QStringLiteral("no such table: projects"), manager().mainDb);
        QCOMPARE(damaged.count(), 0);
        TaskManager::noteStatementError(QStringLiteral("database disk image is malformed"), manager().mainDb);
        // A second damage report emits nothing more until rearmDamageReport() is called.
        TaskManager::noteStatementError(QStringLiteral("database disk image is malformed"), manager().mainDb);
        QCOMPARE(damaged.count(), 1);
        // Re-armed, so later cases can still see a report.
        manager().rearmDamageReport();
    }

    // A repair of the damaged catalogue drops the work queued for it: each dropped task's failure
    // callback logged the same failure, 402 lines within a second.
    void droppedTasksAreLoggedOnceNotOncePerTask()
    {
        QVERIFY(stopAndWait());
        // The test framework's message handler is swapped for the program's file logger so the log
        // file can be read back; the scope guard puts the handler and the level back.
        const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
        Logging::Log::installHandler();
        const QtMsgType level = Logging::Log::level();
        Logging::Log::setLevel(QtWarningMsg);
        const auto restore = qScopeGuard([testHandler, level] {
            Logging::Log::setLevel(level);
            qInstallMessageHandler(testHandler);
        });
        // Only what is written after this offset is counted.
        const qint64 logStart = QFileInfo(Logging::Log::filepath()).size();
        constexpr int tasks = 100;
        int failures = 0;
        for (int i = 0; i < tasks; ++i) {
            Vorn::QueryTask task(QStringLiteral("SELECT * FROM scratch"), manager().mainDb, false);
            task.sqlErrorCallback = [&failures](std::shared_ptr<Task>, const Vorn::DbException& exception) {
                ++failures;
                // These lines are logged at critical level, above the warning level set above, yet
                // none of them may reach the file.
                qCritical() << "A check could not be made!";
                qCritical() << exception;
            };
            TaskManager::addTask(task);
        }
        const QString reason = QStringLiteral("The catalogue was replaced by what could be saved of it.");
        QCOMPARE(manager().discardQueued(reason), tasks);
        QVERIFY(TaskPump::waitUntil([&failures] { return failures == tasks; }));

        QFile log(Logging::Log::filepath());
        QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(logStart));
        const QString logText = QString::fromUtf8(log.readAll());
        // The reason is written once for the whole discard, not once for each of the 100 tasks.
        QCOMPARE(logText.count(reason), 1);
        QCOMPARE(logText.count(QStringLiteral("A check could not be made!")), 0);
    }

    // A write that came soon after the last look at the file for damage left the next look to a
    // later task: with the program then idle, pages overwritten under the open catalogue, behind
    // the connection's cache, went unnoticed until the next start.
    void damageUnderAnIdleCatalogueIsFoundOnceTheLookIsDue()
    {
        // The connection opens anew, which counts as a look; the next is due well after the
        // worker's wait for more work.
        QVERIFY(stopAndWait());
        manager().mainDb.close();
        manager().rootPathsDb.close();
        // 12 seconds between looks at the file for damage.
        manager().setDamageCheckInterval(std::chrono::milliseconds(12000));
        manager().restart();
        // 100 rows of text padded to 500 characters span many pages, so a page in the middle of
        // the table can be damaged.
        QVERIFY(TaskPump::execute(
            manager().mainDb,
            {"CREATE TABLE damaged_later(x TEXT)",
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
             "INSERT INTO damaged_later SELECT printf('%0500d', i) FROM n"}));
        // The rows are checkpointed into the database file itself before that file is copied.
        QVERIFY(TaskPump::checkpoint());
        const QString path = mainDatabasePath();
        const QString sound = path + QStringLiteral(".sound");
        QVERIFY(QFile::copy(path, sound));
        bool found = false;
        // Queued to this thread, so found is set while the wait below pumps events.
        const QMetaObject::Connection connection = connect(
            &manager(), &TaskManager::catalogueDamaged, this, [&found] { found = true; },
            Qt::QueuedConnection);
        // Whatever the outcome, this stops the manager, puts the sound copy back in place, sets
        // the interval back to 20 seconds and re-arms the damage report before restarting.
        const auto restore = qScopeGuard([connection, path, sound] {
            disconnect(connection);
            stopAndWait();
            manager().mainDb.close();
            manager().rootPathsDb.close();
            QFile::remove(path);
            QFile::rename(sound, path);
            manager().setDamageCheckInterval(std::chrono::milliseconds(20000));
            manager().rearmDamageReport();
            manager().restart();
        });

        // Pages are overwritten under the open connection, behind its cache.
        QVERIFY(OrvelleTest::CatalogueDamage::damage(path, QStringLiteral("damaged_later"),
                                                     OrvelleTest::CatalogueDamage::Kind::MIDDLE_PAGE));
        // A write that reads no damaged page, then nothing more to do.
        QVERIFY(TaskPump::execute(manager().mainDb, {"INSERT INTO scratch VALUES (1)"}));
        // Up to 60 seconds: the damage must be found by the look that falls due while the manager
        // is idle.
        QVERIFY(TaskPump::waitUntil([&found] { return found; }, 60000));
    }

    // Must stay last: the queue does not run again after shutdown.
    void shutdownEndsWaitForCallbacksAndJoinsWorker()
    {
        std::atomic<bool> worked{false};
        bool callbackRan = false;
        SimpleTask task([&] { worked = true; });
        task.callback = [&](std::shared_ptr<Task>) { callbackRan = true; };
        TaskManager::addTask(task);
        // The worker now waits for a callback that cannot run: this thread pumps no events.
        const QDeadlineTimer deadline(10000);
        // Polled with msleep rather than an event loop, because this thread must pump no events,
        // so the posted callback stays pending.
        while (!worked && !deadline.hasExpired())
            QThread::msleep(1);
        QVERIFY(worked);

        // shutdown must end the worker's wait for that callback and join the worker thread.
        manager().shutdown();
        QVERIFY(manager().isStopped());
        QVERIFY(!manager().isRunning());
        // A second shutdown is called as well, and the checks after it must still hold.
        manager().shutdown();
        // A task queued after shutdown must never run, and the manager stays idle.
        TaskManager::addTask(recorder("after shutdown"));
        QVERIFY(manager().isIdle());
        // The callback posted before the shutdown still runs once this thread pumps events.
        QVERIFY(TaskPump::waitUntil([&] { return callbackRan; }));
        QVERIFY(!ranTasks().contains("after shutdown"));
    }
};

ORVELLE_TEST_MAIN(TestTaskManager)
#include "tst_taskmanager.moc"
