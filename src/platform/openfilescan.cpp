#include "openfilescan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Vorn {

namespace {

const QString descriptorFolder = QStringLiteral("/proc/self/fd");
const QString deletedMark = QStringLiteral(" (deleted)");

QStringList descriptors()
{
    return QDir(descriptorFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

QString linkOf(const QString& descriptor)
{
    const QByteArray link = QDir(descriptorFolder).filePath(descriptor).toLocal8Bit();
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
    return length > 0 ? QString::fromLocal8Bit(target, int(length)) : QString();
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
    if (wanted.isEmpty())
        return open;
    for (const QString& descriptor : descriptors()) {
        struct stat info = {};
        // stat() follows the descriptor's link to the file it holds, deleted or renamed.
        if (::stat(QFile::encodeName(QDir(descriptorFolder).filePath(descriptor)).constData(), &info) != 0)
            continue;
        for (const auto& [path, fileInfo] : std::as_const(wanted)) {
            if (sameFile(info, fileInfo) && !open.contains(path))
                open.append(path);
        }
    }
    return open;
}

QStringList OpenFileScan::deletedUnder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    QStringList deleted;
    if (canonical.isEmpty())
        return deleted;
    const QString prefix = canonical + QLatin1Char('/');
    for (const QString& descriptor : descriptors()) {
        const QString target = linkOf(descriptor);
        if (target.startsWith(prefix) && target.endsWith(deletedMark))
            deleted.append(target);
    }
    return deleted;
}

} // namespace Vorn
