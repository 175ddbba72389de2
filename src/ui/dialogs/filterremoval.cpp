/*
 * Turns a filter kind and an entry id into the remove dialog's statements and queues them on the
 * task manager, answering through signals. loadAffectedProjects runs a query-model task on the
 * main database. The task fills a shared slot under removeFilterModelMutex, and the callback moves
 * the filled model into m_projects. remove() queues either the delete alone or a clearing task
 * whose success callback adds the delete as its next task. The kinds table, indexed by the table
 * id, gives each failing step its log text. Every callback holds a QPointer and emits nothing once
 * the object is gone.
 */
#include "filterremoval.h"

#include <memory>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QSqlQueryModel>

#include "core/exception.h"
#include "database/filterstatements.h"
#include "database/querymodelslots.h"
#include "database/querytask.h"
#include "database/sqlquerymodeltask.h"
#include "database/taskmanager.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

// Guards the slot the list task fills on the worker.
std::recursive_mutex removeFilterModelMutex;

namespace {

// What the removal of an entry of each kind writes to the log when a step fails: the text, whether
// the id follows, whether "Reason: " and the exception follow.
struct KindLog
{
    // Only marked for translation by TR; typeName() translates it later in the RemoveFilter
    // context.
    const char* typeName;
    // Logged when the delete fails, always followed by the id.
    const char* deletionFailed;
    // Whether the reason and the exception follow the delete's failure line; false only for a
    // saved search.
    bool deletionDetails;
    const char* clearFailed;
    // Whether the id follows the clearing's failure text; false for the four status kinds.
    bool clearWithId;
    bool clearDetails;
};

// In the order of the tables (FilterTableId).
#define TR(text) QT_TRANSLATE_NOOP("RemoveFilter", text)
// logOf indexes this array by the integer of table->id, so entry count and order must follow the
// tables; the third entry is what a table whose id converts to 2 logs as.
const KindLog kinds[] = {
    {TR("Saved Search"), "Could not delete saved search with ID: ", false, "", false, false},
    {TR("Collection"), "Could not delete collection with ID: ", true,
     "Could not delete collection projects map entries for ID:", true, true},
    {TR("Genre"), "Could not delete genre with ID:", true,
     "Could not clear project's with deleted genre_id:", true, true},
    {TR("Tag"), "Could not delete tag with ID: ", true,
     "Could not delete projects tag map entries for tag_id:", true, false},
    {TR("Arrangement Status"), "Could not delete arrangement status with ID: ", true,
     "Could not update arrangement stauts to default for projects after removal of status...", false, true},
    {TR("Lyrics Status"), "Could not delete lyrics status with ID: ", true,
     "Could not update lyrics status to default for projects after removal of lyrics status...", false, true},
    {TR("Recording Status"), "Could not delete recording status with ID: ", true,
     "Could not update recording status for projects to default after removal of recording status...", false,
     true},
    {TR("Mix/Master Status"), "Could not delete mix/master status with ID: ", true,
     "Could not update mix/master stauts for projects to default after removal of mix/master status...",
     false, true},
};

// remove() indexes this by the integer of the table's status, so its order must follow that of the
// status values.
const char* const defaultStatusMessages[] = {
    TR("Cannot remove default Arrangement Status! This can only be renamed."),
    TR("Cannot remove default Lyrics Status! This can only be renamed."),
    TR("Cannot remove default Recording Status! This can only be renamed."),
    TR("Cannot remove default Mix/Master Status! This can only be renamed."),
};
#undef TR

// Null when the kind has no table, which typeName() and remove() take as nothing to name or
// remove.
const KindLog* logOf(const FilterTable* table)
{
    return table ? &kinds[static_cast<int>(table->id)] : nullptr;
}

// The SQL-error callback of one step: its log lines only; the dialog stays open.
std::function<void(std::shared_ptr<Task>, const DbException&)> logFailure(const char* text, long long id,
                                                                          bool withId, bool withDetails)
{
    // Captures by value because the callback runs later, on the step's failure, long after this
    // call returned.
    return [text, id, withId, withDetails](std::shared_ptr<Task>, const DbException& exception) {
        if (withId)
            qCCritical(lcUi) << text << id;
        else
            qCCritical(lcUi) << text;
        if (!withDetails)
            return;
        // The connection belongs to the worker; the exception carries its error text.
        qCCritical(lcUi) << "Reason: " << exception.getDatabaseErrorMessage();
        // The exception itself is streamed after its database error text, as a second line.
        qCCritical(lcUi) << exception;
    };
}

} // namespace

// The table is looked up once; every statement and the kind's log entry derive from it.
FilterRemoval::FilterRemoval(FilterType type, long long id, QObject* parent)
    : QObject(parent), m_type(type), m_id(id), m_table(filterTableOf(type))
{}

FilterRemoval::~FilterRemoval()
{
    // A list that arrived is handed to disposeOnWorker rather than deleted on this thread.
    if (m_projects)
        QueryModelSlots::disposeOnWorker({m_projects});
}

bool FilterRemoval::isRemovable() const
{
    return m_table != nullptr;
}

bool FilterRemoval::isDefaultStatus() const
{
    // Only id 0 of a status kind is protected; id 0 of a genre or tag is not.
    return m_table && m_table->isStatus() && m_id == 0;
}

QString FilterRemoval::typeName() const
{
    const KindLog* kind = logOf(m_table);
    // Empty for a kind without a table, so the dialog names nothing.
    return kind ? QCoreApplication::translate("RemoveFilter", kind->typeName) : QString();
}

QString FilterRemoval::affectedProjectsStatement() const
{
    return m_table ? FilterStatements::referringProjectNames(*m_table, m_id) : QString();
}

QString FilterRemoval::clearReferencesStatement() const
{
    return m_table ? FilterStatements::clearReferences(*m_table, m_id) : QString();
}

QString FilterRemoval::deleteStatement() const
{
    return m_table ? FilterStatements::remove(*m_table, m_id) : QString();
}

// The task fills a slot it shares with its callback; only a callback that still finds this object
// takes the list over.
void FilterRemoval::loadAffectedProjects()
{
    const QString statement = affectedProjectsStatement();
    // A kind without a list queues nothing and never emits affectedProjectsLoaded.
    if (statement.isEmpty())
        return;
    // One slot, filled on the worker and emptied by the callback; shared so it lives as long as
    // either side holds it.
    auto incoming = std::make_shared<QueryModelSlots>(1);
    // The callback may run after this object is destroyed; the QPointer then reads null and the
    // list is left in the slot.
    QPointer<FilterRemoval> self(this);
    SqlQueryModelTask task(statement, removeFilterModelMutex, incoming->slot(0),
                           TaskManager::instance().mainDb);
    task.callback = [self, incoming](std::shared_ptr<Task>) {
        if (!self)
            return;
        QSqlQueryModel* list = nullptr;
        {
            std::scoped_lock lock(removeFilterModelMutex);
            // Taken under the same mutex the task was given, so the slot is never read while being
            // filled.
            list = incoming->take(0);
        }
        // An empty slot leaves the old list in place and emits nothing.
        if (!list)
            return;
        // The view takes the new list before the old one leaves for the queue's thread.
        QSqlQueryModel* const replaced = std::exchange(self->m_projects, list);
        emit self->affectedProjectsLoaded(list->rowCount());
        if (replaced)
            QueryModelSlots::disposeOnWorker({replaced});
    };
    TaskManager::addTask(task);
}

void FilterRemoval::remove()
{
    if (isDefaultStatus()) {
        // isDefaultStatus already required a status table, so its status value is present; it
        // picks the matching message.
        const auto kind = static_cast<std::size_t>(*m_table->status);
        // Thrown before anything is queued, so a default status never reaches the database.
        throw Exception(QCoreApplication::translate("RemoveFilter", defaultStatusMessages[kind]));
    }
    const KindLog* kind = logOf(m_table);
    if (!kind)
        return;
    QPointer<FilterRemoval> self(this);
    // Attached only to the delete, so removed() means the entry itself is gone.
    const auto accept = [self](std::shared_ptr<Task>) {
        if (self)
            emit self->removed();
    };
    QueryTask deletion(deleteStatement(), TaskManager::instance().mainDb, true);
    deletion.callback = accept;
    // The delete's failure always logs the id; whether the reason follows depends on the kind.
    deletion.sqlErrorCallback = logFailure(kind->deletionFailed, m_id, true, kind->deletionDetails);
    const QString clear = clearReferencesStatement();
    // Without a clearing statement the delete runs alone.
    if (clear.isEmpty()) {
        TaskManager::addTask(deletion);
        return;
    }
    QueryTask clearing(clear, TaskManager::instance().mainDb, true);
    // The delete is captured by value and added only from the clearing's success callback, so a
    // failed clear never deletes the entry.
    clearing.callback = [deletion](std::shared_ptr<Task> task) { task->addNextTask(deletion); };
    clearing.sqlErrorCallback = logFailure(kind->clearFailed, m_id, kind->clearWithId, kind->clearDetails);
    TaskManager::addTask(clearing);
}

} // namespace Vorn
