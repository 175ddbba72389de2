#pragma once

#include <memory>
#include <mutex>

#include <QString>
#include <QStringList>

#include "platform/fileevent.h"
#include "platform/fileeventstream.h"

namespace OrvelleTest {

// Collects what a file-event stream delivers; any thread. The callback shares the store, so a
// batch that arrives after the test function has returned (streams released in cleanup()) lands
// safely.
class EventRecorder
{
public:
    Vorn::FileEventStream::Callback callback();

    // A copy of its own, made under the lock: a shared copy would be copied again, outside the
    // lock, on its first non-const use while the stream appends to the original.
    Vorn::FileEventBatch events() const;
    // Events with exactly this path, in delivery order.
    Vorn::FileEventBatch at(const QString& path) const;
    bool has(const QString& path, quint32 flags) const;
    int countWith(quint32 flags) const;
    // The first event with an id not above the one before (or 0), flags 0, or a trailing or doubled
    // "/" in its path, as text; empty when there is none.
    QString malformation() const;
    // Each event but history-done as "<kind> <path below library>" ("rescan" for a search asked).
    QStringList described(const QString& library) const;

    // The file id an event about the item at `path` carries (its inode; 0 when there is none).
    static quint64 inodeOf(const QString& path);

private:
    struct Store
    {
        std::mutex mutex;
        Vorn::FileEventBatch events;
    };
    std::shared_ptr<Store> m_store = std::make_shared<Store>();
};

} // namespace OrvelleTest
