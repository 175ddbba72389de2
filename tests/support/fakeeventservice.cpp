/*
 * Hands out fake streams, each wrapping an EventDelivery, keeps them all in a list, and counts
 * those whose delivery context has not been released yet. Release runs from the delivery thread
 * through contextEnded(), which either releases at once or parks the release until releaseHeld().
 * One mutex guards every setting, and event ids come from a counter that nextEventId() raises.
 */
#include "fakeeventservice.h"

#include <utility>

namespace Vorn {

std::shared_ptr<FakeEventService> FakeEventService::create()
{
    // Uses new rather than make_shared because the constructor is private; the object must live in
    // a shared_ptr so that createStream can call weak_from_this.
    return std::shared_ptr<FakeEventService>(new FakeEventService());
}

FakeEventService::FakeEventService() = default;

FakeEventService::~FakeEventService() = default;

std::shared_ptr<FileEventStream> FakeEventService::createStream(const FileEventStream::Context& context,
                                                                FileEventStream::Callback callback,
                                                                const QStringList& paths, quint64 sinceWhen,
                                                                double latencySeconds, quint32 options)
{
    std::scoped_lock lock(m_mutex);
    // An empty path list also gives nullptr, just like forced failure, and neither case counts
    // toward the unreleased total.
    if (m_failCreation || paths.isEmpty())
        return nullptr;

    EventDelivery::Settings settings;
    settings.callback = std::move(callback);
    // Only the delivery gets the override; the stream's Parameters keep the latency the caller
    // asked for.
    settings.latencySeconds = m_latencyOverride.value_or(latencySeconds);
    settings.noDefer = (options & StreamOption::NO_DEFER) != 0;
    settings.context.retain = context.retain;
    const std::weak_ptr<FakeEventService> weakSelf = weak_from_this();
    const std::shared_ptr<ReleaseCounter> unreleased = m_unreleased;
    const std::function<void()> clientRelease = context.release;
    // Runs on the delivery thread once it has ended.
    settings.context.release = [weakSelf, unreleased, clientRelease] {
        auto release = [unreleased, clientRelease] {
            if (clientRelease)
                clientRelease();
            unreleased->remove();
        };
        if (const std::shared_ptr<FakeEventService> self = weakSelf.lock())
            self->contextEnded(std::move(release));
        else
            release();
    };

    // The count goes up here, once per stream made, and comes down only in the release above.
    m_unreleased->add();
    auto stream = std::make_shared<FakeEventStream>(
        weakSelf, EventDelivery::create(std::move(settings), {}),
        FakeEventStream::Parameters{paths, sinceWhen, latencySeconds, options});
    // Streams stay listed for the life of the service, released ones included.
    m_streams.push_back(stream);
    return stream;
}

void FakeEventService::ignoreFilesNamed(const QString& prefix)
{
    std::scoped_lock lock(m_mutex);
    m_ignoredFilePrefix = prefix;
}

QString FakeEventService::ignoredFilePrefix() const
{
    std::scoped_lock lock(m_mutex);
    return m_ignoredFilePrefix;
}

void FakeEventService::setPackageLayout(const PackageLayout& layout)
{
    std::scoped_lock lock(m_mutex);
    m_packageLayout = layout;
}

FileEventService::PackageLayout FakeEventService::packageLayout() const
{
    std::scoped_lock lock(m_mutex);
    return m_packageLayout;
}

bool FakeEventService::watchAhead(const QStringList& /*paths*/, int /*timeoutMs*/)
{
    return true;
}

quint64 FakeEventService::currentEventId() const
{
    std::scoped_lock lock(m_mutex);
    return m_currentEventId;
}

void FakeEventService::noteApplied(quint64 eventId)
{
    std::scoped_lock lock(m_mutex);
    m_appliedEventId = eventId;
}

std::optional<quint64> FakeEventService::appliedEventId() const
{
    std::scoped_lock lock(m_mutex);
    return m_appliedEventId;
}

bool FakeEventService::waitForAllReleased(int timeoutMs)
{
    return m_unreleased->waitForZero(timeoutMs);
}

int FakeEventService::unreleasedStreamCount() const
{
    return m_unreleased->count();
}

std::vector<std::shared_ptr<FakeEventStream>> FakeEventService::streams() const
{
    std::scoped_lock lock(m_mutex);
    return m_streams;
}

std::shared_ptr<FakeEventStream> FakeEventService::latestStream() const
{
    std::scoped_lock lock(m_mutex);
    return m_streams.empty() ? nullptr : m_streams.back();
}

void FakeEventService::setCurrentEventId(quint64 id)
{
    std::scoped_lock lock(m_mutex);
    m_currentEventId = id;
}

quint64 FakeEventService::nextEventId()
{
    std::scoped_lock lock(m_mutex);
    return ++m_currentEventId;
}

void FakeEventService::setFailCreation(bool fail)
{
    std::scoped_lock lock(m_mutex);
    m_failCreation = fail;
}

void FakeEventService::setLatencyOverride(std::optional<double> latencySeconds)
{
    std::scoped_lock lock(m_mutex);
    m_latencyOverride = latencySeconds;
}

void FakeEventService::setHoldReleases(bool hold)
{
    std::scoped_lock lock(m_mutex);
    m_holdReleases = hold;
}

void FakeEventService::releaseHeld()
{
    std::vector<std::function<void()>> held;
    {
        std::scoped_lock lock(m_mutex);
        // The held releases are swapped out under the lock and run after it is dropped, so a
        // release that calls back into the service does not block on m_mutex.
        held.swap(m_heldReleases);
    }
    for (const std::function<void()>& release : held)
        release();
}

// A delivery thread whose stream has ended.
void FakeEventService::contextEnded(std::function<void()> release)
{
    {
        std::scoped_lock lock(m_mutex);
        // The hold flag is checked under the lock, but an unheld release runs after the lock is
        // dropped.
        if (m_holdReleases) {
            m_heldReleases.push_back(std::move(release));
            return;
        }
    }
    release();
}

} // namespace Vorn
