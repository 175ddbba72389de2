#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QtGlobal>

#include "platform/filestamp.h"
#include "platform/filesystemkinds.h"

namespace Vorn {

// What a file-event service saw of one package folder: its identity and a digest of the identity,
// size, modification and change times (to the nanosecond) of the package folder and of the files
// its client reads in it. Two looks with the same digest mean the client would read the same.
struct PackageLook
{
    bool exists = false;
    // False when the look cannot vouch for the package: a file that could not be examined, or a
    // file system that keeps coarse times, where a change within the same tick leaves no trace.
    bool known = false;
    quint64 device = 0;
    quint64 inode = 0;
    quint64 birth = 0; // nanoseconds; 0 where the file system keeps no birth time
    quint64 digest = 0;
    // The same split in two, kept only while the service runs: the client's own files (those it
    // writes itself, see PackageLooker) and everything else, so that a write the client reports
    // can be told from anyone else's.
    quint64 othersDigest = 0;
    quint64 ownDigest = 0;

    // Same folder by identity (a rename keeps it, a folder made anew in its place does not).
    bool sameFolderAs(const PackageLook& other) const;
    // Same folder, and nothing read in it changed.
    bool unchangedFrom(const PackageLook& other) const;
};

// Looks at packages; one per thread (it remembers which file systems keep fine times, in its own
// FileSystemKinds or in one its owner keeps and clears on an unmount).
class PackageLooker
{
public:
    // `readFiles`: the files the client reads, relative to the package; a "*" component stands for
    // every subfolder at that place ("Alternatives/*/MetaData.plist"), listed by FolderListing.
    // `ownPrefix`: a read file whose name begins with it is one the client writes itself.
    explicit PackageLooker(QStringList readFiles, FileSystemKinds* kinds = nullptr,
                           bool coarseTimesForTesting = false, const QString& ownPrefix = QString());

    // The subfolders of a folder of the package (by its path in the package) that the caller has
    // just listed, sorted: the look takes them instead of listing the folder again.
    using Listed = std::vector<std::pair<QByteArray, std::vector<QByteArray>>>;

    // What the looks at one package remember of the folders they listed in it: each folder's stamp
    // and subfolders. The next look lists again only a folder whose stamp changed, since an entry
    // made, removed or renamed in a folder changes its stamp. A folder changed lately is not
    // remembered: a change within the same tick of the file system's clock would leave its stamp.
    struct Remembered
    {
        struct Folder
        {
            QByteArray inPackage;
            FileStamp stamp;
            std::vector<QByteArray> subfolders; // sorted
        };
        std::vector<Folder> folders;
    };

    // The package at `path`, relative to the open folder `at` (AT_FDCWD: the working folder); each
    // file is named to the system from there, so a short `path` walks a short way. `remembered`,
    // when given, is what the last look at this package remembered, and is kept for the next.
    PackageLook look(int at, const QByteArray& path, const Listed* listed = nullptr,
                     Remembered* remembered = nullptr);
    PackageLook look(const QString& packagePath);
    const QStringList& readFiles() const { return m_readFileNames; }

    // The own digest a look takes when the client's own file at `relative` (in the package) has
    // `stamp`; nothing unless that is the package's one own file.
    std::optional<quint64> ownDigestWith(const QString& relative, const FileStamp& stamp) const;

private:
    bool keepsFineTimes(int at, const QByteArray& path, quint64 device);

    QStringList m_readFileNames;
    QList<QByteArray> m_wholeReadFiles;
    QList<QList<QByteArray>> m_readFiles;
    QList<bool> m_own;
    bool m_coarseTimesForTesting = false;
    FileSystemKinds m_ownKinds;
    FileSystemKinds* m_kinds;
};

} // namespace Vorn
