#pragma once

#include <functional>

#include <QDialog>
#include <QEnableSharedFromThis>
#include <QList>
#include <QModelIndex>
#include <QSharedPointer>
#include <QString>

#include "core/question.h"
#include "database/field.h"
#include "database/statuslabellist.h"
#include "monitor/monitoredfolders.h"
#include "ui/widgets/filtertype.h"

class QCloseEvent;
class QKeyEvent;
class QStandardItemModel;
class QStringListModel;

namespace Ui {
class PreferencesDialog;
}

namespace Vorn {

class QueryBuilder;
class ToolButton;

// The settings window: General, Monitor (monitored folders, genre from folder), Columns, Status
// (status labels) and Advanced (log level, ARA projects as Intel). Made by create(), which starts
// the loads of the two lists; the owner runs exec() and releases it. When it goes it restarts the
// project monitor if the folders changed, or runs a search under a progress dialog if one was asked
// for.
class PreferencesDialog : public QDialog, public QEnableSharedFromThis<PreferencesDialog>
{
    Q_OBJECT

public:
    // The filter dialogs of the Status page (AddFilterForm and RemoveFilter unless replaced); each
    // returns 1 when it changed the labels.
    struct StatusLabelDialogs
    {
        std::function<int(FilterType type)> add;
        std::function<int(FilterType type, const QString& name, long long id)> rename;
        std::function<int(FilterType type, long long id, const QString& name)> remove;
    };

    static QSharedPointer<PreferencesDialog> create(QueryBuilder* queryBuilder);

    explicit PreferencesDialog(QueryBuilder* builder, QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    // 0 at once, without showing, when a list failed to load.
    int exec() override;
    void done(int result) override;
    bool hasLoadFailed() const { return loadFailed; }

    // Replaces the message boxes, the folder picker and the filter dialogs (tests script them).
    void setAsker(Asker newAsker);
    void setFolderPicker(MonitoredFolders::FolderPicker picker);
    void setStatusLabelDialogs(StatusLabelDialogs dialogs);
    // How long the closing search may stay quiet before its progress dialog offers Close.
    void setSearchQuietCloseDelay(int milliseconds) { m_searchQuietCloseDelayMs = milliseconds; }

    MonitoredFolders& monitoredFolders() { return *m_folders; }

    void loadRootPaths();
    void loadStatusLabels();
    void saveColumnSettings();

signals:
    void columnOrderChanged();

public slots:
    void selectTab(int tabIndex);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void showGeneralTab();
    void showMonitorTab();
    void showColumnsTab();
    void showStatusTab();
    void showAdvancedTab();
    void addMonitoredPath();
    void removeMonitoredPath();
    void monitoredPathSelected(QModelIndex index);
    void addStatusLabel();
    void removeStatusLabel();
    void renameStatusLabel();
    void statusLabelSelected(QModelIndex index);
    void statusTableChanged(int arg1);
    void logLevelChanged(int index);
    void onGenreFromDirCheckStateChanged(int arg1);
    void launchARAInRosettaCheckStateChanged(int state);

private:
    void setupEvents();
    void wireMonitoredFolders();
    void wireStatusLabels();
    void fillLogLevels();
    void fillColumnsPage();
    bool chosenStatusLabel(StatusLabelList::Label& label) const;
    FilterType chosenFilterType() const;
    void setGenreFromDirCheckSilently(bool checked);

    Ui::PreferencesDialog* ui;
    QStringListModel* rootPathsModel;
    QStandardItemModel* statusLabelsModel;
    // The two lists' loads; each holds its owner weakly in its callbacks.
    MonitoredFolders* m_folders;
    StatusLabelList* m_statusLabels;
    bool loadFailed = false;
    QueryBuilder* queryBuilder;
    QList<Field> fields;
    QList<ToolButton*> tabButtons;
    QString selectedMonitoredPath;
    Asker m_asker;
    StatusLabelDialogs m_statusLabelDialogs;
    int m_searchQuietCloseDelayMs = 60000;
};

} // namespace Vorn
