#pragma once

#include <QHash>
#include <QStringList>

#include "platform/fileeventservice.h"

namespace Vorn {

// Stands in for the watches of packages the watch limit left unwatched. A package's stamp sums up
// what its watches would see: the package folder, its watched folders and the parts of its spread
// folders, each with the name, identity, size and change time of every entry in it. A search on
// the timer then reports only the packages whose stamp changed, not the whole unwatched library
// every time. Not thread-safe: one thread uses it.
class PackageStamps
{
public:
    // The packages among `packages` first seen or changed since the previous call; forgets those
    // not among them.
    QStringList changed(const QStringList& packages, const FileEventService::PackageLayout& layout);

private:
    QHash<QString, quint64> m_stamps;
};

} // namespace Vorn
