/*
 * Makes the default updater backend one that never checks and only logs that the system's package
 * manager supplies updates.
 */
#include "noupdaterbackend.h"

#include <QDebug>

#include "platform/platformlogging.h"

namespace Vorn {

std::shared_ptr<UpdaterBackend> UpdaterBackend::createDefault()
{
    return std::make_shared<NoUpdaterBackend>();
}

void NoUpdaterBackend::checkForUpdates()
{
    qCDebug(lcPlatform) << "Updates come from the system's package manager.";
}

} // namespace Vorn
