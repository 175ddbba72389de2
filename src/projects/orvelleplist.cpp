#include "orvelleplist.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>

#include <QFile>
#include <QFileInfo>

#include "platform/nofollowopen.h"
#include "projects/plist/plisterror.h"
#include "projects/plist/plistfile.h"
#include "projects/packagefolder.h"
#include "projects/packagepath.h"
#include "projects/projectslogging.h"
#include "projects/systemuniquefileid.h"

namespace Vorn {

QString markerFileName()
{
    return QStringLiteral("Orvelle.plist");
}

namespace {

const char* const projectIdKey = "project_id";
const char* const sufidKey = "SUFID";

QString markerPath(const ProjectDetails& details)
{
    return details.filepath + details.filename + QStringLiteral("/Resources/Orvelle.plist");
}

std::mutex markerWrittenMutex;
std::shared_ptr<const MarkerWritten> markerWritten;
quint64 markerWrittenOwner = 0;

// Tells the listener of the marker now in place, the file `staged` opened before it took its name.
void tellWritten(const QString& path, const FileDescriptor& staged)
{
    std::shared_ptr<const MarkerWritten> written;
    {
        std::scoped_lock lock(markerWrittenMutex);
        written = markerWritten;
    }
    if (!written)
        return;
    if (const std::optional<FileStamp> stamp = FileStamp::ofDescriptor(staged.get()))
        (*written)(path, *stamp);
}

} // namespace

bool updateOrvellePlist(const ProjectDetails& details, qint64 projectId, std::optional<bool>* inPlace)
{
    if (!details.valid) {
        qCWarning(lcProjects) << "Could not update Orvelle.plist. Path is no project package:"
                              << details.filepath;
        return false;
    }
    if (!details.sufid.valid) {
        qCWarning(lcProjects) << "Could not update Orvelle.plist. SUFID invalid.";
        return false;
    }

    Plist::Dictionary marker;
    marker[projectIdKey] = projectId;
    marker[sufidKey] = details.sufid.toString();
    const QString path = markerPath(details);
    QByteArray bytes;
    try {
        bytes = Plist::toBinary(marker);
    } catch (const Plist::Error& error) {
        qCWarning(lcProjects) << "Could not write Orvelle.plist:" << path << error.what();
        return false;
    }
    // Opened from the package without following a link, the package folder itself included: a
    // write through a link would replace a file elsewhere, and a link is no package.
    PackageFolder resources(details.filepath + details.filename, QStringLiteral("Resources"));
    if (!resources.isOpen()) {
        qCWarning(lcProjects) << "Could not write Orvelle.plist:" << path << resources.errorString();
        return false;
    }
    // Another package may have taken the place since the details were made (a rename, two names
    // swapped): its marker must not name this record.
    bool isLink = false;
    const QByteArray package = QFile::encodeName(details.filepath + details.filename);
    const bool samePackage =
        details.sufid.isSameItemAs(SystemUniqueFileID::withoutFollowingLinks(package.constData(), isLink));
    if (inPlace)
        *inPlace = samePackage;
    if (!samePackage) {
        qCWarning(lcProjects) << "Could not write Orvelle.plist:" << details.filepath + details.filename
                              << "is no longer the package" << details.sufid;
        return false;
    }
    // Written through a temporary file, so a failure or a crash never leaves a truncated marker
    // behind. A marker is written for every checked package and rewritten at the next check: it is
    // not worth a flush to disk, which would slow every search down.
    resources.setFlushToDisk(false);
    const QString staged = resources.stage(markerFileName(), bytes);
    if (staged.isEmpty()) {
        qCWarning(lcProjects) << "Could not write Orvelle.plist:" << path << resources.errorString();
        return false;
    }
    // Held through the rename, so what is told is the file written, whatever takes the name later.
    const FileDescriptor stagedFile(::openat(resources.descriptor(), QFile::encodeName(staged).constData(),
                                             O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // Most packages have no marker yet: the staged one takes its name only while nothing has it,
    // so the place needs no look first.
    const PackageFolder::Placed placed = resources.placeNew(staged, markerFileName());
    if (placed == PackageFolder::Placed::YES) {
        tellWritten(path, stagedFile);
        return true;
    }
    if (placed != PackageFolder::Placed::FAILED) {
        // A link in the marker's place is left alone, wherever it leads.
        if (resources.isLink(markerFileName())) {
            resources.remove(staged);
            qCWarning(lcProjects) << "Could not write Orvelle.plist:" << path << "is a link";
            return false;
        }
        if (resources.replace(staged, markerFileName())) {
            tellWritten(path, stagedFile);
            return true;
        }
    }
    const QString error = resources.errorString();
    resources.remove(staged);
    qCWarning(lcProjects) << "Could not write Orvelle.plist:" << path << error;
    return false;
}

quint64 setMarkerWritten(MarkerWritten written)
{
    auto shared = written ? std::make_shared<const MarkerWritten>(std::move(written)) : nullptr;
    std::scoped_lock lock(markerWrittenMutex);
    markerWritten = std::move(shared);
    return ++markerWrittenOwner;
}

void clearMarkerWritten(quint64 owner)
{
    std::scoped_lock lock(markerWrittenMutex);
    if (owner == markerWrittenOwner)
        markerWritten.reset();
}

std::optional<std::string> hasOrvellePlist(const ProjectDetails& details)
{
    if (!details.valid || !details.sufid.valid)
        return std::nullopt;
    const QString path = markerPath(details);
    // A marker reached through a link is not the package's own.
    if (!QFileInfo::exists(path) || passesThroughLink(details.filepath + details.filename, path))
        return std::nullopt;
    return path.toStdString();
}

std::optional<std::pair<qint64, std::string>> loadOrvellePlistDetails(const ProjectDetails& details)
{
    if (!details.valid || !details.sufid.valid)
        return std::nullopt;
    return loadOrvellePlistDetails(PackageFolder(details.filepath + details.filename, QString()), details);
}

std::optional<std::pair<qint64, std::string>> loadOrvellePlistDetails(const PackageFolder& package,
                                                                      const ProjectDetails& details)
{
    if (!details.valid || !details.sufid.valid || !package.isOpen())
        return std::nullopt;
    const QString relative = QStringLiteral("Resources/Orvelle.plist");
    const QString path = package.filePath(relative);
    const FileDescriptor file = package.openBeneath(relative);
    if (!file.isValid()) {
        // No marker, or one reached through a link, which is not the package's own.
        if (errno == ENOENT || errno == ENOTDIR || NoFollowOpen::isLinkError(errno))
            return std::nullopt;
        throw Plist::Error("Could not open property list \"" + path.toStdString() +
                           "\": " + std::strerror(errno));
    }
    const Plist::Dictionary marker = Plist::readDescriptor(file.get(), path, -1, {projectIdKey, sufidKey});
    const auto id = marker.find(projectIdKey);
    const auto sufid = marker.find(sufidKey);
    if (id == marker.end() || sufid == marker.end()) {
        qCWarning(lcProjects) << "Orvelle.plist found with incorrect format: " << path;
        return std::nullopt;
    }

    const qint64* storedId = id->second.getIf<qint64>();
    const std::string* storedSufid = sufid->second.getIf<std::string>();
    if (!storedId || !storedSufid) {
        qCCritical(lcProjects) << "Type mismatch in Orvelle.plist. Bad cast!";
        return std::nullopt;
    }
    return std::make_pair(*storedId, *storedSufid);
}

} // namespace Vorn
