#include "packagepath.h"

#include <QFileInfo>

namespace Vorn {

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
    if (resolved.isEmpty())
        return false;
    return package.isEmpty() || (resolved != package && !resolved.startsWith(package + QLatin1Char('/')));
}

} // namespace Vorn
