/*
 * Lists the places where eula.txt may be, relative to the executable and then in the source tree,
 * and returns the first one that is an existing file.
 */
#include "eulafile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Vorn {

namespace {

const QString eulaFileName = QStringLiteral("eula.txt");

} // namespace

QStringList eulaFileCandidates(const QString& applicationDir)
{
    const QDir executableDir(applicationDir);
    // cleanPath folds the ".." away: an application folder of /opt/x/bin gives
    // /opt/x/share/orvelle/eula.txt.
    return {
        QDir::cleanPath(executableDir.filePath(QStringLiteral("../Resources/%1").arg(eulaFileName))),
        QDir::cleanPath(executableDir.filePath(QStringLiteral("../share/orvelle/%1").arg(eulaFileName))),
        QDir::cleanPath(QStringLiteral(ORVELLE_SOURCE_RESOURCES_DIR "/%1").arg(eulaFileName)),
    };
}

QString findEulaFile()
{
    for (const QString& candidate : eulaFileCandidates(QCoreApplication::applicationDirPath())) {
        // isFile rejects a folder that has the same name.
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

} // namespace Vorn
