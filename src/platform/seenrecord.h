#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "platform/filestamp.h"
#include "platform/packagelook.h"

namespace Vorn {

// What a file-event service last saw of each package below the folders it watched, kept in a file
// across runs: a start "since" an id of an earlier run then reports only the packages that differ
// from it. The file is versioned and checksummed; one that is missing, damaged, of another version
// or for other files read is not used, and the folders are then read whole.
class SeenRecord
{
public:
    static constexpr quint32 FORMAT_VERSION = 4;

    // Every event id up to this one had been handed to the streams when the record was taken, and
    // no change went unreported meanwhile: a stream that handled them all may start from it.
    quint64 handedOutThrough = 0;
    // Which files of a package the looks cover (see keyOfLayout()).
    quint64 layoutKey = 0;
    // Folders (with symlinks resolved) every package below which is in `packages`.
    QStringList roots;
    QHash<QString, PackageLook> packages;

    // A folder of a package as it was last listed: its stamp, taken before its entries were read,
    // and its subfolders with their numbers (a package's sorted by name, so that two listings of one
    // folder compare equal). While the folder keeps that stamp, it
    // holds those subfolders (an entry made, removed or renamed in it changes its stamp).
    struct Listing
    {
        QByteArray inPackage; // as the system names it, relative to the package
        FileStamp stamp;
        std::vector<QByteArray> names;
        std::vector<quint64> inodes;
    };
    // A folder's identity, as a look gives it (device, inode).
    using FolderIdentity = std::pair<quint64, quint64>;
    using PackageIdentity = FolderIdentity;
    // The listings known of the packages in `packages`, by package.
    QHash<PackageIdentity, std::vector<Listing>> listings;
    // The listings of the folders that hold packages, by folder (`inPackage` empty).
    QHash<FolderIdentity, Listing> folders;

    static quint64 keyOfLayout(const QString& suffix, const QStringList& readFiles);

    // Any thread. Nothing when the file is missing, or (with a warning) unusable.
    static std::optional<SeenRecord> load(const QString& filePath);
    // Any thread. Replaces the file at once, whole; a write that fails at any step leaves the
    // previous file, and says so in the log.
    bool save(const QString& filePath) const;

    struct Change
    {
        enum Kind
        {
            MOVED,
            REMOVED,
            CREATED,
            MODIFIED,
        };
        Kind kind = MODIFIED;
        QString path;
        QString from; // MOVED: where it was
        quint64 inode = 0;
    };
    // What differs below `root` between this record and the packages there now (each with its
    // look): moves (by folder identity, birth time included; none where the file system keeps no
    // birth time), removals, new packages, and packages whose look changed or cannot be vouched for.
    std::vector<Change> changesBelow(const QString& root, const QHash<QString, PackageLook>& now) const;

    static bool isBelow(const QString& path, const QString& root);
    // The checksum that ends the file, of all that comes before it: it tells a damaged file, not a
    // forged one (a digest that changes with any one changed byte, at a fraction of a cryptographic
    // hash's cost on a large library's start).
    static QByteArray checksum(QByteArrayView body);
};

} // namespace Vorn
