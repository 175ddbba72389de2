#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QtGlobal>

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
    explicit PackageLooker(QStringList readFiles, FileSystemKinds* kinds = nullptr,
                           bool coarseTimesForTesting = false);

    // The subfolders of a folder of the package (by its path in the package) that the caller has
    // just listed, sorted: the look takes them instead of listing the folder again.
    using Listed = std::vector<std::pair<QByteArray, std::vector<QByteArray>>>;

    // The package at `path`, relative to the open folder `at` (AT_FDCWD: the working folder); each
    // file is named to the system from there, so a short `path` walks a short way.
    PackageLook look(int at, const QByteArray& path, const Listed* listed = nullptr);
    PackageLook look(const QString& packagePath);
    const QStringList& readFiles() const { return m_readFileNames; }

private:
    bool keepsFineTimes(int at, const QByteArray& path, quint64 device);

    QStringList m_readFileNames;
    QList<QByteArray> m_wholeReadFiles;
    QList<QList<QByteArray>> m_readFiles;
    bool m_coarseTimesForTesting = false;
    FileSystemKinds m_ownKinds;
    FileSystemKinds* m_kinds;
};

} // namespace Vorn
