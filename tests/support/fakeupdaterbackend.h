#pragma once

#include "platform/updaterbackend.h"

namespace Vorn {

// For tests: a check is possible while the test says so; checks are counted.
class FakeUpdaterBackend : public UpdaterBackend
{
    Q_OBJECT

public:
    explicit FakeUpdaterBackend(bool possible = false) : canCheck(possible) {}

    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }

    void setCanCheckForUpdates(bool possible);
    int checkCount() const { return checks; }

private:
    bool canCheck;
    int checks = 0;
};

} // namespace Vorn
