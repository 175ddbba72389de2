#include "burstlibrary.h"

#include <utility>

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "database/sqltext.h"
#include "support/catalogueprobe.h"
#include "support/packagefactory.h"

namespace OrvelleTest {

namespace {

const QString extension = QStringLiteral(".logicx");
// Fewer packages than this are never deleted, so a long burst keeps something to change.
constexpr int fewestPackages = 40;

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

} // namespace

BurstLibrary::BurstLibrary(QString root, quint32 seed) : m_root(std::move(root)), m_random(seed)
{}

QString BurstLibrary::packageIn(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name + extension;
}

QString BurstLibrary::nameOf(const QString& packagePath)
{
    const QString fileName = packagePath.mid(packagePath.lastIndexOf(QLatin1Char('/')) + 1);
    return fileName.chopped(extension.size());
}

bool BurstLibrary::build(int artists, int albums, int songs)
{
    int index = 0;
    for (int artist = 0; artist < artists; ++artist) {
        const QString artistFolder = QStringLiteral("%1/Artist %2").arg(m_root, QString::number(artist));
        m_artists.append(artistFolder);
        for (int album = 0; album < albums; ++album) {
            const QString albumFolder =
                QStringLiteral("%1/Album %2").arg(artistFolder, QString::number(album));
            if (!QDir().mkpath(albumFolder))
                return false;
            m_albums.append(albumFolder);
            for (int song = 0; song < songs; ++song, ++index) {
                Package package;
                package.tempo = 60.5 + index;
                package.path =
                    PackageFactory(albumFolder, QStringLiteral("Song %1").arg(index, 3, 10, QLatin1Char('0')))
                        .tempo(package.tempo)
                        .build();
                if (package.path.isEmpty())
                    return false;
                m_packages.append(package);
            }
        }
    }
    return true;
}

bool BurstLibrary::adoptRecords()
{
    for (Package& package : m_packages) {
        const QFileInfo info(package.path);
        package.recordId =
            CatalogueProbe::value(
                QStringLiteral("SELECT project_id FROM projects WHERE filepath='%1' AND "
                               "filename='%2'")
                    .arg(Vorn::escape(info.path() + QLatin1Char('/')), Vorn::escape(info.fileName())))
                .toLongLong();
        if (package.recordId == 0) {
            qWarning() << "BurstLibrary: no record for" << package.path;
            return false;
        }
        package.rating = 1 + static_cast<int>(package.recordId % 5);
        package.notes = QStringLiteral("Notes of %1: it's 50%2 done").arg(nameOf(package.path));
        if (!CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=%1, notes='%2' WHERE "
                                                 "project_id=%3")
                                      .arg(QString::number(package.rating), Vorn::escape(package.notes),
                                           QString::number(package.recordId))))
            return false;
    }
    return true;
}

QString BurstLibrary::uniqueName(const QString& base)
{
    return QStringLiteral("%1 %2").arg(base, QString::number(++m_names));
}

bool BurstLibrary::renamePackage(int index, const QString& newName)
{
    Package& package = m_packages[index];
    const QString target = packageIn(folderOf(package.path), newName);
    if (!QDir().rename(package.path, target))
        return false;
    package.path = target;
    return true;
}

bool BurstLibrary::movePackage(int index, const QString& folder)
{
    Package& package = m_packages[index];
    QString target = packageIn(folder, nameOf(package.path));
    if (QFileInfo::exists(target))
        target = packageIn(folder, uniqueName(nameOf(package.path)));
    if (!QDir().rename(package.path, target))
        return false;
    package.path = target;
    return true;
}

bool BurstLibrary::copyPackage(int index, const QString& folder, const QString& copyName)
{
    Package copy = m_packages.at(index);
    copy.path = packageIn(folder, copyName);
    copy.recordId = 0;
    copy.rating = 0;
    copy.notes.clear();
    if (!PackageFactory::copyTree(m_packages.at(index).path, copy.path))
        return false;
    m_packages.append(copy);
    return true;
}

bool BurstLibrary::savePackage(int index, double tempo)
{
    Package& package = m_packages[index];
    if (!PackageFactory(folderOf(package.path), nameOf(package.path)).tempo(tempo).saveThroughTemporaryFile())
        return false;
    package.tempo = tempo;
    return true;
}

bool BurstLibrary::removePackage(int index)
{
    if (!QDir(m_packages.at(index).path).removeRecursively())
        return false;
    m_packages.removeAt(index);
    return true;
}

bool BurstLibrary::renameFolder(const QString& folder, const QString& newName)
{
    const QString target = folderOf(folder) + QLatin1Char('/') + newName;
    if (!QDir().rename(folder, target))
        return false;
    replaceFolderPrefix(folder, target);
    return true;
}

void BurstLibrary::replaceFolderPrefix(const QString& from, const QString& to)
{
    const auto moved = [&from, &to](QString& path) {
        if (path == from || path.startsWith(from + QLatin1Char('/')))
            path = to + path.mid(from.size());
    };
    for (Package& package : m_packages)
        moved(package.path);
    for (QString& album : m_albums)
        moved(album);
    for (QString& artist : m_artists)
        moved(artist);
}

QString BurstLibrary::applyRandomChange()
{
    const int draw = static_cast<int>(m_random.bounded(100));
    const int index = static_cast<int>(m_random.bounded(m_packages.size()));
    const QString path = m_packages.at(index).path;
    const QString album = m_albums.at(static_cast<int>(m_random.bounded(m_albums.size())));
    if (draw < 20) {
        const QString name = uniqueName(nameOf(path).section(QLatin1Char(' '), 0, 1) + QStringLiteral(" r"));
        return renamePackage(index, name) ? QStringLiteral("rename %1 to %2").arg(path, name) : QString();
    }
    if (draw < 35) {
        return movePackage(index, album) ? QStringLiteral("move %1 to %2").arg(path, album) : QString();
    }
    if (draw < 50) {
        // Most copies land beside their original, as a duplicate made in a file manager does.
        const QString folder = m_random.bounded(3) == 0 ? album : folderOf(path);
        const QString name = uniqueName(QStringLiteral("C"));
        return copyPackage(index, folder, name) ? QStringLiteral("copy %1 to %2/%3").arg(path, folder, name)
                                                : QString();
    }
    if (draw < 75) {
        const double tempo = m_nextTempo;
        m_nextTempo += 0.5;
        return savePackage(index, tempo) ? QStringLiteral("save %1 at %2").arg(path, QString::number(tempo))
                                         : QString();
    }
    if (draw < 80 && m_packages.size() > fewestPackages)
        return removePackage(index) ? QStringLiteral("delete %1").arg(path) : QString();
    return randomFolderChange();
}

// Renames an album folder, or now and then an artist folder; some are renamed again at once.
QString BurstLibrary::randomFolderChange()
{
    const bool artist = m_random.bounded(5) == 0;
    const QStringList& folders = artist ? m_artists : m_albums;
    QString folder = folders.at(static_cast<int>(m_random.bounded(folders.size())));
    const int times = m_random.bounded(3) == 0 ? 2 + static_cast<int>(m_random.bounded(2)) : 1;
    QStringList done;
    for (int i = 0; i < times; ++i) {
        const QString name =
            uniqueName(QFileInfo(folder).fileName().section(QLatin1Char(' '), 0, 1) + QStringLiteral(" r"));
        if (!renameFolder(folder, name))
            return QString();
        done.append(QStringLiteral("rename folder %1 to %2").arg(folder, name));
        folder = folderOf(folder) + QLatin1Char('/') + name;
    }
    return done.join(QStringLiteral("; "));
}

} // namespace OrvelleTest
