#include "messageboxalertpresenter.h"

#include <QMessageBox>

void MessageBoxAlertPresenter::present(const Vorn::ErrorHandler::ErrorDetails& report)
{
    const bool critical = report.type == QtCriticalMsg || report.type == QtFatalMsg;
    QMessageBox box;
    box.setIcon(critical ? QMessageBox::Critical : QMessageBox::Warning);
    box.setText(report.title);
    box.setInformativeText(report.details);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
