#pragma once

#include <QDialog>
#include <QString>

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QPushButton;
class QTimer;

namespace Ui {
class ProgressDialog;
}

namespace Vorn {

// A one-line message above a progress bar, shown modally over its parent while a long job runs.
// It knows nothing of the job: the caller connects the job's signals to the slots. Neither Escape
// nor the window manager's close ends it until Close is offered. GUI thread only.
class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    ProgressDialog(const QString& message, bool blockKeys, QWidget* parent = nullptr);
    ~ProgressDialog() override;

    // After `milliseconds` without a call of any slot the dialog offers a Close button, so a job
    // that went quiet cannot hold the user forever; 0 (the default) never offers it.
    void setQuietCloseDelay(int milliseconds);
    bool isCloseOffered() const;
    // Clicks the offered Close button; the dialog then ends with result 0.
    void closeWhenOffered();

    // A line under the bar that says what the user can and cannot do about the job (that it cannot
    // be stopped); none at first.
    void setNote(const QString& note);
    QString note() const;

    int progressValue() const;
    int progressMinimum() const;
    int progressMaximum() const;
    QString message() const;

public slots:
    void setMessage(QString newMessage);
    void setProgress(int progress);
    void incrementProgress();
    void setMinProgress(int minProgress);
    void setMaxProgress(int maxProgress);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void noteActivity();
    void offerClose();

    Ui::ProgressDialog* ui;
    const bool blockAllKeys;
    QTimer* m_quietTimer;
    QPushButton* m_closeButton = nullptr;
    QLabel* m_noteLabel = nullptr;
};

} // namespace Vorn
