#pragma once

#include <exception>
#include <functional>

#include <QList>
#include <QObject>
#include <QString>

#include "core/question.h"
#include "core/workerpool.h"
#include "projects/recoverableproject.h"
#include "projects/recoverysearchresult.h"

class QStandardItemModel;

namespace Vorn {

class Exception;
class RecoverableProjectsModel;

// The work of the project recovery dialog, free of widgets: the search for damaged packages on the
// task queue's worker, the list of what it found, and the repair of the checked rows one after the
// other on a thread of its own, each row's outcome taken in on the GUI thread. What the dialog should
// show (buttons, bar, status line) is kept in view(); viewChanged() follows every change of it. GUI
// thread only, but for the search and the repairs themselves.
class RecoveryController : public QObject
{
    Q_OBJECT

public:
    // Runs on the task queue's worker; may throw.
    using Search = std::function<RecoverySearchResult()>;
    // Repairs one package on the controller's repair thread; a Vorn::Exception fails that package
    // only, anything else thrown ends the run.
    using Repair = std::function<RecoverableProject::Outcome(const RecoverableProject&)>;
    // Tells the user how a run ended: a text and an informative text.
    using Notifier = std::function<void(const QString& text, const QString& informativeText)>;

    struct View
    {
        bool findEnabled = true;
        bool recoverEnabled = false;
        bool closeEnabled = true;
        bool listEnabled = true;
        // A range of 0 to 0 is a busy indicator.
        bool barEnabled = false;
        int barMinimum = 0;
        int barMaximum = 100;
        int barValue = 0;
        QString status;
        // The last search found damaged packages that cannot be repaired (unrecoverableModel()).
        bool unrecoverableShown = false;
    };

    explicit RecoveryController(QObject* parent = nullptr);
    ~RecoveryController() override;

    // The defaults search below the monitored folders and repair with repairProject(), which reads
    // each repaired package back as the catalogue does.
    // Without an asker every question is answered No; without a notifier nothing is told.
    void setSearch(Search search);
    void setRepair(Repair repair);
    void setAsker(Asker asker);
    void setNotifier(Notifier notifier);

    RecoverableProjectsModel* model() const { return m_model; }
    // One read-only row per damaged package the last search found without a usable backup:
    // "<path> (<why>)", neither checkable nor editable.
    QStandardItemModel* unrecoverableModel() const { return m_unrecoverableModel; }
    const View& view() const { return m_view; }
    // Repairs since the list was last filled, over every run.
    quint32 recoveredCount() const { return m_recoveredCount; }

    // Empties the list and queues the search at the back of the task queue. Its result reaches
    // this object as a queued call on the GUI thread, or nowhere when the object is gone by then; a
    // failed search is reported and leaves the controls usable again.
    void findRecoverable();
    // Asks, then repairs every checked row in order, with the bar counting this run's repairs. The
    // run goes on after this returns; Find, Recover, Close and the list are off until it ends.
    void recover();

signals:
    void viewChanged();

private:
    void setSearchResult(const RecoverySearchResult& result);
    void searchFailed();
    void showListed();
    // What a repair on the repair thread came to.
    struct Attempt
    {
        RecoverableProject project;
        RecoverableProject::Outcome outcome;
        // The message of the program's own exception, which fails this package only.
        QString failure;
        bool failed = false;
        // Anything else thrown, which ends the run.
        std::exception_ptr error;
    };

    void repairCheckedRows(int checked);
    void repairNextRow();
    void takeAttempt(int row, const Attempt& attempt);
    bool noteAttempt(const Attempt& attempt);
    void finishRun();
    void failRun(const std::exception_ptr& error);
    void noteRollBack(const RecoverableProject& project);
    QString runDetails() const;

    RecoverableProjectsModel* m_model = nullptr;
    QStandardItemModel* m_unrecoverableModel = nullptr;
    View m_view;
    quint32 m_recoveredCount = 0;
    Search m_search;
    Repair m_repair;
    Asker m_asker;
    Notifier m_notifier;
    // Folders holding copies of the files replaced during the current run.
    QStringList m_keptFolders;
    // What the current run's repairs put back: alternatives rolled back to a backup, packages given a
    // new information list.
    QStringList m_rolledBack;
    QStringList m_newInformation;
    // "<path>: <reason>" of each checked package the current run did not repair.
    QStringList m_notRepaired;
    // The current run: its checked rows, those repaired, and the row to look at next.
    int m_checkedThisRun = 0;
    int m_repairedThisRun = 0;
    int m_nextRow = 0;
    // Runs the repairs, which read and write packages, one after the other. Last, so it has ended
    // before anything else goes; its jobs reach this object only through a QPointer.
    WorkerPool m_repairer{1};
};

} // namespace Vorn
