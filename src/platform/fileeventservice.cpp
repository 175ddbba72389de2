#include "fileeventservice.h"

#include <mutex>
#include <utility>

#include "platform/inotifyeventservice.h"

namespace Vorn {

namespace {

std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The service the process uses. Held shared so streams can outlive a replaced or exiting service.
std::shared_ptr<FileEventService>& installedService()
{
    static std::shared_ptr<FileEventService> service;
    return service;
}

std::shared_ptr<FileEventService> makeDefaultService()
{
    return InotifyEventService::create();
}

} // namespace

FileEventService::~FileEventService() = default;

std::shared_ptr<FileEventService> FileEventService::instance()
{
    std::scoped_lock lock(instanceMutex());
    std::shared_ptr<FileEventService>& service = installedService();
    if (!service)
        service = makeDefaultService();
    return service;
}

void FileEventService::setInstance(std::shared_ptr<FileEventService> service)
{
    std::scoped_lock lock(instanceMutex());
    installedService() = std::move(service);
}

} // namespace Vorn
