#pragma once

#include <functional>

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "ui/widgets/filtertype.h"

namespace Vorn {

class QueryBuilder;
class RecoverDialog;

// Runs the dialogs that the main window opens from its actions and buttons (release details,
// preferences, project recovery, backup export and import, the sidebar's add and remove) and the
// notice of a monitored folder that changed, and tells the window by signals what to reload after
// each. One recovery dialog is made with the launcher and kept for its lifetime: closing it only
// hides it. The dialogs and the monitor calls around an import are virtual, so that a test records
// them instead of running them. GUI thread.
class DialogLauncher : public QObject
{
    Q_OBJECT

public:
    enum class BackupType
    {
        IMPORT = 0,
        EXPORT = 1,
    };

    explicit DialogLauncher(QObject* parent = nullptr);
    ~DialogLauncher() override;

    // The release details of `projectId`; projectEdited() when they were saved.
    void showReleaseDialog(qint64 projectId);
    // The preferences over the table's builder, their failures logged; preferencesClosed() after a
    // run, and columnOrderChanged() while it moves the table's columns.
    void showPreferencesDialog(QueryBuilder* builder);
    // Shows the recovery dialog, or brings it to the front when it is open.
    void showRecoverProjectsDialog();
    // catalogueExported() when the export ran. Failures of the dialog are logged.
    void exportBackup();
    // The monitor stops for the import, then searches its folders again, also when the dialog
    // failed (logged); catalogueReplaced() when the import ran.
    void importBackup();
    // A modal notice: a monitored folder was renamed or removed.
    void showMonitoredFolderChangedNotice();

    // The sidebar's add dialog for `type`, its name field filled with `name`. `onAdded` gets the new
    // entry's key while the dialog is still open.
    void addFilter(FilterType type, const QString& name, const std::function<void(qint64)>& onAdded = {});
    // The sidebar's remove dialog for one entry; 1 when it removed the entry.
    int removeFilter(FilterType type, qint64 id, const QString& name);

signals:
    void projectEdited();
    void preferencesClosed();
    void columnOrderChanged();
    void catalogueExported();
    // Ids may now name other projects: nothing may stay selected under an old one.
    void catalogueReplaced();

protected:
    // The dialogs; each returns the dialog's result (1 accepted).
    virtual int runBackupDialog(BackupType type);
    virtual int runReleaseDialog(qint64 projectId);
    virtual int runPreferencesDialog(QueryBuilder* builder);
    virtual void presentRecoverDialog();
    // The project monitor around a backup import.
    virtual void stopProjectMonitor();
    virtual void requestUpdateWatchedDirs();
    virtual void restartProjectMonitor();

private:
    QSharedPointer<RecoverDialog> m_recoverDialog;
};

} // namespace Vorn
