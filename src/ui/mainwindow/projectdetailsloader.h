#pragma once

#include <functional>

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include "ui/mainwindow/projectdetailssnapshot.h"

class QSqlDatabase;

namespace Vorn {

// Reads one project's record, its collections and tags, and what its package shows (preview, ARA
// mark, active alternative) in one task at the front of the task queue, so the package is never
// read on the GUI thread. The callbacks run on the GUI thread.
class ProjectDetailsLoader
{
public:
    using Done = std::function<void(const ProjectDetailsSnapshot&)>;
    using Failed = std::function<void(const QString& error)>;

    virtual ~ProjectDetailsLoader();

    virtual void load(qint64 projectId, Done done, Failed failed);

    // Worker thread: the snapshot of the project on that connection. Throws DbException
    // when the record cannot be read. A package whose information cannot be read still gives a
    // complete snapshot: no preview, no ARA mark.
    static ProjectDetailsSnapshot read(QSqlDatabase& database, qint64 projectId);

    // "<tempo> BPM - <numerator>/<denominator> - <key>", and " - ARA" when hasAra; null values are
    // empty text, a whole tempo shows without decimals.
    static QString detailsLine(const QVariant& bpm, const QVariant& numerator, const QVariant& denominator,
                               const QVariant& key, bool hasAra);
};

} // namespace Vorn
