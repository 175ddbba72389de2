#pragma once

#include <memory>

#include <QStringList>
#include <QtGlobal>

#include "platform/fileeventflags.h"
#include "platform/fileeventstream.h"
#include "platform/filestamp.h"

namespace Vorn {

// The process-wide source of file events: it watches folders for as long as the process runs and
// hands changes to the streams subscribed to them. The Linux implementation is
// InotifyEventService; FakeEventService lets tests inject batches.
class FileEventService
{
public:
    virtual ~FileEventService();

    // Any thread. The installed service; the inotify one unless another was installed.
    static std::shared_ptr<FileEventService> instance();
    // Installs a service for the whole process (tests); nullptr goes back to the inotify one.
    static void setInstance(std::shared_ptr<FileEventService> service);

    // Any thread. Returns a stopped stream over `paths` (absolute folders, each with or without a
    // trailing "/"), or nullptr when none can be made (no paths). `sinceWhen` is an event id or
    // EVENT_ID_SINCE_NOW; `latencySeconds` how long events are gathered into one batch; `options`
    // StreamOption bits. A root that does not exist is logged and left out. Retains the context.
    virtual std::shared_ptr<FileEventStream> createStream(const FileEventStream::Context& context,
                                                          FileEventStream::Callback callback,
                                                          const QStringList& paths, quint64 sinceWhen,
                                                          double latencySeconds, quint32 options) = 0;

    // Any thread. Watches the folders below `paths` as a stream over them would, and waits until
    // every one is watched (or found unwatchable), at most `timeoutMs` milliseconds. True once they
    // are: whatever changes in them from then on is seen, so a search that reads them afterwards
    // and a stream started from an event id taken afterwards together miss nothing, and the stream
    // asks for no search of its own.
    virtual bool watchAhead(const QStringList& paths, int timeoutMs) = 0;

    // Any thread. The id of the latest event the service has made; every id of an earlier run is
    // smaller.
    virtual quint64 currentEventId() const = 0;

    // Any thread. The client has acted on every event its streams delivered up to `eventId`: what
    // they told it is in its store (its writes have committed). A service that keeps a record of what
    // it saw across runs writes it, from the first call on, only over events the client has acted on,
    // so that a start "since" the id the client kept finds whatever it had not taken in. A client
    // calls it with 0 before its first stream to say it will report.
    virtual void noteApplied(quint64 eventId) = 0;

    // Any thread. Waits until every stream made by this service has released its context, or the
    // time-out (milliseconds) has passed. True when none is left. Serves shutdown.
    virtual bool waitForAllReleased(int timeoutMs) = 0;
    // Any thread. Streams whose context has not been released yet.
    virtual int unreleasedStreamCount() const = 0;

    // Any thread. From now on, events about files (never folders) whose name starts with `prefix`
    // are dropped before they are kept or delivered: a client's own writes, which it never acts on,
    // would otherwise fill the replay history during a long run of them.
    virtual void ignoreFilesNamed(const QString& prefix) = 0;

    // What a client reads inside its packages, so that the rest of a package costs no watch. A
    // folder whose name ends with `suffix` (outside any other package) is a package: it is watched
    // itself, with its subfolders named in `watchedFolders` and every subfolder of those named in
    // `spreadFolders` (not these folders themselves). Nothing else inside it is watched. An empty
    // suffix (the default) watches every folder.
    // `readFiles` names the files the client reads in a package, relative to it, a "*" component
    // standing for every subfolder at that place: a service may keep what it saw of them across
    // runs, so that a start "since" an earlier run's event reports only the packages that differ,
    // and look at them alone in packages it cannot watch. Hidden entries (a name beginning with
    // ".") outside packages are no part of the library: no folder is searched or watched there and
    // nothing is reported of them.
    struct PackageLayout
    {
        QString suffix;
        QStringList watchedFolders;
        QStringList spreadFolders;
        QStringList readFiles;

        // The package folder that holds `path` (its first component ending with the suffix), or
        // nothing.
        QString packageFolderOf(const QString& path) const;
    };
    // Any thread; before the first stream, as folders already watched keep their watches.
    virtual void setPackageLayout(const PackageLayout& layout) = 0;

    // Any thread. The client has just written `path`, one of its own files in a package (a name
    // ignoreFilesNamed() gave), and the file it put there has `stamp`. A service that looks at
    // packages it cannot watch takes that write as seen: should the file there still be the one
    // written, and nothing else in the package have changed, the package is not reported as
    // changed for it. Anyone else's change, the file replaced included, still is.
    virtual void noteOwnWrite(const QString& path, const FileStamp& stamp);

protected:
    FileEventService() = default;
    FileEventService(const FileEventService&) = delete;
    FileEventService& operator=(const FileEventService&) = delete;
};

} // namespace Vorn
