#include "projectstablemodel.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QAccessible>
#include <QDebug>
#include <QPointer>
#include <QSqlQueryModel>

#include "core/exception.h"
#include "database/guihandoff.h"
#include "database/querybuilder.h"
#include "database/querymodelslots.h"
#include "database/searchreader.h"
#include "database/sqlquerymodeltask.h"
#include "database/taskmanager.h"
#include "ui/mainwindow/cellvalue.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

std::recursive_mutex projectsModelMutex;

namespace {

// A result belongs to the connection that filled it and is deleted on that connection's thread.
void disposeResult(QSqlQueryModel* result, SearchReader* reader)
{
    if (!result)
        return;
    if (SearchReader::filledHere(result)) {
        if (reader)
            reader->dispose(result);
        else
            SearchReader::disposeNow(result);
        return;
    }
    QueryModelSlots::disposeOnWorker({result});
}

} // namespace

struct ProjectsTableModel::Handover
{
    // Written by the worker, taken by the GUI thread; all under projectsModelMutex.
    QSqlQueryModel* incoming = nullptr;
    QList<qint64> incomingIds; // of `incoming`'s rows
    // What `incoming` and the rows on show were read from; empty for a search box's result.
    SqlQueryModelTask::Source incomingSource;
    SqlQueryModelTask::Source shownSource;

    ~Handover()
    {
        std::scoped_lock lock(projectsModelMutex);
        disposeResult(incoming, nullptr);
    }
};

// Lives as long as any copy of one reload task's callbacks. When the task is dropped without running
// them (the queue discards its work at shutdown), its end still reaches the model, so isReloading()
// never sticks. Any thread.
class ProjectsTableModel::ReloadTicket
{
public:
    ReloadTicket(ProjectsTableModel* owner, quint64 number) : model(owner), sequence(number) {}

    ~ReloadTicket()
    {
        GuiHandOff::post([model = model, sequence = sequence] {
            if (model)
                model->reloadEnded(sequence);
        });
    }

    ReloadTicket(const ReloadTicket&) = delete;
    ReloadTicket& operator=(const ReloadTicket&) = delete;

    const QPointer<ProjectsTableModel> model;
    const quint64 sequence;
};

ProjectsTableModel::ProjectsTableModel(QueryBuilder* builder, QObject* parent)
    : QAbstractItemModel(parent), queryBuilder(builder), m_handover(std::make_shared<Handover>())
{
    CellValue::registerTypes();
}

ProjectsTableModel::~ProjectsTableModel()
{
    std::scoped_lock lock(projectsModelMutex);
    disposeResult(queryModel, m_searchReader.get());
    queryModel = nullptr;
}

void ProjectsTableModel::reload()
{
    // Whatever asked for it may have written just before (an edit): the worker's read sees it.
    m_searchWaiting = false;
    queueReload();
}

void ProjectsTableModel::reloadForSearch()
{
    // A plain reload already waiting serves the search too.
    if (!m_reloadWaiting)
        m_searchWaiting = true;
    queueReload();
}

void ProjectsTableModel::queueReload()
{
    if (m_runningSequence != 0) {
        m_reloadWaiting = true;
        return;
    }
    startReload();
}

void ProjectsTableModel::startReload()
{
    const quint64 sequence = ++m_lastSequence;
    m_runningSequence = sequence;
    auto ticket = std::make_shared<ReloadTicket>(this, sequence);
    std::shared_ptr<Handover> shared = m_handover;
    if (std::exchange(m_searchWaiting, false)) {
        startSearchReload(ticket);
        return;
    }

    SqlQueryModelTask task(queryBuilder->select(), projectsModelMutex, &shared->incoming,
                           TaskManager::instance().mainDb);
    task.shown = &shared->shownSource;
    task.filled = &shared->incomingSource;
    task.keys = &shared->incomingIds;
    task.callback = [ticket, shared](std::shared_ptr<Task>) {
        if (ticket->model)
            ticket->model->takeInReload(ticket->sequence);
    };
    task.errorCallback = [ticket, shared](std::shared_ptr<Task>, const Exception& exception) {
        if (ticket->model)
            ticket->model->reloadFailed(ticket->sequence, exception);
    };
    queueReloadTask(task);
}

// The search box's reload reads on the search reader, so that no write queued on the worker holds
// it up. The result comes to the GUI thread directly; one whose model is gone is deleted there.
void ProjectsTableModel::startSearchReload(const std::shared_ptr<ReloadTicket>& ticket)
{
    if (!m_searchReader)
        m_searchReader = std::make_unique<SearchReader>();
    m_searchReader->fill(
        queryBuilder->select(), [ticket](QSqlQueryModel* filled, QList<qint64> ids, const QString& error) {
            // Reader thread.
            const bool posted = GuiHandOff::post([ticket, filled, error, ids = std::move(ids)] {
                if (!ticket->model) {
                    SearchReader::disposeNow(filled);
                    return;
                }
                if (error.isEmpty())
                    ticket->model->takeInSearchResult(ticket->sequence, filled, ids);
                else
                    ticket->model->reloadFailed(ticket->sequence, DbException(error));
            });
            if (!posted)
                SearchReader::disposeNow(filled);
        });
}

void ProjectsTableModel::takeInSearchResult(quint64 sequence, QSqlQueryModel* result, QList<qint64> ids)
{
    if (sequence != m_runningSequence) {
        disposeResult(result, m_searchReader.get());
        return;
    }
    {
        std::scoped_lock lock(projectsModelMutex);
        disposeResult(std::exchange(m_handover->incoming, result), m_searchReader.get());
        m_handover->incomingSource = {};
        m_handover->incomingIds = std::move(ids);
    }
    takeInReload(sequence);
}

void ProjectsTableModel::queueReloadTask(const SqlQueryModelTask& task)
{
    TaskManager::addTask(task, false);
}

void ProjectsTableModel::takeInReload(quint64 sequence)
{
    if (sequence != m_runningSequence)
        return;
    QSqlQueryModel* result = nullptr;
    {
        std::scoped_lock lock(projectsModelMutex);
        result = m_handover->incoming;
        m_handover->incoming = nullptr;
    }
    if (result) {
        beginResetModel();
        QSqlQueryModel* previous = nullptr;
        {
            std::scoped_lock lock(projectsModelMutex);
            previous = queryModel;
            queryModel = result;
            m_rowIds = std::exchange(m_handover->incomingIds, {});
            m_handover->shownSource = std::move(m_handover->incomingSource);
            m_handover->incomingSource = {};
        }
        endResetModel();
        disposeResult(previous, m_searchReader.get());
    }
    QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
    // The reset has already moved the rows; the empty layout change tells the window that a
    // reload has been taken in, also when it failed to fill a new result.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
    reloadEnded(sequence);
}

void ProjectsTableModel::reloadFailed(quint64 sequence, const Exception& exception)
{
    qCCritical(lcUi) << "Could not reload projects table!" << exception;
    reloadEnded(sequence);
}

void ProjectsTableModel::reloadEnded(quint64 sequence)
{
    if (sequence != m_runningSequence)
        return;
    m_runningSequence = 0;
    if (m_reloadWaiting) {
        m_reloadWaiting = false;
        startReload();
    }
}

bool ProjectsTableModel::isReloading() const
{
    return m_runningSequence != 0 || m_reloadWaiting;
}

void ProjectsTableModel::lock()
{
    projectsModelMutex.lock();
}

void ProjectsTableModel::unlock()
{
    projectsModelMutex.unlock();
}

int ProjectsTableModel::rowForProjectID(long long projectID) const
{
    // -1 stands for a row without an id: no project has it.
    if (projectID < 0)
        return -1;
    std::scoped_lock lock(projectsModelMutex);
    return static_cast<int>(m_rowIds.indexOf(projectID));
}

long long ProjectsTableModel::projectIDForRow(int row) const
{
    std::scoped_lock lock(projectsModelMutex);
    return row >= 0 && row < m_rowIds.size() ? m_rowIds.at(row) : -1;
}

QModelIndex ProjectsTableModel::index(int row, int column, const QModelIndex& parent) const
{
    std::scoped_lock lock(projectsModelMutex);
    // Cells outside the rows on show (the hidden id column too) have no index.
    return hasIndex(row, column, parent) ? createIndex(row, column) : QModelIndex();
}

QModelIndex ProjectsTableModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int ProjectsTableModel::rowCount(const QModelIndex& parent) const
{
    std::scoped_lock lock(projectsModelMutex);
    if (parent.isValid() || !queryModel)
        return 0;
    return queryModel->rowCount();
}

int ProjectsTableModel::columnCount(const QModelIndex& parent) const
{
    std::scoped_lock lock(projectsModelMutex);
    if (parent.isValid() || !queryModel)
        return 0;
    // An empty or failed result has no columns; it never hides one it does not have.
    return std::max(0, queryModel->columnCount() - 1);
}

// Only the root has children (the rows); views and model checks expect it to say so.
bool ProjectsTableModel::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && rowCount() > 0 && columnCount() > 0;
}

QVariant ProjectsTableModel::data(const QModelIndex& index, int role) const
{
    std::scoped_lock lock(projectsModelMutex);
    if (!queryModel || !index.isValid())
        return QVariant();
    const QVariant value = queryModel->data(queryModel->index(index.row(), index.column()), role);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return value;
    const auto column = static_cast<unsigned short>(index.column());
    return CellValue::fromQuery(queryBuilder->visibleFieldFormat(column), value, index.row(), index.column());
}

QVariant ProjectsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    std::scoped_lock lock(projectsModelMutex);
    if (!queryModel)
        return QVariant();
    return queryModel->headerData(section, orientation, role);
}

Qt::ItemFlags ProjectsTableModel::flags(const QModelIndex& index) const
{
    // The root is no cell.
    return index.isValid() ? itemFlags : Qt::ItemFlags();
}

} // namespace Vorn
