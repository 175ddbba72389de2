/*
 * Finds which of the given paths this process holds open. It compares the device and inode of each
 * path that is a regular file, read without following a link, with those of the file behind each
 * entry of /proc/self/fd, so a file opened under another name still matches.
 */
#include "openfilescan.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

namespace Vorn {

namespace {

const QString descriptorFolder = QStringLiteral("/proc/self/fd");

QStringList descriptors()
{
    return QDir(descriptorFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

QStringList OpenFileScan::openAmong(const QStringList& paths)
{
    QList<QPair<QString, struct stat>> wanted;
    for (const QString& path : paths) {
        struct stat info = {};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode))
            wanted.append({path, info});
    }
    QStringList open;
    // With no regular file to look for, the descriptors are never listed.
    if (wanted.isEmpty())
        return open;
    for (const QString& descriptor : descriptors()) {
        struct stat info = {};
        // stat() follows the descriptor's link to the file it holds, deleted or renamed.
        if (::stat(QFile::encodeName(QDir(descriptorFolder).filePath(descriptor)).constData(), &info) != 0)
            continue;
        for (const auto& [path, fileInfo] : std::as_const(wanted)) {
            // A path held by several descriptors is reported once.
            if (sameFile(info, fileInfo) && !open.contains(path))
                open.append(path);
        }
    }
    return open;
}

} // namespace Vorn
