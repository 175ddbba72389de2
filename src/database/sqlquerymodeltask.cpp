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
    QList<qint64> filledKeys;
    fetchAll(*filled, keys ? &filledKeys : nullptr);
    if (filled->lastError().isValid()) {
        const QSqlQuery failed = filled->query();
        {
            TaskManager::noteStatementError(failed.lastError().text(), *database);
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
        if (keys)
            *keys = std::move(filledKeys);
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
