#pragma once

#include <QLoggingCategory>

namespace Vorn {

// "orvelle.events": the file event service: inotify, its watches and roots, the event streams and their
// delivery, the event ids and the record of what was seen.
Q_DECLARE_LOGGING_CATEGORY(lcEvents)

// "orvelle.platform": the rest of the system beneath: the launcher, the file manager, tar, the updater.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

} // namespace Vorn
