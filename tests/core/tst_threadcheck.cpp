/*
 * Checks the thread rules that ThreadCheck enforces: GUI-thread asserts, ThreadAffinity,
 * CheckedMutex holding and pool-thread checks. Each row keeps or breaks one rule, either on the
 * test's thread or on a new thread that is joined, while a FailureLog collects what the failure
 * handler receives. A kept rule must leave the log empty, and a broken one must leave exactly one
 * message that names the rule and this file. A separate test restarts this program with
 * breakRuleVariable set, so main breaks a rule with no handler installed and the process must
 * crash.
 */
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QProcess>
#include <QStringList>
#include <QTest>

#include "core/checkedmutex.h"
#include "core/threadaffinity.h"
#include "core/threadcheck.h"
#include "core/workerpool.h"
#include "support/testenvironment.h"

using Vorn::CheckedMutex;
using Vorn::ThreadAffinity;
using Vorn::ThreadCheck;
using Vorn::WorkerPool;

namespace {

// Set in the environment of a copy of this program that breaks a rule with no handler set.
const char* const breakRuleVariable = "ORVELLE_TEST_BREAK_THREAD_RULE";

enum class Rule
{
    GUI_THREAD,
    AFFINITY,
    AFFINITY_BOUND_LATER,
    HELD,
    HELD_RECURSIVELY,
    POOL_THREAD,
};

// Where a rule is checked: on the test's own thread, or on a thread of its own.
enum class Place
{
    HERE,
    OTHER_THREAD,
};

// Joins before returning, so whatever the work did is finished and visible to the caller.
void onOtherThread(const std::function<void()>& work)
{
    std::thread(work).join();
}

// The failures reported while one lives, instead of qFatal.
class FailureLog
{
public:
    // setFailureHandler returns the handler it replaces. That handler is kept and put back by the
    // destructor, so the previous handling applies again once the log is gone.
    FailureLog()
        : m_previous(ThreadCheck::setFailureHandler([this](const QString& message) {
              // The handler may be called from whichever thread breaks a rule, hence the lock.
              std::scoped_lock lock(m_mutex);
              m_messages.append(message);
          }))
    {}
    ~FailureLog() { ThreadCheck::setFailureHandler(m_previous); }
    // Not copyable, because the installed handler captures this object's address.
    FailureLog(const FailureLog&) = delete;
    FailureLog& operator=(const FailureLog&) = delete;

    QStringList messages() const
    {
        std::scoped_lock lock(m_mutex);
        return m_messages;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_messages;
    ThreadCheck::FailureHandler m_previous;
};

} // namespace

Q_DECLARE_METATYPE(Rule)
Q_DECLARE_METATYPE(Place)

class TestThreadCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void wrongThreadTripsTheCheckAndTheRightOneDoesNot_data();
    void wrongThreadTripsTheCheckAndTheRightOneDoesNot();
    void heldRecordSurvivesAWaitAndNestedLocks();
    void brokenRuleWithoutHandlerEndsTheProgram();
};

// Runs before each row; with the checks compiled out no rule could trip, so every row is skipped.
void TestThreadCheck::init()
{
    if (!ThreadCheck::enabled)
        QSKIP("A release build compiles the thread checks out");
}

void TestThreadCheck::wrongThreadTripsTheCheckAndTheRightOneDoesNot_data()
{
    QTest::addColumn<Rule>("rule");
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("failure"); // empty: none expected

    QTest::newRow("GUI thread, on it") << Rule::GUI_THREAD << Place::HERE << QString();
    QTest::newRow("GUI thread, on a worker")
        << Rule::GUI_THREAD << Place::OTHER_THREAD << QStringLiteral("on the GUI thread");
    QTest::newRow("affinity, on the thread that made it") << Rule::AFFINITY << Place::HERE << QString();
    QTest::newRow("affinity, on another thread")
        << Rule::AFFINITY << Place::OTHER_THREAD << QStringLiteral("on the thread of affinity");
    QTest::newRow("affinity bound later, on the bound thread")
        << Rule::AFFINITY_BOUND_LATER << Place::OTHER_THREAD << QString();
    QTest::newRow("affinity bound later, on the thread that made it")
        << Rule::AFFINITY_BOUND_LATER << Place::HERE << QStringLiteral("on the thread of affinity");
    QTest::newRow("mutex held, by this thread") << Rule::HELD << Place::HERE << QString();
    QTest::newRow("mutex held, by another thread")
        << Rule::HELD << Place::OTHER_THREAD << QStringLiteral("mutex held by this thread");
    QTest::newRow("recursive mutex, still held after an inner unlock")
        << Rule::HELD_RECURSIVELY << Place::HERE << QString();
    QTest::newRow("recursive mutex, held by another thread")
        << Rule::HELD_RECURSIVELY << Place::OTHER_THREAD << QStringLiteral("mutex held by this thread");
    QTest::newRow("pool thread, on one") << Rule::POOL_THREAD << Place::HERE << QString();
    QTest::newRow("pool thread, on another thread")
        << Rule::POOL_THREAD << Place::OTHER_THREAD << QStringLiteral("on a pool thread");
}

void TestThreadCheck::wrongThreadTripsTheCheckAndTheRightOneDoesNot()
{
    QFETCH(Rule, rule);
    QFETCH(Place, place);
    QFETCH(QString, failure);

    FailureLog log;
    // Runs a check on this thread, or on a new thread that is joined before the messages are read.
    const auto checkHereOrThere = [place](const std::function<void()>& check) {
        if (place == Place::HERE)
            check();
        else
            onOtherThread(check);
    };
    switch (rule) {
    case Rule::GUI_THREAD:
        checkHereOrThere([] { ORVELLE_ASSERT_GUI_THREAD(); });
        break;
    case Rule::AFFINITY: {
        const ThreadAffinity affinity;
        checkHereOrThere([&affinity] { ORVELLE_ASSERT_THREAD(affinity); });
        break;
    }
    case Rule::AFFINITY_BOUND_LATER: {
        // Bound by the other thread; checked there (OTHER_THREAD) or here after it was bound.
        ThreadAffinity affinity(ThreadAffinity::Bind::LATER);
        onOtherThread([&affinity, place] {
            affinity.bindToCurrentThread();
            if (place == Place::OTHER_THREAD)
                ORVELLE_ASSERT_THREAD(affinity);
        });
        // Reached after the join, so the affinity is already bound to the other, finished thread,
        // and a check here must fail.
        if (place == Place::HERE)
            ORVELLE_ASSERT_THREAD(affinity);
        break;
    }
    case Rule::HELD: {
        CheckedMutex<std::mutex> mutex;
        // This thread holds the lock throughout, so a check on another thread sees the mutex held
        // by someone else.
        const std::scoped_lock lock(mutex);
        checkHereOrThere([&mutex] { ORVELLE_ASSERT_HELD(mutex); });
        break;
    }
    case Rule::HELD_RECURSIVELY: {
        CheckedMutex<std::recursive_mutex> mutex;
        const std::scoped_lock outer(mutex);
        {
            // Locks the recursive mutex a second time and unlocks it once. The outer lock still
            // holds it, so the held record must count depth instead of clearing on the first
            // unlock.
            const std::scoped_lock inner(mutex);
        }
        checkHereOrThere([&mutex] { ORVELLE_ASSERT_HELD(mutex); });
        break;
    }
    case Rule::POOL_THREAD: {
        WorkerPool pool(1);
        // With one pool thread, the HERE case runs the check as a pool job, and the other case
        // calls it from a thread outside the pool.
        const auto check = [&pool] { ORVELLE_CHECK_THREAD(pool.isPoolThread(), "on a pool thread"); };
        if (place == Place::HERE)
            pool.start(check);
        else
            onOtherThread(check);
        // The pooled check must finish before the log is read.
        pool.waitForDone();
        break;
    }
    }

    const QStringList messages = log.messages();
    if (failure.isEmpty()) {
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        return;
    }
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.constFirst().contains(failure), qPrintable(messages.constFirst()));
    // It names where the rule was broken.
    QVERIFY2(messages.constFirst().contains(QLatin1String("tst_threadcheck.cpp")),
             qPrintable(messages.constFirst()));
}

// A wait on a condition variable gives the mutex up and takes it back; meanwhile another thread
// holds it. The record must follow both, or a check after the wait would fail on the right thread
// (or pass on the wrong one).
void TestThreadCheck::heldRecordSurvivesAWaitAndNestedLocks()
{
    FailureLog log;
    CheckedMutex<std::mutex> mutex;
    // condition_variable_any is needed because the wait works on the CheckedMutex, not on a plain
    // std::mutex.
    std::condition_variable_any changed;
    bool otherHeldIt = false;
    bool otherSawItHeld = false;

    std::thread other;
    {
        std::unique_lock lock(mutex);
        // The other thread blocks on the mutex until the wait below releases it.
        other = std::thread([&] {
            const std::scoped_lock otherLock(mutex);
            otherSawItHeld = mutex.isHeldByCurrentThread();
            otherHeldIt = true;
            changed.notify_all();
        });
        // The wait releases the mutex so the other thread can lock it, then takes it back. The
        // 30-second bound keeps a broken handoff from hanging the run.
        QVERIFY(changed.wait_for(lock, std::chrono::seconds(30), [&] { return otherHeldIt; }));
        // Back from the wait, the record must name this thread again.
        QVERIFY(mutex.isHeldByCurrentThread());
    }
    other.join();
    QVERIFY(otherSawItHeld);
    // The unique_lock's scope has ended, so the mutex is released and the record must show that.
    QVERIFY(!mutex.isHeldByCurrentThread());
    QVERIFY(log.messages().isEmpty());
}

// Runs this same executable again with breakRuleVariable set, so that main breaks a rule in the
// child with no handler installed.
void TestThreadCheck::brokenRuleWithoutHandlerEndsTheProgram()
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(breakRuleVariable), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(process.waitForFinished(120000));
    // A crash exit rather than a normal one shows that the unhandled failure ended the program.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QVERIFY2(process.readAllStandardError().contains("Thread rule broken: on the GUI thread expected"),
             "the failure names the rule");
}

// Uses its own main instead of the test macro, so the child process can break its rule before any
// test runs.
int main(int argc, char* argv[])
{
    OrvelleTest::TestEnvironment environment;
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(breakRuleVariable)) {
        // No FailureLog exists here, so the default handling applies. If this returned 0, the
        // parent would see a normal exit and its check would fail.
        onOtherThread([] { ORVELLE_ASSERT_GUI_THREAD(); });
        return 0;
    }
    TestThreadCheck test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_threadcheck.moc"
