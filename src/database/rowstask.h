#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <QVariant>

#include "database/task.h"

class QSqlDatabase;

namespace Vorn {

// Reads every row of a SELECT on the worker thread and hands the values to rowsCallback on the GUI
// thread. The task owns what it reads: a caller that went away while the task waited in the queue
// leaves nothing behind for the worker to write into. A failing SELECT posts errorCallback (with a
// DbException) instead.
class RowsTask : public Task
{
public:
    using Rows = QList<QVariantList>;

    RowsTask(QString statement, QSqlDatabase& connection, bool logged = true);

    QString sql;
    QSqlDatabase* database;
    bool logQuery;

    // The rows in the order the database returned them, each the list of its column values.
    std::function<void(std::shared_ptr<Task>, const Rows&)> rowsCallback;

    quint16 exec() override;

private:
    Rows readRows();
};

} // namespace Vorn
