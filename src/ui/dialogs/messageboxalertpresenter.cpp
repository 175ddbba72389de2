#include "messageboxalertpresenter.h"

#include <QMessageBox>
#include <QPointer>

#include "ui/dialogs/dialogparent.h"

namespace Vorn {

void MessageBoxAlertPresenter::present(const ErrorHandler::ErrorDetails& report)
{
    const bool critical = report.type == QtCriticalMsg || report.type == QtFatalMsg;
    // Over the window in front; that window may go while the alert is up, and takes the box along.
    QPointer<QMessageBox> box(new QMessageBox(dialogParent()));
    box->setIcon(critical ? QMessageBox::Critical : QMessageBox::Warning);
    box->setText(report.title);
    box->setInformativeText(report.details);
    box->setStandardButtons(QMessageBox::Ok);
    box->exec();
    delete box.data();
}

} // namespace Vorn
