// Built only with the thread sanitizer: proves that tests/tsan.supp leaves a race in our own code
// reported. Each case runs a child of this program that races on purpose, with the suppressions
// the README's command uses, and looks for the report on the variable it raced on.

#include <atomic>
#include <cstdio>
#include <thread>

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QThreadPool>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int childTimeoutMs = 120000;

// Written without a lock on purpose; the reports name them.
int raceInJob = 0;
int raceInQueuedSlot = 0;
int raceInVariantValue = 0;
int raceInChildObject = 0;
// Relaxed, so that waiting for the other side orders nothing.
std::atomic<int> step{0};

void waitForStep(int wanted)
{
    while (step.load(std::memory_order_relaxed) != wanted)
        std::this_thread::yield();
}

// A QtConcurrent::run job writes, the thread that started it reads.
int raceWithConcurrentJob()
{
    QFuture<void> job = QtConcurrent::run([] {
        raceInJob = 1;
        step.store(1, std::memory_order_relaxed);
    });
    waitForStep(1);
    const int seen = raceInJob;
    job.waitForFinished();
    return seen == 1 ? 0 : 2;
}

// A slot queued to the GUI thread writes, the pool thread that queued it writes after it.
int raceWithQueuedSlot()
{
    QObject receiver;
    QThreadPool::globalInstance()->start([&receiver] {
        QMetaObject::invokeMethod(
            &receiver,
            [] {
                raceInQueuedSlot = 1;
                step.store(1, std::memory_order_relaxed);
            },
            Qt::QueuedConnection);
        waitForStep(1);
        raceInQueuedSlot = 2;
        step.store(2, std::memory_order_relaxed);
    });
    while (step.load(std::memory_order_relaxed) != 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

// A value of ours held in a QVariant: its destructor, run from Qt's ~QVariant, writes; another
// thread writes after it.
struct RacingValue
{
    RacingValue() = default;
    RacingValue(const RacingValue&) = default;
    ~RacingValue()
    {
        if (!armed)
            return;
        raceInVariantValue = 1;
        step.store(1, std::memory_order_relaxed);
    }
    bool armed = false;
};

int raceWithVariantValue()
{
    RacingValue value;
    auto* held = new QVariant(QVariant::fromValue(value));
    static_cast<RacingValue*>(held->data())->armed = true;
    std::thread other([] {
        waitForStep(1);
        raceInVariantValue = 2;
    });
    delete held;
    other.join();
    return 0;
}

// A child of ours destroyed by its parent's ~QObject writes; another thread writes after it.
class RacingChild : public QObject
{
public:
    using QObject::QObject;
    ~RacingChild() override
    {
        raceInChildObject = 1;
        step.store(1, std::memory_order_relaxed);
    }
};

int raceWithChildObject()
{
    auto* parent = new QObject;
    new RacingChild(parent);
    std::thread other([] {
        waitForStep(1);
        raceInChildObject = 2;
    });
    delete parent;
    other.join();
    return 0;
}

int runChild(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QByteArray kind = argv[2];
    if (kind == "job")
        return raceWithConcurrentJob();
    if (kind == "slot")
        return raceWithQueuedSlot();
    if (kind == "variant")
        return raceWithVariantValue();
    if (kind == "child")
        return raceWithChildObject();
    return 3;
}

} // namespace

class TestRaceReports : public QObject
{
    Q_OBJECT

private slots:
    void raceInOurCodeIsReportedDespiteSuppressions_data();
    void raceInOurCodeIsReportedDespiteSuppressions();
};

void TestRaceReports::raceInOurCodeIsReportedDespiteSuppressions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("variable");
    QTest::newRow("QtConcurrent::run job and its caller") << "job"
                                                          << "raceInJob";
    QTest::newRow("queued slot and a pool thread") << "slot"
                                                   << "raceInQueuedSlot";
    QTest::newRow("value destroyed by a QVariant and a thread") << "variant"
                                                                << "raceInVariantValue";
    QTest::newRow("child destroyed by its parent and a thread") << "child"
                                                                << "raceInChildObject";
}

void TestRaceReports::raceInOurCodeIsReportedDespiteSuppressions()
{
    QFETCH(QString, kind);
    QFETCH(QString, variable);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TSAN_OPTIONS"),
                       QStringLiteral("suppressions=%1 halt_on_error=0 exitcode=66")
                           .arg(QStringLiteral(ORVELLE_TSAN_SUPPRESSIONS)));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--race-child"), kind});
    QVERIFY(child.waitForFinished(childTimeoutMs));
    const QString report = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(report.contains(QStringLiteral("Location is global '(anonymous namespace)::%1'").arg(variable)),
             qPrintable(report));
    // The sanitizer's exit code for a run with reports.
    QCOMPARE(child.exitCode(), 66);
}

int main(int argc, char* argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--race-child") == 0)
        return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    TestRaceReports test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_racereports.moc"
