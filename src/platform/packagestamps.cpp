/*
 * Tells which packages changed since the previous call by reducing each to one digest of the names
 * and statuses of its folder, its watched folders, its spread folders and each spread folder's
 * subfolders. changed() compares each package's digest with the one kept from the last call, then
 * keeps only the digests of the packages just given, so a package left out of one call counts as
 * changed when it comes back.
 */
#include "platform/packagestamps.h"

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>

#include "platform/filedigest.h"

namespace Vorn {

namespace {

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The item's status, or a mark that it could not be examined.
void addStatus(FileDigest& stamp, const QByteArray& path)
{
    struct statx status = {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0) {
        // A status that cannot be read adds a zero instead, so the digest still moves when an item
        // vanishes.
        stamp.add(quint64(0));
        return;
    }
    stamp.add(status);
}

// The folder itself and every entry in it; returns the names of its subfolders.
QList<QByteArray> addFolder(FileDigest& stamp, const QByteArray& folder)
{
    QList<QByteArray> subfolders;
    stamp.add(folder);
    addStatus(stamp, folder);
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
    // A folder that cannot be opened adds only its name and status and yields no subfolders.
    if (!dir)
        return subfolders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        stamp.add(name);
        const QByteArray path = folder + '/' + name;
        addStatus(stamp, path);
        // An entry whose type readdir leaves unknown is stamped but never treated as a subfolder.
        if (entry->d_type == DT_DIR)
            subfolders.append(name);
    }
    return subfolders;
}

quint64 stampOf(const QString& package, const FileEventService::PackageLayout& layout)
{
    FileDigest stamp;
    const QByteArray folder = QFile::encodeName(package);
    addFolder(stamp, folder);
    for (const QString& watched : layout.watchedFolders)
        addFolder(stamp, folder + '/' + QFile::encodeName(watched));
    for (const QString& spread : layout.spreadFolders) {
        const QByteArray spreadFolder = folder + '/' + QFile::encodeName(spread);
        // Only one level below a spread folder is stamped: its subfolders, nothing deeper.
        for (const QByteArray& part : addFolder(stamp, spreadFolder))
            addFolder(stamp, spreadFolder + '/' + part);
    }
    return stamp.value();
}

} // namespace

QStringList PackageStamps::changed(const QStringList& packages, const FileEventService::PackageLayout& layout)
{
    QHash<QString, quint64> stamps;
    stamps.reserve(packages.size());
    QStringList result;
    for (const QString& package : packages) {
        const quint64 stamp = stampOf(package, layout);
        const auto previous = m_stamps.constFind(package);
        if (previous == m_stamps.constEnd() || previous.value() != stamp)
            result.append(package);
        stamps.insert(package, stamp);
    }
    m_stamps.swap(stamps);
    return result;
}

} // namespace Vorn
