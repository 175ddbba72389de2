#include "projectinformation.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "core/exception.h"
#include "platform/nofollowopen.h"
#include "projects/packagefolder.h"
#include "projects/plist/plistfile.h"
#include "projects/plistlookup.h"
#include "projects/projectslogging.h"

namespace Vorn {

namespace {

qint64 toMSecs(const struct statx_timestamp& time)
{
    return time.tv_sec * 1000 + time.tv_nsec / 1000000;
}

} // namespace

ProjectInformation::ProjectInformation(const QString& plistPath)
{
    // One status call gives the times and tells a missing file from one that is no regular file
    // (a pipe in its place would block an open); the list's own read opens it once.
    switch (readFileTimes(plistPath)) {
    case FileKind::MISSING:
        throw IOException(QFile(plistPath), QStringLiteral("File not found"));
    case FileKind::OTHER:
        throw IOException(QFile(plistPath), QStringLiteral("Could not open file."));
    case FileKind::REGULAR:
        break;
    }

    m_information = Plist::readFile(plistPath);
    interpret();
}

ProjectInformation::ProjectInformation(const PackageFolder& package)
{
    const QString relative = QStringLiteral("Resources/ProjectInformation.plist");
    const QString path = package.filePath(relative);
    const FileDescriptor file = package.isOpen() ? package.openBeneath(relative) : FileDescriptor();
    if (!file.isValid()) {
        const int error = package.isOpen() ? errno : package.openError();
        if (NoFollowOpen::isLinkError(error))
            throw IOException(QFile(path),
                              QStringLiteral("Links inside a project package are not followed."));
        if (error == ENOENT || error == ENOTDIR)
            throw IOException(QFile(path), QStringLiteral("File not found"));
        throw IOException(QFile(path), QStringLiteral("Could not open file."));
    }
    const int descriptor = file.get();
    qint64 size = -1;
    if (readFileTimes(descriptor, size) != FileKind::REGULAR)
        throw IOException(QFile(path), QStringLiteral("Could not open file."));
    // Only what interpret() takes is converted.
    m_information =
        Plist::readDescriptor(descriptor, path, size, {"ActiveVariant", "LastSavedFrom", "VariantNamesV2"});
    interpret();
}

void ProjectInformation::interpret()
{
    readActiveVariant();
    lastSavedWithVersion = QString::fromStdString(getInformation<std::string>("LastSavedFrom"));
    if (m_information.count("VariantNamesV2") != 0) {
        const auto variants = static_cast<qint64>(getInformation<Plist::Dictionary>("VariantNamesV2").size());
        alternativesCount = variants < 2 ? 1 : variants;
    }
}

ProjectInformation::FileKind ProjectInformation::readFileTimes(const QString& plistPath)
{
    struct statx status = {};
    const QByteArray path = QFile::encodeName(plistPath);
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return FileKind::MISSING;
        qCWarning(lcProjects) << "Could not read the file times of" << plistPath;
        // The read itself says why it fails.
        return FileKind::REGULAR;
    }
    if (!S_ISREG(status.stx_mode))
        return FileKind::OTHER;
    setFileTimes(status);
    return FileKind::REGULAR;
}

// One status of the open file gives its kind, its size and its times.
ProjectInformation::FileKind ProjectInformation::readFileTimes(int descriptor, qint64& size)
{
    struct statx status = {};
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        qCWarning(lcProjects) << "Could not read the file times of an open information list";
        return FileKind::REGULAR;
    }
    if (!S_ISREG(status.stx_mode))
        return FileKind::OTHER;
    size = static_cast<qint64>(status.stx_size);
    setFileTimes(status);
    return FileKind::REGULAR;
}

// The times are kept in UTC: they are stored as seconds since the epoch, and a local time would
// cost a look at the time zone file for every package read.
void ProjectInformation::setFileTimes(const struct statx& status)
{
    lastModifiedAt = QDateTime::fromMSecsSinceEpoch(toMSecs(status.stx_mtime), Qt::UTC);
    // Not every file system records a birth time; without one the earliest time the file system
    // does keep stands in for the creation date.
    qint64 created = toMSecs(status.stx_mtime);
    if (status.stx_mask & STATX_BTIME)
        created = toMSecs(status.stx_btime);
    else
        created = std::min({created, toMSecs(status.stx_ctime), toMSecs(status.stx_atime)});
    createdAt = QDateTime::fromMSecsSinceEpoch(created, Qt::UTC);
}

void ProjectInformation::readActiveVariant()
{
    activeVariant = QStringLiteral("0");
    activeAlternativeDir = QStringLiteral("000");
    if (m_information.count("ActiveVariant") == 0)
        return;

    // Converted first and then range-checked, so a negative number never turns into a folder name.
    const qint64 variant = getInformation<qint64>("ActiveVariant");
    activeVariant = QString::number(variant);
    if (variant < 0 || variant > 999) {
        qCCritical(lcProjects) << "Improper alternative variant. Out of expected range 0-999. ActiveVariant: "
                               << activeVariant;
        return;
    }
    activeAlternativeDir = QStringLiteral("%1").arg(variant, 3, 10, QLatin1Char('0'));
}

template <typename T> T ProjectInformation::getInformation(const char* key) const
{
    return lookUpPlistValue<T>(
        m_information, key,
        QStringLiteral("Could not retrieve project information '%1'. Bad any cast to type: %2 from %3"));
}

template qint64 ProjectInformation::getInformation<qint64>(const char* key) const;
template std::string ProjectInformation::getInformation<std::string>(const char* key) const;
template Plist::Dictionary ProjectInformation::getInformation<Plist::Dictionary>(const char* key) const;

} // namespace Vorn
