#pragma once

#include <QDate>
#include <QDialog>
#include <QEnableSharedFromThis>
#include <QSharedPointer>

class QCheckBox;
class QDateEdit;
class QFrame;
class QLineEdit;
class QPushButton;

namespace Vorn {

class MonthlyCalendar;
struct ReleaseDetails;

// Edits the release details of one project: names, codes, completed, publicly released and the
// release date, picked in a month view that stays in step with a date edit. exec() returns 1 once the
// details were saved.
class ReleaseDialog : public QDialog, public QEnableSharedFromThis<ReleaseDialog>
{
    Q_OBJECT

public:
    static QSharedPointer<ReleaseDialog> create(long long projectID);
    explicit ReleaseDialog(long long projectID, QWidget* parent = nullptr);

    int exec() override;
    // Queues the read of the project's row.
    void load();

    // The form's inputs, for the window and tests.
    QLineEdit* releaseNameEdit = nullptr;
    QLineEdit* artistNameEdit = nullptr;
    QLineEdit* albumEdit = nullptr;
    QLineEdit* isrcEdit = nullptr;
    QLineEdit* upcEdit = nullptr;
    QCheckBox* isCompletedCheckbox = nullptr;
    QCheckBox* publiclyReleasedCheckbox = nullptr;
    QFrame* releaseDateFrame = nullptr;
    QDateEdit* releaseDateEdit = nullptr;
    MonthlyCalendar* releaseCalendar = nullptr;
    QPushButton* doneButton = nullptr;
    QPushButton* cancelButton = nullptr;

public slots:
    void reject() override;

private slots:
    void finished();
    void cancel();
    void publiclyReleasedCheckboxChanged(int state);
    void releaseDateChanged(QDate date);

private:
    void buildForm();
    void fill(const ReleaseDetails& details);
    ReleaseDetails detailsFromForm() const;
    void setDateWidgetsEnabled(bool enabled);
    void saveEnded(bool saved);

    long long projectID;
    bool invalidProjectID = false;
    // From Save until the UPDATE's callback: the result then follows the UPDATE, whatever closed it.
    bool m_saving = false;
};

} // namespace Vorn
