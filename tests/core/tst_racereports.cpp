// Built only with the thread sanitizer: proves that the hooks of tests/sanitizer/ and tests/tsan.supp
// leave a race in our own code reported, and report nothing (nor stall) where there is no race. Each
// case runs a child of this program, with the suppressions the README's command uses, and looks for
// the report on what it raced on, or for none. The racing variables are volatile, so that an
// optimising build keeps every access.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include "support/testenvironment.h"

namespace {

constexpr int childTimeoutMs = 120000;
// An emit that hands a block to another thread takes milliseconds; a hook that waits for the block
// takes a minute.
constexpr qint64 stallMs = 10000;

// Written without a lock on purpose; the reports name them.
volatile int raceInJob = 0;
volatile int raceInQueuedSlot = 0;
volatile int raceInVariantValue = 0;
volatile int raceInChildObject = 0;
volatile int raceAcrossSignalAndEvent = 0;
volatile int raceAcrossSignalAndDestruction = 0;
volatile int raceAcrossSignalAndChild = 0;
volatile int raceAcrossSignalToOtherReceiver = 0;
volatile int raceAfterProcess = 0;
volatile int raceAcrossSettingsFiles = 0;
volatile int raceAfterUnwaitedStdThread = 0;
volatile int raceAfterUnwaitedQThread = 0;
volatile int raceBeforeUnfinishedFuture = 0;
volatile int raceBeforeFutureCopyLetGo = 0;
volatile int raceBeforeFinishedFuture = 0;
volatile int raceAfterQueuedStringKept = 0;
volatile int raceAfterQueuedStringLetGo = 0;
// Where a read after a free puts what it read, so that the read stays.
volatile int readSink = 0;
// Relaxed, so that waiting for the other side orders nothing.
std::atomic<int> step{0};

// A signal of ours, as moc makes it.
class SignalSource : public QObject
{
    Q_OBJECT

signals:
    void happened();
};

// A signal of ours with a string, as moc makes it.
class TextSource : public QObject
{
    Q_OBJECT

signals:
    void told(const QString& text);
};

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

// A slot queued to the GUI thread writes, the pool thread that queued it writes after it. The slot
// runs once the pool thread has left invokeMethod, so that the pool thread does not destroy the
// call after it ran.
int raceWithQueuedSlot()
{
    QObject receiver;
    QThreadPool::globalInstance()->start([&receiver] {
        QMetaObject::invokeMethod(
            &receiver,
            [] {
                waitForStep(1);
                raceInQueuedSlot = 1;
                step.store(2, std::memory_order_relaxed);
            },
            Qt::QueuedConnection);
        step.store(1, std::memory_order_relaxed);
        waitForStep(2);
        raceInQueuedSlot = 2;
        step.store(3, std::memory_order_relaxed);
    });
    while (step.load(std::memory_order_relaxed) != 3)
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

// What the GUI thread does between a writer's signal and its own read: none of it is ordered
// after the writer's signal.
void handleUnrelatedPostedEvent()
{
    QObject unrelated;
    QCoreApplication::postEvent(&unrelated, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&unrelated);
}

void destroyUnrelatedObject()
{
    delete new SignalSource;
}

void createChildObject()
{
    QObject parent;
    const QObject child(&parent);
}

// A thread writes, then emits a signal nobody is connected to; the GUI thread then does `between`
// and reads.
int raceAcrossUnconnectedSignal(volatile int& racing, void (*between)())
{
    SignalSource source;
    std::thread writer([&racing, &source] {
        racing = 1;
        emit source.happened();
        step.store(1, std::memory_order_relaxed);
    });
    waitForStep(1);
    between();
    const int seen = racing;
    writer.join();
    return seen == 1 ? 0 : 2;
}

// A thread writes, then emits a signal queued to a receiver on the GUI thread, which handles an
// unrelated event and reads before it takes the queued call: the pool thread of a search walk
// against the GUI thread.
int raceAcrossQueuedSignal()
{
    SignalSource source;
    QObject receiver;
    QObject::connect(
        &source, &SignalSource::happened, &receiver, [] {}, Qt::QueuedConnection);
    std::thread writer([&source] {
        raceAcrossSignalToOtherReceiver = 1;
        emit source.happened();
        step.store(1, std::memory_order_relaxed);
    });
    waitForStep(1);
    handleUnrelatedPostedEvent();
    const int seen = raceAcrossSignalToOtherReceiver;
    writer.join();
    QCoreApplication::sendPostedEvents(&receiver);
    return seen == 1 ? 0 : 2;
}

// A worker emits a string of its own to a slot on the GUI thread, which reads it; Qt hands the slot
// a copy and drops it once the call is done. The worker holds its string until Qt's copy is gone
// (a relaxed look at the count, which orders nothing), then lets it go: the last reference frees
// the string after the slot read it, in the order Qt's count keeps.
int letQueuedStringGoAfterSlot()
{
    TextSource source;
    QObject receiver;
    QObject::connect(
        &source, &TextSource::told, &receiver,
        [](const QString& text) { readSink = text.at(text.size() - 1).unicode(); }, Qt::QueuedConnection);
    std::thread emitter([&source] {
        QString text = QStringLiteral("told by %1").arg(7);
        emit source.told(text);
        while (!text.isDetached())
            std::this_thread::yield();
        step.store(1, std::memory_order_relaxed);
    });
    while (step.load(std::memory_order_relaxed) != 1)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    emitter.join();
    return 0;
}

// As above, but the slot writes after reading, and the worker reads that write with nothing
// between that Qt orders: either still holding its string once Qt's copy is gone, or having let
// it go before the slot ran (Qt's drop, the last, then orders nothing back to the worker).
int raceAcrossQueuedString(bool letGoFirst)
{
    volatile int& race = letGoFirst ? raceAfterQueuedStringLetGo : raceAfterQueuedStringKept;
    TextSource source;
    QObject receiver;
    QObject::connect(
        &source, &TextSource::told, &receiver,
        [&race](const QString& text) {
            waitForStep(1);
            readSink = text.at(0).unicode();
            race = 1;
            step.store(2, std::memory_order_relaxed);
        },
        Qt::QueuedConnection);
    std::thread emitter([&source, &race, letGoFirst] {
        QString text = QStringLiteral("told by %1").arg(7);
        emit source.told(text);
        if (letGoFirst)
            text = QString();
        step.store(1, std::memory_order_relaxed);
        waitForStep(2);
        while (!letGoFirst && !text.isDetached())
            std::this_thread::yield();
        readSink = race;
    });
    while (step.load(std::memory_order_relaxed) != 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    emitter.join();
    return 0;
}

// A value too large for the variant's own space lives in a block that ~QVariant frees.
struct HeapValue
{
    int numbers[16] = {};
};

int readAfterVariantFreedValue()
{
    auto* held = new QVariant(QVariant::fromValue(HeapValue{}));
    const auto* inside = static_cast<const HeapValue*>(held->constData());
    std::thread reader([inside] {
        waitForStep(1);
        readSink = inside->numbers[3];
    });
    delete held;
    step.store(1, std::memory_order_relaxed);
    reader.join();
    return 0;
}

Q_NEVER_INLINE void writeBytesInPlace(char* bytes)
{
    bytes[10] = 'b';
}

// One thread writes the bytes of a QByteArray in place while another compares it.
int raceWithByteComparison()
{
    QByteArray bytes(64, 'a');
    const QByteArray unchanged(64, 'a');
    char* const writable = bytes.data();
    std::thread writer([writable] {
        writeBytesInPlace(writable);
        step.store(1, std::memory_order_relaxed);
    });
    waitForStep(1);
    const bool equal = bytes == unchanged;
    writer.join();
    return equal ? 2 : 0;
}

// A thread writes, then stores a value in one settings file; the GUI thread reads a value of
// another file and reads. Each keeps its QSettings to the end, so that no QSettings is made or
// destroyed between the accesses.
int raceAcrossOtherSettingsFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QSettings read(folder + QStringLiteral("/read.conf"), QSettings::NativeFormat);
    std::thread writer([&folder] {
        QSettings written(folder + QStringLiteral("/written.conf"), QSettings::NativeFormat);
        raceAcrossSettingsFiles = 1;
        written.setValue(QStringLiteral("key"), 1);
        step.store(1, std::memory_order_relaxed);
        waitForStep(2);
    });
    waitForStep(1);
    static_cast<void>(read.value(QStringLiteral("key")));
    const int seen = raceAcrossSettingsFiles;
    step.store(2, std::memory_order_relaxed);
    writer.join();
    return seen == 1 ? 0 : 2;
}

// A thread that has started a process writes, the GUI thread reads.
int raceAfterStartingProcess()
{
    std::thread writer([] {
        QProcess process;
        process.start(QStringLiteral("true"), {});
        process.waitForFinished();
        raceAfterProcess = 1;
        step.store(1, std::memory_order_relaxed);
    });
    waitForStep(1);
    const int seen = raceAfterProcess;
    writer.join();
    return seen == 1 ? 0 : 2;
}

// A block of ours that starts with what orders its users: a count, a std::mutex or a QMutex.
template <typename First> struct SharedBlock
{
    First first{};
    volatile int payload = 0;
};

void releaseFirst(std::atomic<int>& count)
{
    count.fetch_sub(1, std::memory_order_release);
}

void releaseFirst(std::mutex& mutex)
{
    const std::scoped_lock lock(mutex);
}

void releaseFirst(QMutex& mutex)
{
    const QMutexLocker lock(&mutex);
}

void awaitReleased(const std::atomic<int>& count)
{
    while (count.load(std::memory_order_relaxed) != 0)
        std::this_thread::yield();
}

template <typename Mutex> void awaitReleased(const Mutex&)
{}

template <typename First> Q_NEVER_INLINE void readSharedPayload(SharedBlock<First>* block)
{
    readSink = block->payload;
    releaseFirst(block->first);
}

template <typename First> Q_NEVER_INLINE void freeSharedBlock(SharedBlock<First>* block)
{
    awaitReleased(block->first);
    delete block;
}

// A thread reads our block and releases on its first member; the GUI thread, never ordered after
// that release (a relaxed load, no lock), frees the block.
template <typename First> int raceWithFreeOfOurBlock()
{
    auto* block = new SharedBlock<First>;
    if constexpr (std::is_same_v<First, std::atomic<int>>)
        block->first.store(1, std::memory_order_relaxed);
    std::thread reader([block] {
        readSharedPayload(block);
        step.store(1, std::memory_order_relaxed);
    });
    waitForStep(1);
    freeSharedBlock(block);
    reader.join();
    return 0;
}

// Until the thread is gone, its end included.
void waitForThreadEnd(pid_t thread)
{
    while (::syscall(SYS_tgkill, ::getpid(), thread, 0) == 0 || errno != ESRCH)
        std::this_thread::yield();
}

std::atomic<pid_t> unwaitedThread{0};

void startUnwaitedStdThread()
{
    std::thread([] {
        raceAfterUnwaitedStdThread = 1;
        unwaitedThread.store(::gettid(), std::memory_order_relaxed);
    }).detach();
}

// Neither waited for nor destroyed.
void startUnwaitedQThread()
{
    QThread::create([] {
        raceAfterUnwaitedQThread = 1;
        unwaitedThread.store(::gettid(), std::memory_order_relaxed);
    })->start();
}

// A thread of ours writes and ends unwaited; the GUI thread writes once the application is gone.
int raceAfterApplicationEnd(int argc, char* argv[], void (*startWriter)(), volatile int& racing)
{
    {
        const QApplication application(argc, argv);
        startWriter();
        pid_t thread = 0;
        while ((thread = unwaitedThread.load(std::memory_order_relaxed)) == 0)
            std::this_thread::yield();
        waitForThreadEnd(thread);
    }
    racing = 2;
    return 0;
}

// A job writes and reports a result, then goes on; the thread that started it reads after asking
// whether it finished (it has not).
int raceWithUnfinishedFuture()
{
    QFuture<int> job = QtConcurrent::run([](QPromise<int>& promise) {
        raceBeforeUnfinishedFuture = 1;
        promise.addResult(1);
        step.store(1, std::memory_order_relaxed);
        waitForStep(2);
    });
    waitForStep(1);
    const bool finished = job.isFinished();
    const int seen = raceBeforeUnfinishedFuture;
    step.store(2, std::memory_order_relaxed);
    job.waitForFinished();
    return !finished && seen == 1 ? 0 : 2;
}

// A thread writes, finishes its promise and keeps it; the thread that holds the future reads after
// `between`, which must not order it after the finish.
int raceAfterFinishedPromise(volatile int& racing, bool (*between)(const QFuture<int>&))
{
    QPromise<int> promise;
    QFuture<int> future = promise.future();
    promise.start();
    std::thread job([&promise, &racing] {
        racing = 1;
        promise.finish();
        step.store(1, std::memory_order_relaxed);
        waitForStep(2);
    });
    waitForStep(1);
    const bool shown = between(future);
    const int seen = racing;
    step.store(2, std::memory_order_relaxed);
    job.join();
    return shown && seen == 1 ? 0 : 2;
}

// A copy of the future made and let go: Qt's counts order the drops of copies, not the job's finish.
bool letCopyGo(const QFuture<int>& future)
{
    const QFuture<int> copy = future;
    return copy.isValid();
}

// Qt reads the finished flag without its lock.
bool askWhetherFinished(const QFuture<int>& future)
{
    return future.isFinished();
}

// A block made inside an emit of ours, freed by a thread that the slot waits for.
struct HandedBlock
{
    int numbers[16] = {};
};

int emitHandingBlockToThread()
{
    SignalSource source;
    QObject::connect(&source, &SignalSource::happened, [] {
        auto* block = new HandedBlock;
        std::thread freer([block] { delete block; });
        freer.join();
    });
    QElapsedTimer emitting;
    emitting.start();
    emit source.happened();
    const qint64 tookMs = emitting.elapsed();
    if (tookMs < stallMs)
        return 0;
    std::fprintf(stderr, "The emit took %lld ms\n", static_cast<long long>(tookMs));
    return 4;
}

// A thread queues a call to an object of a QThread started after it, whose event loop made its
// wake-up descriptor after the poster started; the poster learns of the object from the GUI thread.
// The QThread ends itself and deletes the object, and is left to the process's end: QThread::wait
// orders nothing the sanitizer can see, so that nothing the thread did is left to the GUI thread.
int postToLaterThread()
{
    std::atomic<QObject*> published{nullptr};
    std::thread poster([&published] {
        QObject* receiver = nullptr;
        while (!(receiver = published.load(std::memory_order_acquire)))
            std::this_thread::yield();
        QMetaObject::invokeMethod(
            receiver, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    });
    auto* thread = new QThread;
    auto* receiver = new QObject;
    receiver->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, receiver, &QObject::deleteLater);
    // Runs on the new thread once its event loop can be woken.
    QObject::connect(thread, &QThread::started, [] { step.store(1, std::memory_order_relaxed); });
    thread->start();
    waitForStep(1);
    published.store(receiver, std::memory_order_release);
    poster.join();
    thread->wait();
    return 0;
}

// The GUI thread makes a blocking queued call to an object of a QThread whose event loop runs, and
// waits for it to return. The QThread ends itself (a quit from here would write to its wake-up
// descriptor, which it closes as it ends, with only Qt's lock between the two) and is left to the
// process's end, as above.
int blockingCallToRunningThread()
{
    auto* thread = new QThread;
    auto* receiver = new QObject;
    receiver->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, receiver, &QObject::deleteLater);
    QObject::connect(thread, &QThread::started, [] { step.store(1, std::memory_order_relaxed); });
    thread->start();
    waitForStep(1);
    QElapsedTimer calling;
    calling.start();
    QMetaObject::invokeMethod(
        receiver, [] {}, Qt::BlockingQueuedConnection);
    const qint64 tookMs = calling.elapsed();
    QMetaObject::invokeMethod(
        receiver, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    thread->wait();
    if (tookMs < stallMs)
        return 0;
    std::fprintf(stderr, "The blocking call took %lld ms\n", static_cast<long long>(tookMs));
    return 4;
}

int runChild(int argc, char* argv[])
{
    const QByteArray kind = argv[2];
    if (kind == "unwaited-std-thread")
        return raceAfterApplicationEnd(argc, argv, &startUnwaitedStdThread, raceAfterUnwaitedStdThread);
    if (kind == "unwaited-qthread")
        return raceAfterApplicationEnd(argc, argv, &startUnwaitedQThread, raceAfterUnwaitedQThread);
    QApplication application(argc, argv);
    if (kind == "job")
        return raceWithConcurrentJob();
    if (kind == "slot")
        return raceWithQueuedSlot();
    if (kind == "variant")
        return raceWithVariantValue();
    if (kind == "child")
        return raceWithChildObject();
    if (kind == "signal-event")
        return raceAcrossUnconnectedSignal(raceAcrossSignalAndEvent, &handleUnrelatedPostedEvent);
    if (kind == "signal-destruction")
        return raceAcrossUnconnectedSignal(raceAcrossSignalAndDestruction, &destroyUnrelatedObject);
    if (kind == "signal-child")
        return raceAcrossUnconnectedSignal(raceAcrossSignalAndChild, &createChildObject);
    if (kind == "signal-other-receiver")
        return raceAcrossQueuedSignal();
    if (kind == "variant-freed")
        return readAfterVariantFreedValue();
    if (kind == "queued-string-kept")
        return raceAcrossQueuedString(false);
    if (kind == "queued-string-let-go-first")
        return raceAcrossQueuedString(true);
    if (kind == "queued-string-let-go")
        return letQueuedStringGoAfterSlot();
    if (kind == "bytes-compared")
        return raceWithByteComparison();
    if (kind == "settings-other-file")
        return raceAcrossOtherSettingsFile();
    if (kind == "after-process")
        return raceAfterStartingProcess();
    if (kind == "free-atomic")
        return raceWithFreeOfOurBlock<std::atomic<int>>();
    if (kind == "free-std-mutex")
        return raceWithFreeOfOurBlock<std::mutex>();
    if (kind == "free-qmutex")
        return raceWithFreeOfOurBlock<QMutex>();
    if (kind == "future-unfinished")
        return raceWithUnfinishedFuture();
    if (kind == "future-copy-let-go")
        return raceAfterFinishedPromise(raceBeforeFutureCopyLetGo, &letCopyGo);
    if (kind == "future-finished")
        return raceAfterFinishedPromise(raceBeforeFinishedFuture, &askWhetherFinished);
    if (kind == "blocking-call")
        return blockingCallToRunningThread();
    if (kind == "emit-hands-block")
        return emitHandingBlockToThread();
    if (kind == "post-to-later-thread")
        return postToLaterThread();
    return 3;
}

QString globalLocation(const char* variable)
{
    return QStringLiteral("Location is global '(anonymous namespace)::%1'").arg(QLatin1String(variable));
}

} // namespace

class TestRaceReports : public QObject
{
    Q_OBJECT

private slots:
    void raceInOurCodeIsReportedDespiteSuppressions_data();
    void raceInOurCodeIsReportedDespiteSuppressions();
    void codeWithoutRaceIsNeitherReportedNorStalled_data();
    void codeWithoutRaceIsNeitherReportedNorStalled();

private:
    // Runs the child of `kind` to its end.
    static void runRacingChild(const QString& kind, QProcess& child, bool glib = true);
};

void TestRaceReports::raceInOurCodeIsReportedDespiteSuppressions_data()
{
    QTest::addColumn<QString>("kind");
    // Every line must be in the report.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("QtConcurrent::run job and its caller")
        << "job" << QStringList{globalLocation("raceInJob")};
    QTest::newRow("queued slot and a pool thread")
        << "slot" << QStringList{globalLocation("raceInQueuedSlot")};
    QTest::newRow("value destroyed by a QVariant and a thread")
        << "variant" << QStringList{globalLocation("raceInVariantValue")};
    QTest::newRow("child destroyed by its parent and a thread")
        << "child" << QStringList{globalLocation("raceInChildObject")};
    QTest::newRow("signal emitted, then an unrelated event handled")
        << "signal-event" << QStringList{globalLocation("raceAcrossSignalAndEvent")};
    QTest::newRow("signal emitted, then an unrelated object destroyed")
        << "signal-destruction" << QStringList{globalLocation("raceAcrossSignalAndDestruction")};
    QTest::newRow("signal emitted, then a child object created")
        << "signal-child" << QStringList{globalLocation("raceAcrossSignalAndChild")};
    QTest::newRow("signal queued to another receiver, then an unrelated event handled")
        << "signal-other-receiver" << QStringList{globalLocation("raceAcrossSignalToOtherReceiver")};
    QTest::newRow("queued signal's string held by its emitter, which reads the slot's write")
        << "queued-string-kept" << QStringList{globalLocation("raceAfterQueuedStringKept")};
    QTest::newRow("queued signal's string let go by its emitter first, which reads the slot's write")
        << "queued-string-let-go-first" << QStringList{globalLocation("raceAfterQueuedStringLetGo")};
    QTest::newRow("value freed by a QVariant, then read")
        << "variant-freed"
        << QStringList{QStringLiteral("heap-use-after-free"), QStringLiteral("QVariant::~QVariant")};
    QTest::newRow("QByteArray compared while written")
        << "bytes-compared"
        << QStringList{QStringLiteral("compareMemory"), QStringLiteral("writeBytesInPlace")};
    QTest::newRow("value stored in one settings file, then one read from another")
        << "settings-other-file" << QStringList{globalLocation("raceAcrossSettingsFiles")};
    QTest::newRow("thread that started a process, then another thread")
        << "after-process" << QStringList{globalLocation("raceAfterProcess")};
    const QStringList freeOfOurBlock{QStringLiteral("readSharedPayload"), QStringLiteral("freeSharedBlock")};
    QTest::newRow("block of ours starting with an atomic, freed unordered after its reader")
        << "free-atomic" << freeOfOurBlock;
    QTest::newRow("block of ours starting with a std::mutex, freed unordered after its reader")
        << "free-std-mutex" << freeOfOurBlock;
    QTest::newRow("block of ours starting with a QMutex, freed unordered after its reader")
        << "free-qmutex" << freeOfOurBlock;
    QTest::newRow("detached std::thread, then a write after the application's end")
        << "unwaited-std-thread" << QStringList{globalLocation("raceAfterUnwaitedStdThread")};
    QTest::newRow("QThread never waited for, then a write after the application's end")
        << "unwaited-qthread" << QStringList{globalLocation("raceAfterUnwaitedQThread")};
    QTest::newRow("job's result reported, then read after isFinished() said no")
        << "future-unfinished" << QStringList{globalLocation("raceBeforeUnfinishedFuture")};
    QTest::newRow("promise finished and kept, then read after a copy of its future was let go")
        << "future-copy-let-go" << QStringList{globalLocation("raceBeforeFutureCopyLetGo")};
    QTest::newRow("promise finished and kept, then read after isFinished() said yes")
        << "future-finished" << QStringList{globalLocation("raceBeforeFinishedFuture")};
}

void TestRaceReports::raceInOurCodeIsReportedDespiteSuppressions()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);

    QProcess child;
    runRacingChild(kind, child);
    if (QTest::currentTestFailed())
        return;
    const QString report = QString::fromLocal8Bit(child.readAllStandardError());
    for (const QString& line : expected)
        QVERIFY2(report.contains(line), qPrintable(QStringLiteral("%1 missing in:\n%2").arg(line, report)));
    // The sanitizer's exit code for a run with reports.
    QCOMPARE(child.exitCode(), 66);
}

void TestRaceReports::codeWithoutRaceIsNeitherReportedNorStalled_data()
{
    QTest::addColumn<QString>("kind");
    // Qt's event dispatcher: glib's, or Qt's own (QT_NO_GLIB), which wakes a loop through no call
    // the hooks see.
    QTest::addColumn<bool>("glib");

    QTest::newRow("block made in an emit, freed by a thread the slot waits for")
        << "emit-hands-block" << true;
    QTest::newRow("call queued by a thread to a QThread started after it") << "post-to-later-thread" << true;
    QTest::newRow("queued signal's string read by the slot, let go by its emitter after Qt's copy")
        << "queued-string-let-go" << true;
    QTest::newRow("blocking queued call to a running thread") << "blocking-call" << true;
    QTest::newRow("blocking queued call to a running thread, without glib") << "blocking-call" << false;
}

void TestRaceReports::codeWithoutRaceIsNeitherReportedNorStalled()
{
    QFETCH(QString, kind);
    QFETCH(bool, glib);

    QProcess child;
    runRacingChild(kind, child, glib);
    if (QTest::currentTestFailed())
        return;
    const QString output = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(!output.contains(QStringLiteral("WARNING: ThreadSanitizer")), qPrintable(output));
    QVERIFY2(child.exitCode() == 0, qPrintable(output));
}

void TestRaceReports::runRacingChild(const QString& kind, QProcess& child, bool glib)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (glib)
        environment.remove(QStringLiteral("QT_NO_GLIB"));
    else
        environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TSAN_OPTIONS"),
                       QStringLiteral("suppressions=%1 halt_on_error=0 exitcode=66 die_after_fork=0")
                           .arg(QStringLiteral(ORVELLE_TSAN_SUPPRESSIONS)));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--race-child"), kind});
    QVERIFY(child.waitForFinished(childTimeoutMs));
}

int main(int argc, char* argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--race-child") == 0)
        return runChild(argc, argv);
    OrvelleTest::TestEnvironment environment;
    QCoreApplication application(argc, argv);
    TestRaceReports test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_racereports.moc"
