#include "setupwizardrun.h"

#include <QDebug>

// This build has no set-up wizard yet: start-up goes on to the main window, and nothing is stored,
// so the next start asks again.
bool runSetupWizard()
{
    qWarning() << "The set-up wizard is not part of this build; starting without it.";
    return true;
}
