#pragma once

#include <memory>
#include <mutex>

#include <QAbstractItemModel>
#include <QList>
#include <QtGlobal>

class QSqlQueryModel;

namespace Vorn {

class Exception;
class QueryBuilder;
class SearchReader;
class SqlQueryModelTask;

// Guards the result a reload task hands over from the worker. Recursive: the model's operations call
// each other with it held, and the view holds it across its own selection handling.
extern std::recursive_mutex projectsModelMutex;

// The projects table's model: the rows of the query builder's current SELECT, with each cell shown
// as text or as a painter value (StarRating, ProgressBar, BoolDot) by its column's format. The
// SELECT's last column, project_id, is hidden: columnCount() is its position.
//
// Reloads: reload() queues the query on the task queue and returns at once. The worker fills a new
// result; the model takes it in on the GUI thread inside a model reset, then emits layoutChanged(),
// whose handlers (the window restores its selection by project id there) run while isReloading() is
// still true. Reloads coalesce: at most one runs and one waits; the waiting one runs once, with the
// builder's query at that time. A failed reload keeps the rows on show and is logged. The model may
// be destroyed with a reload queued: the late result is dropped.
//
// GUI thread only; no call here runs SQL.
class ProjectsTableModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The builder is not owned and must outlive the model.
    ProjectsTableModel(QueryBuilder* builder, QObject* parent = nullptr);
    ~ProjectsTableModel() override;

    void reload();
    // A reload for the search box: read on a connection of its own, so that writes queued on the
    // task queue never wait in front of it. It shows what the queue has committed.
    void reloadForSearch();
    // A reload runs or waits; true until the handlers of the last reload's layoutChanged() ran.
    bool isReloading() const;
    void lock();
    void unlock();

    // Row of the project in the rows on show, or -1.
    int rowForProjectID(long long projectID) const;
    // Project id in that row, or -1 for a row out of range or without a valid id.
    long long projectIDForRow(int row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    // Puts a reload task at the back of the task queue. Tests override it to hold tasks back.
    virtual void queueReloadTask(const SqlQueryModelTask& task);

private:
    struct Handover;
    class ReloadTicket;

    void queueReload();
    void startReload();
    void startSearchReload(const std::shared_ptr<ReloadTicket>& ticket);
    void takeInSearchResult(quint64 sequence, QSqlQueryModel* result, QList<qint64> ids);
    void takeInReload(quint64 sequence);
    void reloadFailed(quint64 sequence, const Exception& exception);
    void reloadEnded(quint64 sequence);

    QueryBuilder* queryBuilder;
    // What the worker hands over, shared with every reload task so a late worker never writes into
    // a destroyed model.
    std::shared_ptr<Handover> m_handover;
    // Made at the first search; the results it filled are disposed on it.
    std::unique_ptr<SearchReader> m_searchReader;
    // The rows on show; replaced only inside a model reset. Null shows nothing.
    QSqlQueryModel* queryModel = nullptr;
    // The project id of each row on show (-1 for none), read with the rows off the GUI thread and
    // replaced with them: finding the selected project after a reload never reads the rows here.
    QList<qint64> m_rowIds;
    quint64 m_lastSequence = 0;
    quint64 m_runningSequence = 0; // 0: none runs
    bool m_reloadWaiting = false;
    bool m_searchWaiting = false; // the next reload to start reads for the search box
    const Qt::ItemFlags itemFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
};

} // namespace Vorn
