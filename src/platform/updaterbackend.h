#pragma once

#include <memory>

#include <QObject>

namespace Vorn {

// The software-update service behind the "Check for Updates..." action: whether a check is
// possible now, a signal when that changes, and the check itself (which shows its own windows).
class UpdaterBackend : public QObject
{
    Q_OBJECT

public:
    // The platform's default: on Linux updates come from the package manager, so no check is
    // possible from inside the application.
    static std::shared_ptr<UpdaterBackend> createDefault();

    // Whether this platform has an update service at all; without one the action is not offered.
    virtual bool isAvailable() const { return true; }
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;

signals:
    void canCheckForUpdatesChanged(bool canCheck);
};

} // namespace Vorn
