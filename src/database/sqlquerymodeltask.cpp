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

SqlQueryModelTask::SqlQueryModelTask(QString sql, std::recursive_mutex& modelMutex, QSqlQueryModel** model,
                                     QSqlDatabase& database)
    : query(std::move(sql)), database(&database), modelMutex(&modelMutex), model(model)
{}

// Worker thread.
quint16 SqlQueryModelTask::exec()
{
    if (skipForStop())
        return 0;
    std::shared_ptr<const Exception> failure;
    try {
        return fillAndSwap();
    } catch (const DbException& exception) {
        failure = std::make_shared<DbException>(exception);
    } catch (const Exception& exception) {
        failure = std::make_shared<Exception>(exception.message());
    } catch (const std::exception& exception) {
        qCritical() << "Exception caught in SqlQueryModelTask::exec()!";
        qCritical() << exception.what();
        failure = std::make_shared<Exception>(QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        qCritical() << "Unknown exception caught in SqlQueryModelTask::exec()!";
        failure = std::make_shared<Exception>(QStringLiteral("Unknown error!"));
    }
    if (!errorCallback)
        return 0;
    postErrorCallback(shared_from_this(), errorCallback, failure);
    return 1;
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
    auto filled = std::make_unique<QSqlQueryModel>();
    // The driver keeps the text with the model, which goes on this thread: a copy of its own, so
    // that no text of the caller's is freed here inside the driver.
    filled->setQuery(QString(query.constData(), query.size()), *database);
    while (filled->canFetchMore())
        filled->fetchMore();
    if (filled->lastError().isValid()) {
        const QSqlQuery failed = filled->query();
        {
            TaskManager::noteStatementError(failed.lastError().text());
            throw DbException(*database, &failed, QStringLiteral("Query had an error"));
        }
    }
    if (QCoreApplication* application = QCoreApplication::instance())
        filled->moveToThread(application->thread());
    {
        std::scoped_lock lock(*modelMutex);
        delete *model;
        *model = filled.release();
        if (this->filled)
            *this->filled = std::move(source);
    }
    return postDone();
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
