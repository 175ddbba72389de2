/*
 * Checks paths for symbolic links: lstat on one path, an lstat per component on the way down from
 * a package, and a comparison of canonical paths against the package.
 */
#include "packagepath.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace Vorn {

bool isSymbolicLink(const QString& path)
{
    struct stat status;
    QString withoutSlash = path;
    // Trailing slashes are dropped because lstat on "link/" follows the link; size > 1 keeps "/"
    // itself.
    while (withoutSlash.size() > 1 && withoutSlash.endsWith(QLatin1Char('/')))
        withoutSlash.chop(1);
    return ::lstat(QFile::encodeName(withoutSlash).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool passesThroughLink(const QString& packagePath, const QString& path)
{
    QString package = packagePath;
    while (package.size() > 1 && package.endsWith(QLatin1Char('/')))
        package.chop(1);
    // A path not below the package passes through nothing of it: package "/a/P" and path "/a/Q/x"
    // give false.
    if (!path.startsWith(package + QLatin1Char('/')))
        return false;
    QString walked = package;
    const QStringList parts = path.mid(package.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        walked += QLatin1Char('/') + part;
        if (isSymbolicLink(walked))
            return true;
    }
    return false;
}

bool leadsOutsidePackage(const QString& packagePath, const QString& path)
{
    const QString package = QFileInfo(packagePath).canonicalFilePath();
    const QFileInfo file(path);
    QString resolved;
    if (file.exists())
        resolved = file.canonicalFilePath();
    else if (file.isSymLink())
        return true;
    else
        resolved = QFileInfo(file.absolutePath()).canonicalFilePath();
    // An empty result means the folder of a missing file does not exist either, which counts as
    // inside.
    if (resolved.isEmpty())
        return false;
    // A package whose canonical path is empty, such as one that does not exist, makes every path
    // count as outside.
    return package.isEmpty() || (resolved != package && !resolved.startsWith(package + QLatin1Char('/')));
}

} // namespace Vorn
