#include "setupwizardrun.h"

#include <QSettings>

#include "core/constants.h"
#include "ui/dialogs/wizard.h"

bool runSetupWizard(const std::function<void(Wizard&)>& beforeRun)
{
    QSharedPointer<Wizard> wizard = Wizard::create();
    if (beforeRun)
        beforeRun(*wizard);
    const bool finished = wizard->exec() == QDialog::Accepted;
    wizard.reset();
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    return finished && settings.value(QStringLiteral("completedWizard")).toBool();
}
