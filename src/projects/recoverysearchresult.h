#pragma once

#include <QList>
#include <QString>

#include "projects/recoverableproject.h"

namespace Vorn {

// What one search for damaged packages found: those it can repair, and those it cannot.
struct RecoverySearchResult
{
    // A damaged package that nothing inside it can repair (no usable backup, every backup damaged,
    // backups that link out of the package...), and why, for the log and the window.
    struct Unrecoverable
    {
        QString path;
        QString reason;
    };

    QList<RecoverableProject> recoverable;
    QList<Unrecoverable> unrecoverable;
};

} // namespace Vorn
