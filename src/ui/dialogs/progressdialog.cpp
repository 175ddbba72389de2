#include "progressdialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "ui_progressdialog.h"

namespace Vorn {

ProgressDialog::ProgressDialog(const QString& message, bool blockKeys, QWidget* parent)
    : QDialog(parent), ui(new Ui::ProgressDialog), blockAllKeys(blockKeys), quietTimer(new QTimer(this))
{
    ui->setupUi(this);
    ui->messageLabel->setText(message);
    ui->progressBar->setMaximum(10000);
    quietTimer->setSingleShot(true);
    connect(quietTimer, &QTimer::timeout, this, &ProgressDialog::offerClose);
    if (!blockAllKeys) {
        // A dialog of its parent with a title bar but no close, minimise or zoom button. Kept above
        // its parent by the window manager, not above every window.
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    }
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::setQuietCloseDelay(int milliseconds)
{
    quietTimer->setInterval(milliseconds);
    noteActivity();
}

bool ProgressDialog::isCloseOffered() const
{
    return closeButton && !closeButton->isHidden();
}

void ProgressDialog::closeWhenOffered()
{
    if (isCloseOffered())
        closeButton->click();
}

void ProgressDialog::setNote(const QString& note)
{
    if (!noteLabel) {
        noteLabel = new QLabel(this);
        noteLabel->setObjectName(QStringLiteral("noteLabel"));
        noteLabel->setWordWrap(true);
        ui->verticalLayout->insertWidget(ui->verticalLayout->indexOf(ui->progressBar) + 1, noteLabel);
    }
    noteLabel->setText(note);
}

QString ProgressDialog::note() const
{
    return noteLabel ? noteLabel->text() : QString();
}

int ProgressDialog::progressValue() const
{
    return ui->progressBar->value();
}

int ProgressDialog::progressMinimum() const
{
    return ui->progressBar->minimum();
}

int ProgressDialog::progressMaximum() const
{
    return ui->progressBar->maximum();
}

QString ProgressDialog::message() const
{
    return ui->messageLabel->text();
}

void ProgressDialog::setMessage(QString newMessage)
{
    ui->messageLabel->setText(newMessage);
    noteActivity();
}

void ProgressDialog::setProgress(int progress)
{
    ui->progressBar->setValue(progress);
    noteActivity();
    if (progress >= ui->progressBar->maximum())
        done(1);
}

void ProgressDialog::incrementProgress()
{
    ui->progressBar->setValue(ui->progressBar->value() + 1);
    noteActivity();
}

void ProgressDialog::setMinProgress(int minProgress)
{
    ui->progressBar->setMinimum(minProgress);
    noteActivity();
}

void ProgressDialog::setMaxProgress(int maxProgress)
{
    ui->progressBar->setMaximum(maxProgress);
    noteActivity();
}

void ProgressDialog::closeEvent(QCloseEvent* event)
{
    // A window-manager close (Alt+F4) would end the wait while the job runs on; once the job went
    // quiet and Close is offered, it does what Close does.
    if (isCloseOffered()) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
}

void ProgressDialog::keyPressEvent(QKeyEvent* event)
{
    if (blockAllKeys || event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void ProgressDialog::noteActivity()
{
    if (closeButton)
        closeButton->hide();
    if (quietTimer->interval() > 0)
        quietTimer->start();
}

void ProgressDialog::offerClose()
{
    if (!closeButton) {
        closeButton = new QPushButton(tr("Close"), this);
        ui->verticalLayout->addWidget(closeButton, 0, Qt::AlignRight);
        connect(closeButton, &QPushButton::clicked, this, [this] { done(0); });
    }
    closeButton->show();
}

} // namespace Vorn
