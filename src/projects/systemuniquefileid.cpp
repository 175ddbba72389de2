#include "systemuniquefileid.h"

#include <cerrno>

#include <sys/stat.h>

namespace Vorn {

namespace {

void logStatusFailure(int error, const char* path)
{
    switch (error) {
    case ENOENT:
        qDebug() << "Could not get SUFID. Path not found, empty string, or dangling symbolic link: " << path;
        break;
    case ENOMEM:
        qDebug() << "Could not get SUFID. Out of memory. Path: " << path;
        break;
    case EACCES:
        qDebug() << "Could not get SUFID. Search permissions denied for path " << path;
        break;
    case EFAULT:
        qDebug() << "Could not get SUFID. Bad address. Path: " << path;
        break;
    case ENOTDIR:
        qDebug() << "Could not get SUFID. Part of path is not a directory! Path: " << path;
        break;
    case ENAMETOOLONG:
        qDebug() << "Could not get SUFID. Path name is too long: " << path;
        break;
    case EOVERFLOW:
        qDebug() << "Could not get SUFID. Cannot represent fileID because of value overflow! (Try upgrade to "
                    "uint128_t) Path: "
                 << path;
        break;
    default:
        qWarning() << "Could not get SUFID. Unknown errno:" << error << " Path: " << path;
        break;
    }
}

} // namespace

SystemUniqueFileID::SystemUniqueFileID() = default;

SystemUniqueFileID::SystemUniqueFileID(const char* path)
{
    struct stat status = {};
    if (!path) {
        logStatusFailure(EFAULT, "");
        return;
    }
    if (::stat(path, &status) != 0) {
        logStatusFailure(errno, path);
        return;
    }
    device = static_cast<quint64>(status.st_dev);
    inode = static_cast<quint64>(status.st_ino);
    valid = true;
}

SystemUniqueFileID SystemUniqueFileID::withoutFollowingLinks(const char* path, bool& isLink)
{
    SystemUniqueFileID identity;
    isLink = false;
    struct stat status = {};
    if (::lstat(path, &status) != 0) {
        logStatusFailure(errno, path);
        return identity;
    }
    isLink = S_ISLNK(status.st_mode);
    identity.device = static_cast<quint64>(status.st_dev);
    identity.inode = static_cast<quint64>(status.st_ino);
    identity.valid = true;
    return identity;
}

QString SystemUniqueFileID::toString() const
{
    return QStringLiteral("%1-%2").arg(QString::number(device), QString::number(inode));
}

SystemUniqueFileID::operator QString() const
{
    return toString();
}

bool SystemUniqueFileID::operator==(const SystemUniqueFileID& other) const
{
    return device == other.device && inode == other.inode;
}

bool SystemUniqueFileID::operator!=(const SystemUniqueFileID& other) const
{
    return !(*this == other);
}

bool SystemUniqueFileID::operator<(const SystemUniqueFileID& other) const
{
    if (device != other.device)
        return device < other.device;
    return inode < other.inode;
}

QDebug operator<<(QDebug debug, const SystemUniqueFileID& sufid)
{
    debug << sufid.toString();
    return debug;
}

} // namespace Vorn
