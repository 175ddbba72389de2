/*
 * Tests FakeEventService and its FakeEventStream, which stand in for a file event source: how
 * posted events are gathered into batches by latency and the no-defer option, how changes to one
 * path merge within a batch, and when a released stream's context is released. Events enter
 * through post, delivered on the delivery thread, or inject, which delivers on the caller's thread
 * before it returns. CallbackGate holds a callback open, while waitUntilIdle and
 * waitForAllReleased let a test wait for delivery and release to finish. Each test creates its
 * stream from a fresh service and releases it at the end.
 */
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include "support/fakeeventservice.h"
#include "platform/fileeventflags.h"
#include "support/callbackgate.h"
#include "support/testenvironment.h"

using namespace Vorn;

// Needed so FileEventBatch can serve as a QTest data column.
Q_DECLARE_METATYPE(Vorn::FileEventBatch)

namespace {

// Collects the batches a stream delivers; any thread.
class BatchLog
{
public:
    // The callback keeps a raw pointer to this log, so the log must outlive every delivery to it.
    FileEventStream::Callback callback()
    {
        return [this](const FileEventBatch& batch) {
            std::scoped_lock lock(m_mutex);
            m_batches.append(batch);
        };
    }

    // Returns a copy taken under the lock, so the caller can go through it while deliveries go on.
    QVector<FileEventBatch> batches() const
    {
        std::scoped_lock lock(m_mutex);
        return m_batches;
    }

    int count() const { return batches().size(); }

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex m_mutex;
    QVector<FileEventBatch> m_batches;
};

// A context that counts like the monitor's.
struct Counts
{
    std::atomic<int> retained{0};
    std::atomic<int> released{0};

    FileEventStream::Context context()
    {
        // The first function counts retains and the second counts releases; the tests expect one
        // of each over a stream's life.
        return FileEventStream::Context{[this] { ++retained; }, [this] { ++released; }};
    }
};

FileEvent fileEvent(const QString& path, quint32 flags, quint64 id)
{
    // The fourth member is left default-built; the tests only set path, flags and id.
    return FileEvent{path, flags, id, {}};
}

// A stream over "/r" whose callback waits at `gate` until the test opens it.
std::shared_ptr<FileEventStream> gatedStream(FileEventService& service, OrvelleTest::CallbackGate& gate,
                                             const FileEventStream::Context& context, double latency = 0.0,
                                             quint32 options = StreamOption::NO_DEFER)
{
    // The gate is captured by reference and must outlive the stream. By default there is no
    // latency and no deferral, so each event reaches the callback at once and blocks there until
    // the gate opens.
    return service.createStream(
        context, [&gate](const FileEventBatch&) { gate.waitOpen(); }, {"/r"}, EVENT_ID_SINCE_NOW, latency,
        options);
}

constexpr quint32 FILE_MODIFIED = EventFlag::ITEM_MODIFIED | EventFlag::ITEM_IS_FILE;

} // namespace

class TestFakeEventService : public QObject
{
    Q_OBJECT

private slots:
    void firstEventAfterQuietGoesOutAloneThenLaterOnesAreGathered_data();
    void firstEventAfterQuietGoesOutAloneThenLaterOnesAreGathered();
    void modificationsOfOnePathMergeWithinABatch_data();
    void modificationsOfOnePathMergeWithinABatch();
    void releaseWhileCallbackRunsReleasesContextOnlyAfterIt_data();
    void releaseWhileCallbackRunsReleasesContextOnlyAfterIt();
    void stoppedStreamTakesNoBatches();
    void heldReleasesKeepStreamsUnreleasedUntilLetGo();
    void throwingCallbackDoesNotEndDelivery();
    void waitUntilIdleWakesWhenTheLastWorkEnds_data();
    void waitUntilIdleWakesWhenTheLastWorkEnds();
};

void TestFakeEventService::firstEventAfterQuietGoesOutAloneThenLaterOnesAreGathered_data()
{
    QTest::addColumn<quint32>("options");
    QTest::addColumn<QVector<int>>("batchSizes");
    // With no-defer the first event leaves at once and the next two wait for the latency together;
    // without it the first waits too and all three share one batch.
    QTest::newRow("no-defer") << StreamOption::NO_DEFER << QVector<int>{1, 2};
    QTest::newRow("deferred") << StreamOption::NONE << QVector<int>{3};
}

void TestFakeEventService::firstEventAfterQuietGoesOutAloneThenLaterOnesAreGathered()
{
    QFETCH(quint32, options);
    QFETCH(QVector<int>, batchSizes);
    auto service = FakeEventService::create();
    BatchLog log;
    auto stream = service->createStream({}, log.callback(), {"/r"}, EVENT_ID_SINCE_NOW, 0.4, options);
    auto* fake = dynamic_cast<FakeEventStream*>(stream.get());
    QVERIFY(stream->start());

    QVERIFY(fake->post({fileEvent("/r/a", FILE_MODIFIED, 0)}));
    // The first batch must have gone out alone before the next two are posted, or they could join
    // it.
    if (options & StreamOption::NO_DEFER)
        QTRY_COMPARE_WITH_TIMEOUT(log.count(), 1, 5000);
    QVERIFY(fake->post({fileEvent("/r/b", FILE_MODIFIED, 0)}));
    QVERIFY(fake->post({fileEvent("/r/c", FILE_MODIFIED, 0)}));
    // Idle means nothing is queued or in flight, so every batch is in the log by now.
    QVERIFY(fake->waitUntilIdle(5000));

    QVector<int> sizes;
    for (const FileEventBatch& batch : log.batches())
        sizes.append(batch.size());
    QCOMPARE(sizes, batchSizes);
    stream->release();
}

void TestFakeEventService::modificationsOfOnePathMergeWithinABatch_data()
{
    QTest::addColumn<FileEventBatch>("posted");
    QTest::addColumn<FileEventBatch>("delivered");
    const quint32 created = EventFlag::ITEM_CREATED | EventFlag::ITEM_IS_FILE;
    const quint32 renamed = EventFlag::ITEM_RENAMED | EventFlag::ITEM_IS_FILE;
    const quint32 removed = EventFlag::ITEM_REMOVED | EventFlag::ITEM_IS_FILE;
    const quint32 meta = EventFlag::ITEM_INODE_META_MOD | EventFlag::ITEM_IS_FILE;

    // Repeated writes to one path merge into one event that keeps the later id.
    QTest::newRow("two writes") << FileEventBatch{fileEvent("/r/a", FILE_MODIFIED, 5),
                                                  fileEvent("/r/a", FILE_MODIFIED, 6)}
                                << FileEventBatch{fileEvent("/r/a", FILE_MODIFIED, 6)};
    QTest::newRow("created then written")
        << FileEventBatch{fileEvent("/r/a", created, 5), fileEvent("/r/a", FILE_MODIFIED, 6)}
        << FileEventBatch{fileEvent("/r/a", created | FILE_MODIFIED, 6)};
    QTest::newRow("metadata and content")
        << FileEventBatch{fileEvent("/r/a", meta, 5), fileEvent("/r/a", FILE_MODIFIED, 6)}
        << FileEventBatch{fileEvent("/r/a", meta | FILE_MODIFIED, 6)};
    // The merged event takes the place of its last occurrence, after "/r/b", so ids stay in rising
    // order.
    QTest::newRow("moves to the end keeping ids in order")
        << FileEventBatch{fileEvent("/r/a", FILE_MODIFIED, 5), fileEvent("/r/b", FILE_MODIFIED, 6),
                          fileEvent("/r/a", FILE_MODIFIED, 7)}
        << FileEventBatch{fileEvent("/r/b", FILE_MODIFIED, 6), fileEvent("/r/a", FILE_MODIFIED, 7)};
    QTest::newRow("rename is kept apart")
        << FileEventBatch{fileEvent("/r/a", renamed, 5), fileEvent("/r/a", FILE_MODIFIED, 6)}
        << FileEventBatch{fileEvent("/r/a", renamed, 5), fileEvent("/r/a", FILE_MODIFIED, 6)};
    QTest::newRow("removal is kept apart")
        << FileEventBatch{fileEvent("/r/a", removed, 5), fileEvent("/r/a", FILE_MODIFIED, 6)}
        << FileEventBatch{fileEvent("/r/a", removed, 5), fileEvent("/r/a", FILE_MODIFIED, 6)};
    // A creation following a write stays apart, though a write following a creation merges into
    // it.
    QTest::newRow("creation is not merged into a write")
        << FileEventBatch{fileEvent("/r/a", FILE_MODIFIED, 5), fileEvent("/r/a", created, 6)}
        << FileEventBatch{fileEvent("/r/a", FILE_MODIFIED, 5), fileEvent("/r/a", created, 6)};
}

void TestFakeEventService::modificationsOfOnePathMergeWithinABatch()
{
    QFETCH(FileEventBatch, posted);
    QFETCH(FileEventBatch, delivered);
    auto service = FakeEventService::create();
    BatchLog log;
    // Deferred with a latency, so everything posted here lands in one batch.
    auto stream =
        service->createStream({}, log.callback(), {"/r"}, EVENT_ID_SINCE_NOW, 0.3, StreamOption::NONE);
    auto* fake = dynamic_cast<FakeEventStream*>(stream.get());
    QVERIFY(stream->start());
    QVERIFY(fake->post(posted));
    QVERIFY(fake->waitUntilIdle(5000));
    // Exactly one batch, because of the deferral and latency above.
    QCOMPARE(log.batches(), QVector<FileEventBatch>{delivered});
    // The stream's latest id is that of the last event it delivered.
    QCOMPARE(stream->latestEventId(), delivered.constLast().id);
    stream->release();
}

void TestFakeEventService::releaseWhileCallbackRunsReleasesContextOnlyAfterIt_data()
{
    QTest::addColumn<bool>("injected");
    QTest::newRow("posted: on the delivery thread") << false;
    QTest::newRow("injected: on the caller's thread") << true;
}

void TestFakeEventService::releaseWhileCallbackRunsReleasesContextOnlyAfterIt()
{
    QFETCH(bool, injected);
    auto service = FakeEventService::create();
    Counts counts;
    OrvelleTest::CallbackGate gate;
    auto stream = gatedStream(*service, gate, counts.context());
    // The context is retained once when the stream is created, before start.
    QCOMPARE(counts.retained.load(), 1);
    auto* fake = dynamic_cast<FakeEventStream*>(stream.get());
    QVERIFY(stream->start());
    std::future<bool> injection;
    // Opened before the injection is waited for, also when a check fails.
    const auto opener = qScopeGuard([&gate] { gate.open(); });
    // Injection delivers on the calling thread and blocks in the gated callback, so it runs on
    // another thread.
    if (injected)
        injection = std::async(std::launch::async,
                               [fake] { return fake->inject({fileEvent("/r/a", FILE_MODIFIED, 0)}); });
    else
        QVERIFY(fake->post({fileEvent("/r/a", FILE_MODIFIED, 0)}));
    // The callback must be inside the gate before stop, invalidate and release, so the release
    // overlaps it.
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered(), 5000);

    stream->stop();
    stream->invalidate();
    stream->release();
    // Within 50 ms nothing is released, because the context's release waits for the running
    // callback.
    QVERIFY(!service->waitForAllReleased(50));
    QCOMPARE(counts.released.load(), 0);

    gate.open();
    QVERIFY(service->waitForAllReleased(5000));
    QCOMPARE(counts.released.load(), 1);
    // Retained still once: the delivery and the release took no further retain.
    QCOMPARE(counts.retained.load(), 1);
    if (injected)
        QVERIFY(injection.get());
}

void TestFakeEventService::stoppedStreamTakesNoBatches()
{
    auto service = FakeEventService::create();
    BatchLog log;
    auto stream = service->createStream({}, log.callback(), {"/r"}, 77, 0.0, StreamOption::NO_DEFER);
    auto* fake = dynamic_cast<FakeEventStream*>(stream.get());
    QCOMPARE(fake->parameters().sinceWhen, quint64(77));
    // An unstarted stream refuses the event and delivers nothing.
    QVERIFY(!fake->inject({fileEvent("/r/a", FILE_MODIFIED, 0)}));
    QVERIFY(stream->start());
    QVERIFY(fake->inject({fileEvent("/r/a", FILE_MODIFIED, 0)}));
    QCOMPARE(log.count(), 1);
    // The event was posted with id 0; the delivered one carries the service's current id.
    QCOMPARE(log.batches().constFirst().constFirst().id, service->currentEventId());
    stream->stop();
    QVERIFY(!fake->inject({fileEvent("/r/a", FILE_MODIFIED, 0)}));
    stream->invalidate();
    // Once invalidated, the stream cannot be started again.
    QVERIFY(!stream->start());
    QCOMPARE(log.count(), 1);
    stream->release();
}

void TestFakeEventService::heldReleasesKeepStreamsUnreleasedUntilLetGo()
{
    auto service = FakeEventService::create();
    Counts counts;
    // With releases held, a released stream stays counted as unreleased and its context is not
    // released until releaseHeld.
    service->setHoldReleases(true);
    // This stream is never started and has no callback; only its release is under test.
    auto stream = service->createStream(counts.context(), {}, {"/r"}, EVENT_ID_SINCE_NOW, 3.0, 0);
    stream->release();
    QVERIFY(!service->waitForAllReleased(50));
    QCOMPARE(service->unreleasedStreamCount(), 1);
    QCOMPARE(counts.released.load(), 0);
    service->releaseHeld();
    QVERIFY(service->waitForAllReleased(5000));
    QCOMPARE(counts.released.load(), 1);
}

void TestFakeEventService::throwingCallbackDoesNotEndDelivery()
{
    auto service = FakeEventService::create();
    std::atomic<int> calls{0};
    auto stream = service->createStream(
        {},
        [&calls](const FileEventBatch&) {
            ++calls;
            throw std::runtime_error("broken batch");
        },
        {"/r"}, EVENT_ID_SINCE_NOW, 0.0, StreamOption::NO_DEFER);
    auto* fake = dynamic_cast<FakeEventStream*>(stream.get());
    QVERIFY(stream->start());
    // One critical message is expected for each batch, each carrying the exception's text.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("broken batch"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("broken batch"));
    QVERIFY(fake->post({fileEvent("/r/a", FILE_MODIFIED, 0)}));
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 5000);
    // The second batch still reaches the callback, so the exception did not end delivery.
    QVERIFY(fake->post({fileEvent("/r/b", FILE_MODIFIED, 0)}));
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 2, 5000);
    // The failure is logged after the callback has thrown: wait for it before the test ends.
    QVERIFY(fake->waitUntilIdle(5000));
    stream->release();
}

void TestFakeEventService::waitUntilIdleWakesWhenTheLastWorkEnds_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("the callback in flight returns") << false;
    QTest::newRow("the stream stops with an event queued") << true;
}

// The wait sleeps on the delivery's condition: whatever ends the last work must wake it.
void TestFakeEventService::waitUntilIdleWakesWhenTheLastWorkEnds()
{
    QFETCH(bool, stopped);
    auto service = FakeEventService::create();
    OrvelleTest::CallbackGate gate;
    const auto opener = qScopeGuard([&gate] { gate.open(); });
    // Stopped: a long latency keeps the event queued; else the callback holds it in flight.
    auto stream = stopped ? gatedStream(*service, gate, {}, 600.0, StreamOption::NONE)
                          : gatedStream(*service, gate, {});
    auto* fake = dynamic_cast<FakeEventStream*>(stream.get());
    QVERIFY(stream->start());
    QVERIFY(fake->post({fileEvent("/r/a", FILE_MODIFIED, 0)}));
    if (!stopped)
        QTRY_VERIFY_WITH_TIMEOUT(gate.entered(), 5000);
    // The waiter's own bound is far beyond the test's: only a wake-up ends its wait in time.
    std::future<bool> idle = std::async(std::launch::async, [fake] { return fake->waitUntilIdle(60000); });
    // Not idle yet, and by now the waiter sleeps.
    QCOMPARE(idle.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Stopping discards the queued event; opening the gate lets the callback return. Either one
    // must wake the waiter.
    if (stopped)
        stream->stop();
    else
        gate.open();
    QCOMPARE(idle.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // True means the wait ended because the stream became idle, not because it ran out of time.
    QVERIFY(idle.get());
    stream->release();
}

ORVELLE_TEST_MAIN(TestFakeEventService)
#include "tst_fakeeventservice.moc"
