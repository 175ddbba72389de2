/*
 * Finds the package component of a path and derives from it the identity, the name and the package
 * path. findPackageComponent splits the path at '/' and tests each component against
 * projectFileExtensions; ProjectDetails, packagePathOf and isLogicProjectAssetPath all rest on its
 * answer. Comparison uses the SUFIDs when both are valid and otherwise falls back on the path
 * texts.
 */
#include "projectdetails.h"

#include <tuple>

#include <QStringView>

#include "core/constants.h"

namespace Vorn {

namespace {

struct PackageComponent
{
    // start -1 marks that no component matched.
    qsizetype start = -1;
    qsizetype length = 0;
    QString extension;
};

// Components are taken whole, so an extension in the middle of a name ("Old.logicx backups")
// never cuts the path.
PackageComponent findPackageComponent(const QString& path)
{
    qsizetype start = 0;
    // The <= lets the last component, which has no '/' after it, be tested; the loop ends once
    // start passes path.size().
    while (start <= path.size()) {
        qsizetype end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        const QStringView component = QStringView(path).mid(start, end - start);
        for (const QString& extension : projectFileExtensions) {
            // With an extension ".logicx", "/M/Song.logicx/Alternatives" stops at "Song.logicx",
            // giving start 3 and length 11.
            if (component.endsWith(extension, Qt::CaseSensitive))
                return {start, end - start, extension};
        }
        start = end + 1;
    }
    return {};
}

} // namespace

ProjectDetails::ProjectDetails() = default;

ProjectDetails::ProjectDetails(const QString& path)
    : ProjectDetails(path, SystemUniqueFileID(path.toUtf8().constData()))
{}

ProjectDetails::ProjectDetails(const QString& path, const SystemUniqueFileID& identity) : sufid(identity)
{
    const PackageComponent package = findPackageComponent(path);
    if (package.start < 0)
        return;
    filepath = path.left(package.start);
    filename = path.mid(package.start, package.length);
    // Drops the extension from the component, so "Song.logicx" becomes "Song" for a
    // seven-character extension.
    name = filename.chopped(package.extension.size());
    valid = true;
}

bool ProjectDetails::operator==(const ProjectDetails& other) const
{
    // Two valid SUFIDs decide alone, so two different paths to the same folder compare equal.
    if (sufid.valid && other.sufid.valid)
        return sufid == other.sufid;
    return filepath == other.filepath && filename == other.filename && name == other.name;
}

bool ProjectDetails::operator!=(const ProjectDetails& other) const
{
    return !(*this == other);
}

bool ProjectDetails::operator<(const ProjectDetails& other) const
{
    if (sufid.valid != other.sufid.valid)
        return !sufid.valid;
    if (sufid.valid)
        return sufid < other.sufid;
    // name is left out because it derives from filename.
    return std::tie(filepath, filename) < std::tie(other.filepath, other.filename);
}

QDebug operator<<(QDebug debug, const ProjectDetails& details)
{
    debug << "Project details:"
          << "\tName:     " << details.name << "\tFilename: " << details.filename
          << "\tFilepath: " << details.filepath << "\tSUFID:    " << details.sufid.toString();
    return debug;
}

QString packagePathOf(const QString& path)
{
    const PackageComponent package = findPackageComponent(path);
    // start + length keeps the package component itself, such as "/M/Song.logicx" for
    // "/M/Song.logicx/Resources".
    return package.start < 0 ? QString() : path.left(package.start + package.length);
}

QStringList packageNameFilters()
{
    QStringList filters;
    for (const QString& extension : projectFileExtensions)
        filters.append(QLatin1Char('*') + extension);
    return filters;
}

bool isLogicProjectAssetPath(const QString& path, QString& extension)
{
    const PackageComponent package = findPackageComponent(path);
    if (package.start < 0)
        return false;
    extension = package.extension;
    return true;
}

} // namespace Vorn
