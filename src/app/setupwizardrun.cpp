/*
 * Runs the wizard modally. Success needs both an accepted dialog and a stored completedWizard that
 * is true.
 */
#include "setupwizardrun.h"

#include "core/settings.h"
#include "ui/dialogs/wizard.h"

namespace Vorn {

bool runSetupWizard(const std::function<void(Wizard&)>& beforeRun)
{
    QSharedPointer<Wizard> wizard = Wizard::create();
    if (beforeRun)
        beforeRun(*wizard);
    const bool finished = wizard->exec() == QDialog::Accepted;
    wizard.reset();
    // A setting that was never stored counts as not completed.
    return finished && Settings::completedWizard().value_or(false);
}

} // namespace Vorn
