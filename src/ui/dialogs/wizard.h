#pragma once

#include <functional>

#include <QDialog>
#include <QEnableSharedFromThis>
#include <QModelIndex>
#include <QSharedPointer>
#include <QString>

#include "core/question.h"
#include "monitor/monitoredfolders.h"

class QStringListModel;

namespace Ui {
class Wizard;
}

namespace Vorn {

class FocusReturn;

enum class WizardTab : int
{
    Eula = 0,
    Monitor = 1,
};

// The first-run set-up: the end-user agreement, then the monitored folders (added, removed or
// imported from a backup). Finishing stores "completedWizard" = true. The project monitor is
// stopped while the wizard is open; a completed wizard with folders restarts it when it goes and
// waits under a progress dialog for the first search of the folders.
class Wizard : public QDialog, public QEnableSharedFromThis<Wizard>
{
    Q_OBJECT

public:
    // The path of "eula.txt" to read; an empty or missing path means it is missing.
    using EulaLookup = std::function<QString()>;
    // Imports a backup (the backup dialog unless replaced); returns the archive's path, or an empty
    // text when nothing was imported.
    using BackupImporter = std::function<QString()>;

    static QSharedPointer<Wizard> create(EulaLookup eulaLookup = {});

    explicit Wizard(QWidget* parent = nullptr, EulaLookup eulaLookup = {});
    ~Wizard() override;

    // 0 at once, without showing, when the agreement could not be read.
    int exec() override;

    WizardTab currentTab() const;
    void setupButtonsAndProgressForTab(WizardTab tab);

    // Replace the message boxes, the folder picker and the backup import (tests script them).
    void setAsker(Asker newAsker);
    void setFolderPicker(MonitoredFolders::FolderPicker picker);
    void setBackupImporter(BackupImporter importer);
    void setSearchQuietCloseDelay(int milliseconds) { m_searchQuietCloseDelayMs = milliseconds; }

    MonitoredFolders& monitoredFolders() { return *m_folders; }
    bool isEulaMissing() const { return m_eulaMissing; }

public slots:
    // Asks before the set-up ends unfinished.
    void reject() override;

private slots:
    void previous();
    void next();
    void importBackup();
    void monitoredPathSelected(QModelIndex index);
    void addMonitoredPath();
    void removeMonitoredPath();
    void loadRootPaths();

private:
    void setupEvents();
    void wireMonitoredFolders();
    void loadEula(const QString& path);
    void complete();

    Ui::Wizard* ui;
    QStringListModel* model;
    MonitoredFolders* m_folders;
    FocusReturn* m_focusReturn = nullptr;
    QString selectedMonitoredPath;
    Asker m_asker;
    BackupImporter m_backupImporter;
    bool m_eulaMissing = false;
    int m_searchQuietCloseDelayMs = 60000;
};

} // namespace Vorn
