#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <QList>
#include <QString>

class QSqlQueryModel;

namespace Vorn {

// A thread of its own that reads the main catalogue for the queries a user waits on (the search
// box), so they never queue behind the task queue's writes. It sees what the task queue has
// committed. Each result gets a read-only connection of its own, closed when the result is disposed
// here: a catalogue replaced meanwhile (a backup import) is read afresh by the next query, and no
// connection is ever used by two threads.
class SearchReader
{
public:
    SearchReader();
    // Runs what is queued (disposals included), then ends the thread.
    ~SearchReader();

    SearchReader(const SearchReader&) = delete;
    SearchReader& operator=(const SearchReader&) = delete;

    // Any thread. Fills a query model with every row of `sql`; `done` runs on the reader thread with
    // the model, moved to the application's thread and owned by the receiver (give it back through
    // dispose()), and its last column's keys (SqlQueryModelTask::fetchAll), or with null and the
    // error text.
    using Done = std::function<void(QSqlQueryModel* model, QList<qint64> keys, const QString& error)>;
    void fill(const QString& sql, Done done);
    // Any thread: deletes a model filled here, on the reader thread, and closes its connection.
    void dispose(QSqlQueryModel* model);
    // Deletes a model filled here on the calling thread, for when no reader is left.
    static void disposeNow(QSqlQueryModel* model);
    static bool filledHere(const QSqlQueryModel* model);

private:
    void post(std::function<void()> job);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_ending = false;
    quint64 m_connections = 0; // reader thread only
    std::thread m_thread;
};

} // namespace Vorn
