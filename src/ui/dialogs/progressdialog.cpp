/*
 * Shows a message over a progress bar and ends in two ways of its own: setProgress reaching the
 * maximum ends it with 1, and a Close button ends it with 0. Every slot call counts as activity
 * and restarts a single-shot quiet timer. When the timer fires, offerClose shows Close, and the
 * next activity hides it again. closeEvent and keyPressEvent refuse every other way out.
 */
#include "progressdialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "ui_progressdialog.h"

namespace Vorn {

ProgressDialog::ProgressDialog(const QString& message, bool blockKeys, QWidget* parent)
    : QDialog(parent), ui(new Ui::ProgressDialog), blockAllKeys(blockKeys), m_quietTimer(new QTimer(this))
{
    ui->setupUi(this);
    ui->messageLabel->setText(message);
    // The bar runs from 0 to 10000 until the caller sets its own range.
    ui->progressBar->setMaximum(10000);
    m_quietTimer->setSingleShot(true);
    connect(m_quietTimer, &QTimer::timeout, this, &ProgressDialog::offerClose);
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
    // With 0, noteActivity never starts the timer, so Close is never offered; any other value
    // starts the countdown now.
    m_quietTimer->setInterval(milliseconds);
    noteActivity();
}

bool ProgressDialog::isCloseOffered() const
{
    return m_closeButton && !m_closeButton->isHidden();
}

void ProgressDialog::closeWhenOffered()
{
    if (isCloseOffered())
        m_closeButton->click();
}

void ProgressDialog::setNote(const QString& note)
{
    if (!m_noteLabel) {
        m_noteLabel = new QLabel(this);
        m_noteLabel->setObjectName(QStringLiteral("noteLabel"));
        m_noteLabel->setWordWrap(true);
        // Inserted once, right under the bar; a later Close button is appended at the layout's
        // end, so it stays below the note.
        ui->verticalLayout->insertWidget(ui->verticalLayout->indexOf(ui->progressBar) + 1, m_noteLabel);
    }
    m_noteLabel->setText(note);
}

QString ProgressDialog::note() const
{
    return m_noteLabel ? m_noteLabel->text() : QString();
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
    // For example, with maximum 10, setProgress(10) ends the dialog with 1; incrementProgress does
    // not end it at the maximum.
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
    // Escape would reject the dialog; with blockAllKeys every key is dropped, Enter included.
    if (blockAllKeys || event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void ProgressDialog::noteActivity()
{
    // Activity after Close was offered shows the job is alive again, so Close goes away until the
    // next quiet period.
    if (m_closeButton)
        m_closeButton->hide();
    if (m_quietTimer->interval() > 0)
        m_quietTimer->start();
}

void ProgressDialog::offerClose()
{
    if (!m_closeButton) {
        m_closeButton = new QPushButton(tr("Close"), this);
        ui->verticalLayout->addWidget(m_closeButton, 0, Qt::AlignRight);
        // Result 0 tells the caller the user stopped waiting, unlike the 1 from setProgress.
        connect(m_closeButton, &QPushButton::clicked, this, [this] { done(0); });
    }
    m_closeButton->show();
}

} // namespace Vorn
