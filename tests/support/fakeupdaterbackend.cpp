/*
 * Emits canCheckForUpdatesChanged only on a real change, so setting the same value twice stays
 * silent.
 */
#include "fakeupdaterbackend.h"

namespace Vorn {

void FakeUpdaterBackend::setCanCheckForUpdates(bool possible)
{
    if (canCheck == possible)
        return;
    canCheck = possible;
    emit canCheckForUpdatesChanged(possible);
}

} // namespace Vorn
