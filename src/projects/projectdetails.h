#pragma once

#include <QDebug>
#include <QString>
#include <QStringList>

#include "projects/systemuniquefileid.h"

namespace Vorn {

// The identity of the package holding a path. The package is the first path component that ends
// with a project extension (case-sensitive), so "/M/Old.logicx backups/Song.logicx" is Song and
// a folder named "Song.logicxtra" is no package. `filepath` + `filename` is the package path.
class ProjectDetails
{
public:
    ProjectDetails();
    // `sufid` is the identity of `path` itself, taken even when the path lies in no package.
    explicit ProjectDetails(const QString& path);
    // The same with the identity already taken by the caller.
    ProjectDetails(const QString& path, const SystemUniqueFileID& identity);

    // Both SUFIDs valid: same device and inode; otherwise the three texts are compared.
    bool operator==(const ProjectDetails& other) const;
    bool operator!=(const ProjectDetails& other) const;
    // A strict weak order for ordered containers: an invalid SUFID sorts before a valid one; two
    // valid SUFIDs order by device and inode, two invalid ones by folder, then file name.
    bool operator<(const ProjectDetails& other) const;

    bool valid = false;
    QString filepath;
    QString filename;
    QString name;
    SystemUniqueFileID sufid;
};

QDebug operator<<(QDebug debug, const ProjectDetails& details);

// The package folder holding `path` (the path up to and including the package component), or an
// empty text when no component is a package. The one package rule: every layer asks it.
QString packagePathOf(const QString& path);

// Name filters matching a package folder's name, for folder walks.
QStringList packageNameFilters();

// True when a component of `path` ends with one of `projectFileExtensions`; stores that extension
// in `extension`, which is left unchanged otherwise.
bool isLogicProjectAssetPath(const QString& path, QString& extension);

} // namespace Vorn
