#include "orvelleplist.h"

#include <QFile>
#include <QFileInfo>

#include "projects/plist/plisterror.h"
#include "projects/plist/plistfile.h"
#include "projects/packagefolder.h"
#include "projects/packagepath.h"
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

} // namespace

bool updateOrvellePlist(const ProjectDetails& details, qint64 projectId)
{
    if (!details.valid) {
        qWarning() << "Could not update Orvelle.plist. Path is no project package:" << details.filepath;
        return false;
    }
    if (!details.sufid.valid) {
        qWarning() << "Could not update Orvelle.plist. SUFID invalid.";
        return false;
    }

    Plist::Dictionary marker;
    marker[projectIdKey] = projectId;
    marker[sufidKey] = details.sufid.toString();
    const QString path = markerPath(details);
    if (isSymbolicLink(details.filepath + details.filename)) {
        qWarning() << "Could not write Orvelle.plist:" << details.filepath + details.filename
                   << "is a link, not a package";
        return false;
    }
    // Another package may have taken the place since the details were made (a rename, two names
    // swapped): its marker must not name this record.
    if (SystemUniqueFileID(QFile::encodeName(details.filepath + details.filename).constData()) !=
        details.sufid) {
        qWarning() << "Could not write Orvelle.plist:" << details.filepath + details.filename
                   << "is no longer the package" << details.sufid;
        return false;
    }
    // The write would follow a link in the package and replace a file elsewhere.
    if (leadsOutsidePackage(details.filepath + details.filename, path)) {
        qWarning() << "Could not write Orvelle.plist:" << path << "leads out of the package";
        return false;
    }
    QByteArray bytes;
    try {
        bytes = Plist::toBinary(marker);
    } catch (const Plist::Error& error) {
        qWarning() << "Could not write Orvelle.plist:" << path << error.what();
        return false;
    }
    // Written through a temporary file, so a failure never leaves a truncated marker behind, and
    // relative to the package without following links, so a link swapped in after the check above
    // cannot redirect the write either.
    PackageFolder resources(details.filepath + details.filename, QStringLiteral("Resources"));
    // A marker is written for every checked package and rewritten at the next check: it is not
    // worth a flush to disk, which would slow every search down.
    resources.setFlushToDisk(false);
    const QString staged =
        resources.isOpen() ? resources.stage(QStringLiteral("Orvelle.plist"), bytes) : QString();
    if (staged.isEmpty() || !resources.replace(staged, QStringLiteral("Orvelle.plist"))) {
        const QString error = resources.errorString();
        if (!staged.isEmpty())
            resources.remove(staged);
        qWarning() << "Could not write Orvelle.plist:" << path << error;
        return false;
    }
    return true;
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
    const std::optional<std::string> path = hasOrvellePlist(details);
    if (!path)
        return std::nullopt;

    const Plist::Dictionary marker = Plist::readFile(QString::fromStdString(*path));
    const auto id = marker.find(projectIdKey);
    const auto sufid = marker.find(sufidKey);
    if (id == marker.end() || sufid == marker.end()) {
        qWarning() << "Orvelle.plist found with incorrect format: " << QString::fromStdString(*path);
        return std::nullopt;
    }

    const qint64* storedId = id->second.getIf<qint64>();
    const std::string* storedSufid = sufid->second.getIf<std::string>();
    if (!storedId || !storedSufid) {
        qCritical() << "Type mismatch in Orvelle.plist. Bad cast!";
        return std::nullopt;
    }
    return std::make_pair(*storedId, *storedSufid);
}

} // namespace Vorn
