#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "core/question.h"

namespace Vorn {

class Task;

// Asks the project monitor to re-read the monitored folders and restarts it. GUI thread.
void restartProjectMonitor();

// The list of monitored root folders behind the preferences' Monitor page and the set-up wizard's
// folders page: loads the rows of root_project_search_paths, adds a folder after a duplicate check
// and removes one, in the preferences also with the catalogue records inside it.
//
// GUI thread. Every statement runs on the task queue; the callbacks hold this object weakly. The
// owning dialog wires the signals to its widgets and reads the two close flags when it goes.
// A change that completes after a preferences list is gone restarts the monitor itself.
class MonitoredFolders : public QObject
{
    Q_OBJECT

public:
    enum class Kind
    {
        Preferences,
        Wizard,
    };

    // Returns the absolute path of the chosen folder, or an empty text when the choice was cancelled.
    using FolderPicker = std::function<QString()>;

    MonitoredFolders(Kind kind, Asker asker, FolderPicker picker, QObject* parent = nullptr);

    void setAsker(Asker asker);
    void setFolderPicker(FolderPicker picker);

    // Queues a load, at the front of the queue in the preferences and at the back in the wizard (behind
    // the creation of the databases at first start). Only the newest load reports.
    void load();
    // Asks for a folder and adds it unless it is "/" or already listed.
    void add();
    // Removes `folder` (as the list shows it) after asking; an empty folder does nothing.
    void remove(const QString& folder);

    // The folders as last loaded.
    QStringList folders() const { return m_folders; }

    bool restartMonitorOnClose() const { return m_restartMonitorOnClose; }
    bool searchOnClose() const { return m_searchOnClose; }
    void requestSearchOnClose() { m_searchOnClose = true; }

    // Statements of the removal, exposed for the tests of their matching. `folder` is the stored
    // folder without a trailing "/"; the records inside it are those whose filepath begins with
    // the folder followed by "/", compared case-sensitively.
    static QString countRecordsStatement(const QString& folder);
    static QStringList deleteRecordsStatements(const QString& folder);

signals:
    // A load was queued: the list must let go of its rows until loaded() arrives.
    void loadStarted();
    void loaded(const QStringList& folders);
    void loadFailed();
    // Preferences only: the Remove button's state during a removal.
    void removeEnabled(bool enabled);
    // A removal is about to change the list, which stays disabled until the next load.
    void listDisabled();
    // A folder was added or removed.
    void changed();

private:
    void queueDuplicateCheck(const QString& folder);
    void queueCount(const QString& folder);
    // `after` is the task whose callback is running (the follow-up runs next), or null for the back
    // of the queue. A removal goes on after its list is gone, so these hold the list weakly.
    static void queueFolderDelete(const QPointer<MonitoredFolders>& self, Kind kind, const QString& folder,
                                  bool deleteRecords, const std::shared_ptr<Task>& after);
    static void queueRecordsDelete(const QPointer<MonitoredFolders>& self, const QString& folder,
                                   const std::shared_ptr<Task>& after);
    void finishChange(bool reenableRemove);
    bool confirmRemoval(const QString& folder);

    Kind m_kind;
    Asker m_asker;
    FolderPicker m_picker;
    QStringList m_folders;
    quint64 m_loadGeneration = 0;
    bool m_restartMonitorOnClose = false;
    bool m_searchOnClose = false;
};

} // namespace Vorn
