#include "filterremoval.h"

#include <memory>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QSqlQueryModel>

#include "core/exception.h"
#include "database/querymodelslots.h"
#include "database/querytask.h"
#include "database/sqlquerymodeltask.h"
#include "database/taskmanager.h"

// Guards the slot the list task fills on the worker.
std::recursive_mutex removeFilterModelMutex;

namespace {

struct KindStatements
{
    FilterType type;
    const char* typeName;
    const char* affected;
    const char* deletion;
    const char* clearReferences;
    // Log lines of a failure: text, whether the id follows, whether "Reason: " and the exception follow.
    const char* deletionFailed;
    bool deletionDetails;
    const char* clearFailed;
    bool clearWithId;
    bool clearDetails;
};

#define TR(text) QT_TRANSLATE_NOOP("RemoveFilter", text)
const KindStatements kinds[] = {
    {FilterType::SAVED_SEARCH, TR("Saved Search"), "", "DELETE FROM saved_searches WHERE saved_search_id=%1;",
     "", "Could not delete saved search with ID: ", false, "", false, false},
    {FilterType::COLLECTIONS, TR("Collection"),
     "SELECT name FROM projects WHERE project_id IN (SELECT project_id FROM collections_projects_map WHERE "
     "collection_id=%1);",
     "DELETE FROM collections WHERE collection_id=%1;",
     "DELETE FROM collections_projects_map WHERE collection_id=%1", "Could not delete collection with ID: ",
     true, "Could not delete collection projects map entries for ID:", true, true},
    {FilterType::GENRES, TR("Genre"), "SELECT name FROM projects WHERE genre_id=%1;",
     "DELETE FROM genres WHERE genre_id=%1", "UPDATE projects SET genre_id=NULL WHERE genre_id=%1;",
     "Could not delete genre with ID:", true, "Could not clear project's with deleted genre_id:", true, true},
    {FilterType::TAGS, TR("Tag"),
     "SELECT name FROM projects WHERE project_id IN (SELECT project_id FROM project_tag_map WHERE "
     "tag_id=%1);",
     "DELETE FROM tags WHERE tag_id=%1", "DELETE FROM project_tag_map WHERE tag_id=%1",
     "Could not delete tag with ID: ", true, "Could not delete projects tag map entries for tag_id:", true,
     false},
    {FilterType::ARRANGEMENT_STATUS, TR("Arrangement Status"),
     "SELECT name FROM projects WHERE arrangement_status=%1;",
     "DELETE FROM arrangement_status WHERE arrangement_status_id=%1",
     "UPDATE projects SET arrangement_status=0 WHERE arrangement_status=%1",
     "Could not delete arrangement status with ID: ", true,
     "Could not update arrangement stauts to default for projects after removal of status...", false, true},
    {FilterType::LYRICS_STATUS, TR("Lyrics Status"), "SELECT name FROM projects WHERE lyrics_status=%1",
     "DELETE FROM lyrics_status WHERE lyrics_status_id=%1",
     "UPDATE projects SET lyrics_status=0 WHERE lyrics_status=%1",
     "Could not delete lyrics status with ID: ", true,
     "Could not update lyrics status to default for projects after removal of lyrics status...", false, true},
    {FilterType::RECORDING_STATUS, TR("Recording Status"),
     "SELECT name FROM projects WHERE recording_status=%1",
     "DELETE FROM recording_status WHERE recording_status_id=%1",
     "UPDATE projects SET recording_status=0 WHERE recording_status=%1",
     "Could not delete recording status with ID: ", true,
     "Could not update recording status for projects to default after removal of recording status...", false,
     true},
    {FilterType::MIX_MASTER_STATUS, TR("Mix/Master Status"),
     "SELECT name FROM projects WHERE mix_master_status=%1",
     "DELETE FROM mix_master_status WHERE mix_master_status_id=%1",
     "UPDATE projects SET mix_master_status=0 WHERE mix_master_status=%1",
     "Could not delete mix/master status with ID: ", true,
     "Could not update mix/master stauts for projects to default after removal of mix/master status...",
     false, true},
};

const char* const defaultStatusMessages[] = {
    TR("Cannot remove default Arrangement Status! This can only be renamed."),
    TR("Cannot remove default Lyrics Status! This can only be renamed."),
    TR("Cannot remove default Recording Status! This can only be renamed."),
    TR("Cannot remove default Mix/Master Status! This can only be renamed."),
};
#undef TR

const KindStatements* statementsOf(FilterType type)
{
    for (const KindStatements& kind : kinds) {
        if (kind.type == type)
            return &kind;
    }
    return nullptr;
}

QString fill(const char* statement, long long id)
{
    return QString::fromLatin1(statement).arg(id);
}

// The SQL-error callback of one step: its log lines only; the dialog stays open.
std::function<void(std::shared_ptr<Vorn::Task>, const Vorn::DbException&)>
logFailure(const char* text, long long id, bool withId, bool withDetails)
{
    return [text, id, withId, withDetails](std::shared_ptr<Vorn::Task>, const Vorn::DbException& exception) {
        if (withId)
            qCritical() << text << id;
        else
            qCritical() << text;
        if (!withDetails)
            return;
        // The connection belongs to the worker; the exception carries its error text.
        qCritical() << "Reason: " << exception.getDatabaseErrorMessage();
        qCritical() << exception;
    };
}

} // namespace

FilterRemoval::FilterRemoval(FilterType type, long long id, QObject* parent)
    : QObject(parent), m_type(type), m_id(id)
{}

FilterRemoval::~FilterRemoval()
{
    if (m_projects)
        Vorn::QueryModelSlots::disposeOnWorker({m_projects});
}

bool FilterRemoval::isRemovable() const
{
    return statementsOf(m_type) != nullptr;
}

bool FilterRemoval::isDefaultStatus() const
{
    return filterTypeIsStatus(m_type) && m_id == 0;
}

QString FilterRemoval::typeName() const
{
    const KindStatements* kind = statementsOf(m_type);
    return kind ? QCoreApplication::translate("RemoveFilter", kind->typeName) : QString();
}

QString FilterRemoval::affectedProjectsStatement() const
{
    const KindStatements* kind = statementsOf(m_type);
    return kind && *kind->affected ? fill(kind->affected, m_id) : QString();
}

QString FilterRemoval::clearReferencesStatement() const
{
    const KindStatements* kind = statementsOf(m_type);
    return kind && *kind->clearReferences ? fill(kind->clearReferences, m_id) : QString();
}

QString FilterRemoval::deleteStatement() const
{
    const KindStatements* kind = statementsOf(m_type);
    return kind ? fill(kind->deletion, m_id) : QString();
}

// The task fills a slot it shares with its callback; only a callback that still finds this object
// takes the list over.
void FilterRemoval::loadAffectedProjects()
{
    const QString statement = affectedProjectsStatement();
    if (statement.isEmpty())
        return;
    auto incoming = std::make_shared<Vorn::QueryModelSlots>(1);
    QPointer<FilterRemoval> self(this);
    Vorn::SqlQueryModelTask task(statement, removeFilterModelMutex, incoming->slot(0),
                                 Vorn::TaskManager::instance().mainDb);
    task.callback = [self, incoming](std::shared_ptr<Vorn::Task>) {
        if (!self)
            return;
        QSqlQueryModel* list = nullptr;
        {
            std::scoped_lock lock(removeFilterModelMutex);
            list = incoming->take(0);
        }
        if (!list)
            return;
        // The view takes the new list before the old one leaves for the queue's thread.
        QSqlQueryModel* const replaced = std::exchange(self->m_projects, list);
        emit self->affectedProjectsLoaded(list->rowCount());
        if (replaced)
            Vorn::QueryModelSlots::disposeOnWorker({replaced});
    };
    Vorn::TaskManager::addTask(task);
}

void FilterRemoval::remove()
{
    if (isDefaultStatus()) {
        const int kind = static_cast<int>(m_type) - static_cast<int>(FilterType::ARRANGEMENT_STATUS);
        throw Vorn::Exception(QCoreApplication::translate("RemoveFilter", defaultStatusMessages[kind]));
    }
    const KindStatements* kind = statementsOf(m_type);
    if (!kind)
        return;
    QPointer<FilterRemoval> self(this);
    const auto accept = [self](std::shared_ptr<Vorn::Task>) {
        if (self)
            emit self->removed();
    };
    Vorn::QueryTask deletion(deleteStatement(), Vorn::TaskManager::instance().mainDb, true);
    deletion.callback = accept;
    deletion.sqlErrorCallback = logFailure(kind->deletionFailed, m_id, true, kind->deletionDetails);
    const QString clear = clearReferencesStatement();
    if (clear.isEmpty()) {
        Vorn::TaskManager::addTask(deletion);
        return;
    }
    Vorn::QueryTask clearing(clear, Vorn::TaskManager::instance().mainDb, true);
    clearing.callback = [deletion](std::shared_ptr<Vorn::Task> task) { task->addNextTask(deletion); };
    clearing.sqlErrorCallback = logFailure(kind->clearFailed, m_id, kind->clearWithId, kind->clearDetails);
    Vorn::TaskManager::addTask(clearing);
}
