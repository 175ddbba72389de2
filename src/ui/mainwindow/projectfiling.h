#pragma once

#include <QObject>
#include <QString>

#include "ui/widgets/filtertype.h"

namespace Vorn {

// Files a project into a collection, genre or tag, or takes it out, through the task queue (at
// the front: the user waits). Free of widgets; the answers come back as signals on the GUI thread,
// and only while this object exists.
//
// Filing is idempotent: a pair that is already stored is not stored again, so filing twice (menus
// checked twice, a stale check mark) leaves one row.
class ProjectFiling : public QObject
{
    Q_OBJECT

public:
    explicit ProjectFiling(QObject* parent = nullptr);

    // Queue the statement (FilterStatements::file or unfile) and return true, or log why not and return
    // false (an id below 1, an unsupported type). A failed filing also alerts; a failed unfiling only logs.
    bool associate(FilterType type, long long filterID, long long projectID);
    bool disassociate(FilterType type, long long filterID, long long projectID);

signals:
    void associated(FilterType type, long long filterID, long long projectID);
    void disassociated(FilterType type, long long filterID, long long projectID);
    void failed(FilterType type, long long filterID, long long projectID);
};

} // namespace Vorn
