#pragma once

#include "platform/updaterbackend.h"

namespace Vorn {

// Linux: the distribution's package manager updates the application; a check is never possible.
class NoUpdaterBackend : public UpdaterBackend
{
    Q_OBJECT

public:
    bool isAvailable() const override { return false; }
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override;
};

} // namespace Vorn
