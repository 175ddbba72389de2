/*
 * Runs one background thread that takes jobs from a mutex-guarded queue, and fills each query
 * model from a fresh read-only SQLite connection. fill() opens a uniquely named connection and
 * reads every row. It then tags the model with that connection name and moves it to the
 * application thread. dispose() and disposeNow() read the tag, delete the model, then remove its
 * connection. The destructor sets m_ending and joins. run() returns only once the queue is empty,
 * so jobs posted before destruction still run.
 */
#include "searchreader.h"

#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QVariant>

#include "core/constants.h"
#include "database/sqlquerymodeltask.h"

namespace Vorn {

namespace {

const char* const connectionProperty = "searchReaderConnection";

// Any thread: the connection's last user is gone, so dropping its name closes it.
void closeConnection(const QString& name)
{
    QSqlDatabase::removeDatabase(name);
}

} // namespace

SearchReader::SearchReader() : m_thread(&SearchReader::run, this)
{}

SearchReader::~SearchReader()
{
    {
        std::scoped_lock lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SearchReader::post(std::function<void()> job)
{
    {
        std::scoped_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

// Reader thread.
void SearchReader::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void SearchReader::fill(const QString& sql, Done done)
{
    post([this, sql, done = std::move(done)] {
        // The counter gives each fill a name of its own, e.g. search_reader_1 then
        // search_reader_2, so no two results share a connection.
        const QString name = QStringLiteral("search_reader_%1").arg(++m_connections);
        QString error;
        QList<qint64> keys;
        auto filled = std::make_unique<QSqlQueryModel>();
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            database.setDatabaseName(mainDatabasePath());
            database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
            if (database.open()) {
                // A copy of its own: the driver frees its text on this thread.
                filled->setQuery(QString(sql.constData(), sql.size()), database);
                SqlQueryModelTask::fetchAll(*filled, &keys);
                if (filled->lastError().isValid())
                    error = filled->lastError().text();
            } else {
                error = database.lastError().text();
            }
        }
        // On error the model is destroyed before its connection is removed, and done receives
        // null, no keys and the error text.
        if (!error.isEmpty()) {
            filled.reset();
            closeConnection(name);
            done(nullptr, {}, error);
            return;
        }
        filled->setProperty(connectionProperty, name);
        if (QCoreApplication* application = QCoreApplication::instance())
            filled->moveToThread(application->thread());
        done(filled.release(), std::move(keys), QString());
    });
}

void SearchReader::dispose(QSqlQueryModel* model)
{
    if (!model)
        return;
    post([model] { disposeNow(model); });
}

void SearchReader::disposeNow(QSqlQueryModel* model)
{
    if (!model)
        return;
    const QString name = model->property(connectionProperty).toString();
    // The model is deleted before the connection it reads through is removed.
    delete model;
    if (!name.isEmpty())
        closeConnection(name);
}

bool SearchReader::filledHere(const QSqlQueryModel* model)
{
    return model && model->property(connectionProperty).isValid();
}

} // namespace Vorn
