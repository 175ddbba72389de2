#include "recoverdialog.h"

#include <QMessageBox>
#include <QStandardItemModel>

#include "core/logcaught.h"
#include "ui/dialogs/messageboxasker.h"
#include "ui/dialogs/recoverableprojectsmodel.h"
#include "ui/dialogs/recoverycontroller.h"
#include "ui/widgets/focusreturn.h"
#include "ui/widgets/focusring.h"
#include "ui/widgets/uilogging.h"
#include "ui_recoverdialog.h"

namespace Vorn {

namespace {

// Over the recovery dialog itself, not over whichever window is active: when the question box
// closes, the window manager hands the focus back to the main window first, and a message made
// modal over the main window had the window manager raise the main window over this dialog. That
// restacking lost the message's first paint, and with the program idle in the message's own loop
// it stayed black until something exposed it again.
void tellWithMessageBox(QWidget* parent, const QString& text, const QString& informativeText)
{
    QMessageBox box(parent);
    box.setText(text);
    box.setInformativeText(informativeText);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

} // namespace

QSharedPointer<RecoverDialog> RecoverDialog::create()
{
    return QSharedPointer<RecoverDialog>::create();
}

RecoverDialog::RecoverDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::RestoreDialog>()), m_controller(new RecoveryController(this))
{
    ui->setupUi(this);
    m_controller->setAsker(askWithMessageBox);
    m_controller->setNotifier([this](const QString& text, const QString& informativeText) {
        tellWithMessageBox(this, text, informativeText);
    });
    ui->recoverableList->setModel(m_controller->model());
    ui->unrecoverableList->setModel(m_controller->unrecoverableModel());
    connect(m_controller, &RecoveryController::viewChanged, this, &RecoverDialog::showView);
    connect(ui->recoverButton, &QPushButton::released, this, &RecoverDialog::recover);
    connect(ui->findRecoverableButton, &QPushButton::released, this, &RecoverDialog::findRecoverable);
    connect(ui->cancelButton, &QPushButton::released, this, &RecoverDialog::cancel);
    // Find and Recover are off while they run: the focus comes back to them when they are done.
    new FocusReturn(this);
    FocusRing::drawFocusAlways(this);
    showView();
}

RecoverDialog::~RecoverDialog() = default;

void RecoverDialog::findRecoverable()
{
    m_controller->findRecoverable();
}

void RecoverDialog::recover()
{
    m_controller->recover();
}

void RecoverDialog::cancel()
{
    try {
        hide();
    } catch (...) {
        logCaughtException(lcUi(), "Closing recovery dialog failed.");
    }
}

void RecoverDialog::reject()
{
    if (m_controller->view().closeEnabled)
        QDialog::reject();
}

void RecoverDialog::showView()
{
    const RecoveryController::View& view = m_controller->view();
    ui->findRecoverableButton->setEnabled(view.findEnabled);
    ui->recoverButton->setEnabled(view.recoverEnabled);
    ui->cancelButton->setEnabled(view.closeEnabled);
    ui->recoverableList->setEnabled(view.listEnabled);
    ui->progressBar->setRange(view.barMinimum, view.barMaximum);
    ui->progressBar->setValue(view.barValue);
    ui->progressBar->setEnabled(view.barEnabled);
    ui->statusLabel->setText(view.status);
    ui->unrecoverableLabel->setVisible(view.unrecoverableShown);
    ui->unrecoverableList->setVisible(view.unrecoverableShown);
}

} // namespace Vorn
