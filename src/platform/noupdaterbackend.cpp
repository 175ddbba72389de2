#include "noupdaterbackend.h"

#include <QDebug>

namespace Vorn {

std::shared_ptr<UpdaterBackend> UpdaterBackend::createDefault()
{
    return std::make_shared<NoUpdaterBackend>();
}

void NoUpdaterBackend::checkForUpdates()
{
    qDebug() << "Updates come from the system's package manager.";
}

} // namespace Vorn
