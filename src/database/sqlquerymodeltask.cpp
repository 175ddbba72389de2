#include "sqlquerymodeltask.h"

#include <exception>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>

#include "core/exception.h"
#include "database/taskinvokers.h"
#include "database/taskmanager.h"

namespace Vorn {

SqlQueryModelTask::SqlQueryModelTask(QString sql, std::recursive_mutex& modelLock, QSqlQueryModel** target,
                                     QSqlDatabase& connection)
    : query(std::move(sql)), database(&connection), modelMutex(&modelLock), model(target)
{}

// Worker thread.
quint16 SqlQueryModelTask::exec()
{
    if (skipForStop())
        return 0;
    try {
        return fillAndSwap();
    } catch (...) {
        return postFailure(caughtFailure("Exception caught in SqlQueryModelTask::exec()!",
                                         "Unknown exception caught in SqlQueryModelTask::exec()!"));
    }
}

// Worker thread. The old model is deleted here, inside the caller's lock: its query belongs to the
// connection that only this thread uses.
quint16 SqlQueryModelTask::fillAndSwap()
{
    Source source;
    if (shown) {
        source = {query, TaskManager::instance().contentsVersion(*database)};
        // A search over an unchanged library asks for the table again: its rows are read once.
        if (showsSameRows(source))
            return postDone();
    }
    auto fresh = std::make_unique<QSqlQueryModel>();
    // The driver keeps the text with the model, which goes on this thread: a copy of its own, so
    // that no text of the caller's is freed here inside the driver.
    fresh->setQuery(QString(query.constData(), query.size()), *database);
    QList<qint64> freshKeys;
    fetchAll(*fresh, keys ? &freshKeys : nullptr);
    if (fresh->lastError().isValid()) {
        const QSqlQuery failed = fresh->query();
        {
            TaskManager::noteStatementError(failed.lastError().text(), *database);
            throw DbException(*database, &failed, QStringLiteral("Query had an error"));
        }
    }
    if (QCoreApplication* application = QCoreApplication::instance())
        fresh->moveToThread(application->thread());
    {
        std::scoped_lock lock(*modelMutex);
        delete *model;
        *model = fresh.release();
        if (filled)
            *filled = std::move(source);
        if (keys)
            *keys = std::move(freshKeys);
    }
    return postDone();
}

void SqlQueryModelTask::fetchAll(QSqlQueryModel& model, QList<qint64>* keys)
{
    if (keys)
        keys->clear();
    // The model's own query (a handle sharing its result), positioned as the model's data() does.
    QSqlQuery query = model.query();
    int fetched = 0;
    for (;;) {
        const int rows = model.rowCount();
        const int column = model.columnCount() - 1;
        // Each block's keys are read as soon as it is fetched, while its rows are still in the
        // processor's cache: a pass over every row afterwards cost a sixth of the fill again.
        for (; keys && fetched < rows; ++fetched) {
            const QVariant value = column >= 0 && query.seek(fetched) ? query.value(column) : QVariant();
            bool ok = false;
            const qint64 key = value.isNull() ? -1 : value.toLongLong(&ok);
            keys->append(ok && key >= 0 ? key : -1);
        }
        if (!model.canFetchMore())
            return;
        model.fetchMore();
    }
}

// Worker thread.
bool SqlQueryModelTask::showsSameRows(const Source& source) const
{
    std::scoped_lock lock(*modelMutex);
    return !source.version.isEmpty() && *shown == source;
}

quint16 SqlQueryModelTask::postDone()
{
    if (!callback)
        return 0;
    postCallback(shared_from_this(), callback);
    return 1;
}

} // namespace Vorn
