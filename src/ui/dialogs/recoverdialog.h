#pragma once

#include <memory>

#include <QDialog>
#include <QEnableSharedFromThis>
#include <QSharedPointer>

namespace Ui {
class RestoreDialog;
}

namespace Vorn {

class RecoveryController;

// The window in which the user searches for damaged project packages and repairs the ones chosen.
// Thin: it shows what its RecoveryController holds. Non-modal; closing it only hides it, so the
// list and the counter are still there when it is shown again.
class RecoverDialog : public QDialog, public QEnableSharedFromThis<RecoverDialog>
{
    Q_OBJECT

public:
    // Starts no search.
    static QSharedPointer<RecoverDialog> create();
    explicit RecoverDialog(QWidget* parent = nullptr);
    ~RecoverDialog() override;

    RecoveryController* controller() const { return m_controller; }

public slots:
    // Escape and the window's close button: ignored while Close is off (a search or repairs run).
    void reject() override;

private slots:
    void findRecoverable();
    void cancel();
    void recover();

private:
    void showView();

    std::unique_ptr<Ui::RestoreDialog> ui;
    RecoveryController* m_controller = nullptr;
};

} // namespace Vorn
