#include "setupwizardrun.h"

#include <QSettings>

#include "core/constants.h"
#include "ui/dialogs/wizard.h"

// Runs the set-up wizard; it stores "completedWizard" when the user finishes it.
bool runSetupWizard()
{
    QSharedPointer<Wizard> wizard = Wizard::create();
    wizard->exec();
    wizard.reset();
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    return settings.value(QStringLiteral("completedWizard")).toBool();
}
