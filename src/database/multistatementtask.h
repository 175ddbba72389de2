#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>

#include "database/task.h"

class QSqlDatabase;

namespace Vorn {

class DbException;

// Runs statements in list order and stops at the first that fails; the earlier ones stay applied,
// unless the task is all-or-nothing: then they run inside one savepoint and a failure undoes them.
class MultistatementTask : public Task
{
public:
    MultistatementTask(QList<QString> texts, QSqlDatabase& connection);
    ~MultistatementTask() override;

    QList<QString> statements;
    QSqlDatabase* database;
    bool allOrNothing = false;
    std::function<void(std::shared_ptr<Task>, const DbException&)> sqlErrorCallback;

    quint16 exec() override;

protected:
    // An unrun statement fails as a statement would: through sqlErrorCallback when there is one.
    void postUnrunFailure(const Exception& reason) override;

private:
    void undo();
};

} // namespace Vorn
