#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/fakeeventstream.h"
#include "platform/fileeventservice.h"
#include "platform/releasecounter.h"

namespace Vorn {

// A FileEventService for tests: it watches nothing. Tests reach the streams it made and inject
// batches into them, set the current event id, make creation fail, and hold contexts back from
// being released to play a slow system clean-up.
class FakeEventService : public FileEventService, public std::enable_shared_from_this<FakeEventService>
{
public:
    static std::shared_ptr<FakeEventService> create();
    ~FakeEventService() override;

    std::shared_ptr<FileEventStream> createStream(const FileEventStream::Context& context,
                                                  FileEventStream::Callback callback,
                                                  const QStringList& paths, quint64 sinceWhen,
                                                  double latencySeconds, quint32 options) override;
    // Watches nothing, so nothing is left to wait for.
    bool watchAhead(const QStringList& paths, int timeoutMs) override;
    quint64 currentEventId() const override;
    // Only recorded: what the client said it has acted on, nothing before its first report.
    void noteApplied(quint64 eventId) override;
    std::optional<quint64> appliedEventId() const;
    bool waitForAllReleased(int timeoutMs) override;
    int unreleasedStreamCount() const override;
    // Only recorded: the fake delivers what a test posts as it stands.
    void ignoreFilesNamed(const QString& prefix) override;
    QString ignoredFilePrefix() const;
    // Only recorded, like the prefix.
    void setPackageLayout(const PackageLayout& layout) override;
    PackageLayout packageLayout() const;

    // Every stream made so far, oldest first, and the newest one (nullptr when none).
    std::vector<std::shared_ptr<FakeEventStream>> streams() const;
    std::shared_ptr<FakeEventStream> latestStream() const;

    void setCurrentEventId(quint64 id);
    // Takes the next event id (current + 1) and makes it the current one.
    quint64 nextEventId();

    // While set, createStream returns nullptr.
    void setFailCreation(bool fail);
    // Replaces every stream's latency (e.g. 0 so posted batches go out at once).
    void setLatencyOverride(std::optional<double> latencySeconds);
    // While held, contexts whose delivery has ended wait for releaseHeld() before being released.
    void setHoldReleases(bool hold);
    void releaseHeld();

private:
    FakeEventService();
    void contextEnded(std::function<void()> release);

    mutable std::mutex m_mutex; // guards everything below
    std::vector<std::shared_ptr<FakeEventStream>> m_streams;
    quint64 m_currentEventId = 1000;
    std::optional<quint64> m_appliedEventId;
    QString m_ignoredFilePrefix;
    PackageLayout m_packageLayout;
    bool m_failCreation = false;
    std::optional<double> m_latencyOverride;
    bool m_holdReleases = false;
    std::vector<std::function<void()>> m_heldReleases;

    std::shared_ptr<ReleaseCounter> m_unreleased = std::make_shared<ReleaseCounter>();
};

} // namespace Vorn
