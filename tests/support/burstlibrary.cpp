/*
 * Keeps a folder tree of synthetic packages on disk and an in-memory model of it in step. Each
 * single action changes the disk first and only then edits m_packages, m_albums, m_artists or
 * m_movedOut, so the model describes the disk that a verdict is later checked against. build, and
 * buildSecond if used, come first. adoptRecords needs the catalogue to hold every package. The
 * random actions need packages and albums to exist. applyRandomChange draws one action from the
 * seeded generator; once a second root exists it hands over to randomMixedChange, which may call
 * randomNewProject or randomFolderChange.
 */
#include "burstlibrary.h"

#include <cstdio>
#include <utility>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "database/sqltext.h"
#include "support/catalogueprobe.h"
#include "support/packagefactory.h"

namespace OrvelleTest {

namespace {

// nameOf chops exactly this many characters, so it expects paths made by packageIn.
const QString extension = QStringLiteral(".logicx");
// Fewer packages than this are never deleted, so a long burst keeps something to change.
constexpr int fewestPackages = 40;

// Everything before the last '/'; "/lib/Artist 0/Album 1/Song 003.logicx" gives "/lib/Artist
// 0/Album 1". With no '/' at all, lastIndexOf gives -1 and left(-1) returns the whole string.
QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// The '/' added before the prefix test keeps "/lib/Album 10" from counting as below "/lib/Album
// 1".
bool isAtOrBelow(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Empties a folder and leaves it in place.
bool emptyFolder(const QString& folder)
{
    // Hidden takes in dot-files as well, and NoDotAndDotDot keeps "." and ".." out, so the folder
    // ends up truly empty.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const bool removed =
            entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath());
        // Stops at the first entry that can't be removed, which may leave the folder partly
        // emptied.
        if (!removed)
            return false;
    }
    return true;
}

} // namespace

// m_outside is a sibling of the root: root "/tmp/x/Library" gives "/tmp/x/Outside". The seed fixes
// the sequence of numbers the generator draws.
BurstLibrary::BurstLibrary(QString root, quint32 seed)
    : m_root(std::move(root)), m_outside(folderOf(m_root) + QStringLiteral("/Outside")), m_random(seed)
{}

QString BurstLibrary::packageIn(const QString& folder, const QString& name)
{
    // ("/a/Album 0", "Song 007") gives "/a/Album 0/Song 007.logicx".
    return folder + QLatin1Char('/') + name + extension;
}

QString BurstLibrary::nameOf(const QString& packagePath)
{
    // When there is no '/', -1 + 1 is 0 and the whole path is taken as the file name.
    const QString fileName = packagePath.mid(packagePath.lastIndexOf(QLatin1Char('/')) + 1);
    return fileName.chopped(extension.size());
}

bool BurstLibrary::build(int artists, int albums, int songs)
{
    return buildUnder(m_root, artists, albums, songs);
}

bool BurstLibrary::buildSecond(const QString& secondRoot, int artists, int albums, int songs)
{
    m_secondRoot = secondRoot;
    return buildUnder(secondRoot, artists, albums, songs);
}

bool BurstLibrary::buildUnder(const QString& root, int artists, int albums, int songs)
{
    // Numbering continues from the packages already built, so a second library's names and tempos
    // don't repeat the first's. A first build of 2 x 2 x 3 leaves 12 packages, so the second
    // starts at "Song 012" with tempo 72.5.
    int index = static_cast<int>(m_packages.size());
    for (int artist = 0; artist < artists; ++artist) {
        const QString artistFolder = QStringLiteral("%1/Artist %2").arg(root, QString::number(artist));
        // The artist folder enters the model before anything is made on disk; mkpath below creates
        // it together with its album.
        m_artists.append(artistFolder);
        for (int album = 0; album < albums; ++album) {
            const QString albumFolder =
                QStringLiteral("%1/Album %2").arg(artistFolder, QString::number(album));
            if (!QDir().mkpath(albumFolder))
                return false;
            m_albums.append(albumFolder);
            // index counts songs across every artist and album, padded to three digits, so index 7
            // gives "Song 007" and no two built names repeat.
            for (int song = 0; song < songs; ++song, ++index) {
                Package package;
                package.tempo = 60.5 + index;
                package.path =
                    PackageFactory(albumFolder, QStringLiteral("Song %1").arg(index, 3, 10, QLatin1Char('0')))
                        .tempo(package.tempo)
                        .build();
                // An empty path means the build failed; the loop stops there and keeps the
                // packages already made in the model.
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
    // The catalogue stores the folder with a trailing '/' and the file name with the extension.
    // For example, filepath "/lib/Artist 0/Album 0/" with filename "Song 000.logicx".
    for (Package& package : m_packages) {
        const QFileInfo info(package.path);
        package.recordId =
            CatalogueProbe::value(
                QStringLiteral("SELECT project_id FROM projects WHERE filepath='%1' AND "
                               "filename='%2'")
                    .arg(Vorn::escape(info.path() + QLatin1Char('/')), Vorn::escape(info.fileName())))
                .toLongLong();
        // An id of 0 is taken to mean that no record was found for the package.
        if (package.recordId == 0) {
            qWarning() << "BurstLibrary: no record for" << package.path;
            return false;
        }
        // originalIds keeps every id taken here, even after the package is deleted later.
        m_originalIds.insert(package.recordId);
        package.rating = 1 + static_cast<int>(package.recordId % 5);
        package.notes = QStringLiteral("Notes of %1: it's 50%2 done").arg(nameOf(package.path));
        // On failure the remaining packages keep rating 0 and empty notes in the model.
        if (!CatalogueProbe::exec(QStringLiteral("UPDATE projects SET star_rating=%1, notes='%2' WHERE "
                                                 "project_id=%3")
                                      .arg(QString::number(package.rating), Vorn::escape(package.notes),
                                           QString::number(package.recordId))))
            return false;
    }
    return true;
}

QSet<qint64> BurstLibrary::liveOriginalIds() const
{
    QSet<qint64> ids;
    // Moved-out packages still count; copies carry id 0 and are skipped; deleted packages are in
    // neither list.
    for (const QList<Package>* packages : {&m_packages, &m_movedOut}) {
        for (const Package& package : *packages) {
            if (package.recordId != 0)
                ids.insert(package.recordId);
        }
    }
    return ids;
}

QString BurstLibrary::uniqueName(const QString& base)
{
    // The counter is pre-incremented and shared by every base, so the first call gives "base 1"
    // and no generated name repeats in a library's life.
    return QStringLiteral("%1 %2").arg(base, QString::number(++m_names));
}

bool BurstLibrary::renamePackage(int index, const QString& newName)
{
    Package& package = m_packages[index];
    // The package stays in its folder; only its name changes.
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
    // Moving a package into its own folder lands here too, because its target is its current path,
    // so the move becomes a rename to something like "Song 003 5".
    if (QFileInfo::exists(target))
        target = packageIn(folder, uniqueName(nameOf(package.path)));
    if (!QDir().rename(package.path, target))
        return false;
    package.path = target;
    return true;
}

bool BurstLibrary::copyPackage(int index, const QString& folder, const QString& copyName)
{
    // The copy keeps the original's tempo and fresh flag. recordId 0 marks it as one that must get
    // a record of its own.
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
    // The tempo in the model changes only after the write succeeded.
    if (!PackageFactory(folderOf(package.path), nameOf(package.path)).tempo(tempo).saveThroughTemporaryFile())
        return false;
    package.tempo = tempo;
    return true;
}

bool BurstLibrary::savePackageInPlace(int index, double tempo)
{
    Package& package = m_packages[index];
    // build() writes the package's files where they already are and returns an empty path on
    // failure.
    if (PackageFactory(folderOf(package.path), nameOf(package.path)).tempo(tempo).build().isEmpty())
        return false;
    package.tempo = tempo;
    return true;
}

bool BurstLibrary::removePackage(int index)
{
    // removeAt shifts every later package down one, so indexes held past this one then name other
    // packages.
    if (!QDir(m_packages.at(index).path).removeRecursively())
        return false;
    m_packages.removeAt(index);
    return true;
}

QString BurstLibrary::createPackage(const QString& folder, const QString& name)
{
    Package package;
    package.tempo = m_nextTempo;
    // Tempos handed out here run 200.5, 201, 201.5, and so on. The step is taken even when the
    // build fails.
    m_nextTempo += 0.5;
    package.fresh = true;
    package.path = PackageFactory(folder, name).tempo(package.tempo).build();
    // A failed build leaves the model unchanged and returns the empty path.
    if (!package.path.isEmpty())
        m_packages.append(package);
    return package.path;
}

bool BurstLibrary::renameFolder(const QString& folder, const QString& newName)
{
    // The renamed folder stays under the same parent.
    const QString target = folderOf(folder) + QLatin1Char('/') + newName;
    if (!QDir().rename(folder, target))
        return false;
    replaceFolderPrefix(folder, target);
    return true;
}

bool BurstLibrary::movePackageTo(int index, const QString& place)
{
    // No check for an existing target is made here; the caller chooses a free place.
    if (!QDir().rename(m_packages.at(index).path, place))
        return false;
    m_packages[index].path = place;
    return true;
}

bool BurstLibrary::replacePackage(int replaced, int mover, bool keepFolder)
{
    // The place is copied before removeAt below would drop the entry it comes from.
    const QString place = m_packages.at(replaced).path;
    // With keepFolder the same folder remains, now empty, and is renamed over; otherwise it is
    // gone and the mover takes a free path.
    const bool cleared = keepFolder ? emptyFolder(place) : QDir(place).removeRecursively();
    // rename(2) replaces an empty folder, which Qt's rename refuses to do.
    if (!cleared || std::rename(QFile::encodeName(m_packages.at(mover).path).constData(),
                                QFile::encodeName(place).constData()) != 0)
        return false;
    // The mover's path is set before the replaced entry is removed, because removeAt shifts every
    // index above it, and mover may be one of those.
    m_packages[mover].path = place;
    m_packages.removeAt(replaced);
    return true;
}

bool BurstLibrary::copyFolder(const QString& folder, const QString& target)
{
    if (!PackageFactory::copyTree(folder, target))
        return false;
    // Maps a path at or below folder to the same place under target, e.g. "/lib/A/Album 1/Song
    // 004.logicx" under target "/lib/A/Album 1 c 4" becomes "/lib/A/Album 1 c 4/Song 004.logicx".
    const auto copied = [&folder, &target](const QString& path) { return target + path.mid(folder.size()); };
    // The loop reads a snapshot, because it appends to m_packages and must not visit the copies it
    // adds.
    const QList<Package> originals = m_packages;
    for (const Package& original : originals) {
        if (!isAtOrBelow(original.path, folder))
            continue;
        Package copy = original;
        copy.path = copied(original.path);
        copy.recordId = 0;
        copy.rating = 0;
        copy.notes.clear();
        m_packages.append(copy);
    }
    // The copied album and artist folders join the model too, each list again read from a snapshot
    // while it grows.
    for (QStringList* folders : {&m_albums, &m_artists}) {
        const QStringList before = *folders;
        for (const QString& kept : before) {
            if (isAtOrBelow(kept, folder))
                folders->append(copied(kept));
        }
    }
    return true;
}

bool BurstLibrary::removeFolder(const QString& folder)
{
    if (!QDir(folder).removeRecursively())
        return false;
    // Everything at or below the folder leaves all three lists; moved-out packages stay as they
    // are.
    m_packages.removeIf([&folder](const Package& package) { return isAtOrBelow(package.path, folder); });
    m_albums.removeIf([&folder](const QString& album) { return isAtOrBelow(album, folder); });
    m_artists.removeIf([&folder](const QString& artist) { return isAtOrBelow(artist, folder); });
    return true;
}

bool BurstLibrary::moveFolder(const QString& folder, const QString& parent)
{
    // The suffix keeps the leading '/', so "/lib/Artist 0/Album 2" moved to parent "/lib2/Artist
    // 1" targets "/lib2/Artist 1/Album 2".
    QString target = parent + folder.mid(folder.lastIndexOf(QLatin1Char('/')));
    if (QFileInfo::exists(target))
        target = parent + QLatin1Char('/') + uniqueName(QFileInfo(folder).fileName());
    if (!QDir().rename(folder, target))
        return false;
    replaceFolderPrefix(folder, target);
    return true;
}

bool BurstLibrary::movePackageOut(int index)
{
    // Taken by value so that it outlives removeAt below.
    Package package = m_packages.at(index);
    // A unique name keeps packages moved out at different times from colliding in m_outside, which
    // mkpath creates when it is missing. The record id travels along, so liveOriginalIds still
    // counts it.
    const QString target = packageIn(m_outside, uniqueName(nameOf(package.path)));
    if (!QDir().mkpath(m_outside) || !QDir().rename(package.path, target))
        return false;
    package.path = target;
    m_packages.removeAt(index);
    m_movedOut.append(package);
    return true;
}

bool BurstLibrary::movePackageBack(int outside, const QString& folder)
{
    Package package = m_movedOut.at(outside);
    // The name is made unique again, since the folder may already hold one of the same name.
    const QString target = packageIn(folder, uniqueName(nameOf(package.path)));
    if (!QDir().rename(package.path, target))
        return false;
    package.path = target;
    m_movedOut.removeAt(outside);
    m_packages.append(package);
    return true;
}

void BurstLibrary::replaceFolderPrefix(const QString& from, const QString& to)
{
    // Rewrites the prefix of a path at or below from. For example, from "/lib/Artist 0" and to
    // "/lib/Artist 0 r 3" turn "/lib/Artist 0/Album 1/Song 002.logicx" into "/lib/Artist 0 r
    // 3/Album 1/Song 002.logicx".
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
    if (!m_secondRoot.isEmpty())
        return randomMixedChange();
    // Draws 0-19 rename, 20-34 move, 35-49 copy and 50-74 save; 75-79 delete when more than
    // fewestPackages remain. All other draws rename folders. The draw, index and album are taken
    // before any branch, so every call uses the generator the same way up to here.
    const int draw = static_cast<int>(m_random.bounded(100));
    const int index = static_cast<int>(m_random.bounded(m_packages.size()));
    const QString path = m_packages.at(index).path;
    const QString album = m_albums.at(static_cast<int>(m_random.bounded(m_albums.size())));
    if (draw < 20) {
        // section keeps the first two words, so "Song 003 r 7" renamed again becomes "Song 003 r
        // 12" rather than growing each time.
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
        // The tempo counter advances even when the save then fails.
        const double tempo = m_nextTempo;
        m_nextTempo += 0.5;
        return savePackage(index, tempo) ? QStringLiteral("save %1 at %2").arg(path, QString::number(tempo))
                                         : QString();
    }
    // With fewestPackages or fewer left, a draw of 75-79 falls through to a folder rename.
    if (draw < 80 && m_packages.size() > fewestPackages)
        return removePackage(index) ? QStringLiteral("delete %1").arg(path) : QString();
    return randomFolderChange();
}

// Renames an album folder, or now and then an artist folder; some are renamed again at once.
QString BurstLibrary::randomFolderChange()
{
    // One choice in five picks an artist folder.
    const bool artist = m_random.bounded(5) == 0;
    const QStringList& folders = artist ? m_artists : m_albums;
    QString folder = folders.at(static_cast<int>(m_random.bounded(folders.size())));
    // One time in three the folder is renamed two or three times in a row, otherwise once.
    const int times = m_random.bounded(3) == 0 ? 2 + static_cast<int>(m_random.bounded(2)) : 1;
    QStringList done;
    for (int i = 0; i < times; ++i) {
        const QString name =
            uniqueName(QFileInfo(folder).fileName().section(QLatin1Char(' '), 0, 1) + QStringLiteral(" r"));
        if (!renameFolder(folder, name))
            return QString();
        done.append(QStringLiteral("rename folder %1 to %2").arg(folder, name));
        // The next rename starts from the folder's new path.
        folder = folderOf(folder) + QLatin1Char('/') + name;
    }
    // An empty text is returned on failure even if earlier renames in the loop went through and
    // are already in the model.
    return done.join(QStringLiteral("; "));
}

QString BurstLibrary::otherRootOf(const QString& path) const
{
    // Any path not under the first root counts as the second's, so this is meant for a library
    // with two roots.
    return isAtOrBelow(path, m_root) ? m_secondRoot : m_root;
}

// A random album folder of `root`.
QString BurstLibrary::randomAlbumIn(const QString& root)
{
    QStringList albums;
    for (const QString& album : std::as_const(m_albums)) {
        if (isAtOrBelow(album, root))
            albums.append(album);
    }
    // Falls back to the root itself when none of its albums remain.
    return albums.isEmpty() ? root : albums.at(static_cast<int>(m_random.bounded(albums.size())));
}

QString BurstLibrary::randomNewProject()
{
    // Four equal draws. Those that need room to remove, or a second root, fall through to a plain
    // new project when that condition fails.
    const int draw = static_cast<int>(m_random.bounded(4));
    const int index = static_cast<int>(m_random.bounded(m_packages.size()));
    const QString path = m_packages.at(index).path;
    const QString album = m_albums.at(static_cast<int>(m_random.bounded(m_albums.size())));
    const auto done = [](bool ok, const QString& what) { return ok ? what : QString(); };
    const bool roomToRemove = m_packages.size() > fewestPackages;
    if (draw == 0 && roomToRemove) {
        // The new project takes the deleted package's name in the same folder. The && skips it
        // when the delete failed.
        return done(removePackage(index) && !createPackage(folderOf(path), nameOf(path)).isEmpty(),
                    QStringLiteral("delete %1, new project in its place").arg(path));
    }
    if (draw == 1 && roomToRemove) {
        const QString name = uniqueName(QStringLiteral("New"));
        return done(removePackage(index) && !createPackage(album, name).isEmpty(),
                    QStringLiteral("delete %1, new project %2 in %3").arg(path, name, album));
    }
    if (draw == 2 && roomToRemove && !m_secondRoot.isEmpty()) {
        // The folder takes the renamed package's inode; the packages moved into it follow it.
        const QString folder = folderOf(path);
        const QString renamed = uniqueName(nameOf(path) + QStringLiteral(" r"));
        const QString sub = folder + QLatin1Char('/') + uniqueName(QStringLiteral("Sub"));
        // The rename keeps the package at index, so removePackage deletes the renamed package
        // before the folder is made in its place.
        if (!renamePackage(index, renamed) || !removePackage(index) || !QDir().mkdir(sub))
            return QString();
        // The new folder becomes an album, so later actions may pick it.
        m_albums.append(sub);
        QStringList moved;
        if (!moveRandomPackagesInto(sub, &moved))
            return QString();
        // The folder ends up in an album of the other root, or in that root itself.
        const QString parent = randomAlbumIn(otherRootOf(folder));
        return done(moveFolder(sub, parent),
                    QStringLiteral("rename %1 to %2, delete it, make %3, move %4 into it, move it to %5")
                        .arg(path, renamed, sub, moved.join(QStringLiteral(", ")), parent));
    }
    const QString name = uniqueName(QStringLiteral("New"));
    return done(!createPackage(album, name).isEmpty(),
                QStringLiteral("new project %1 in %2").arg(name, album));
}

bool BurstLibrary::moveRandomPackagesInto(const QString& folder, QStringList* moved)
{
    // One to three moves. The same package may be drawn twice; a second move into the same folder
    // then becomes a rename.
    const int count = 1 + static_cast<int>(m_random.bounded(3));
    for (int i = 0; i < count; ++i) {
        const int mover = static_cast<int>(m_random.bounded(m_packages.size()));
        // The former path is listed before the move, so the list also names a package whose move
        // failed.
        moved->append(m_packages.at(mover).path);
        if (!movePackage(mover, folder))
            return false;
    }
    return true;
}

QString BurstLibrary::randomMixedChange()
{
    // When new projects are enabled, about 12 in 100 calls go there, at the cost of one extra
    // draw.
    if (m_newProjects && m_random.bounded(100) < 12)
        return randomNewProject();
    // Draws 0-13 rename, 14-21 move within, 22-29 move to the other root, 30-39 copy and 40-57
    // save. 58-83 cover deletes, replaces, folder actions and moves out and back, and the rest
    // rename folders.
    const int draw = static_cast<int>(m_random.bounded(100));
    const int index = static_cast<int>(m_random.bounded(m_packages.size()));
    const QString path = m_packages.at(index).path;
    const QString album = m_albums.at(static_cast<int>(m_random.bounded(m_albums.size())));
    const auto done = [](bool ok, const QString& what) { return ok ? what : QString(); };
    if (draw < 14) {
        const QString name = uniqueName(nameOf(path).section(QLatin1Char(' '), 0, 1) + QStringLiteral(" r"));
        return done(renamePackage(index, name), QStringLiteral("rename %1 to %2").arg(path, name));
    }
    if (draw < 22)
        return done(movePackage(index, album), QStringLiteral("move %1 to %2").arg(path, album));
    if (draw < 30) {
        const QString other = randomAlbumIn(otherRootOf(path));
        return done(movePackage(index, other),
                    QStringLiteral("move %1 to the other root, %2").arg(path, other));
    }
    if (draw < 40) {
        const QString folder = m_random.bounded(3) == 0 ? album : folderOf(path);
        const QString name = uniqueName(QStringLiteral("C"));
        return done(copyPackage(index, folder, name),
                    QStringLiteral("copy %1 to %2/%3").arg(path, folder, name));
    }
    // The tempo is read here but advanced only in the two save branches below.
    const double tempo = m_nextTempo;
    if (draw < 52) {
        m_nextTempo += 0.5;
        return done(savePackage(index, tempo),
                    QStringLiteral("save %1 at %2").arg(path, QString::number(tempo)));
    }
    if (draw < 58) {
        m_nextTempo += 0.5;
        return done(savePackageInPlace(index, tempo),
                    QStringLiteral("save in place %1 at %2").arg(path, QString::number(tempo)));
    }
    const bool roomToRemove = m_packages.size() > fewestPackages;
    if (draw < 62 && roomToRemove)
        return done(removePackage(index), QStringLiteral("delete %1").arg(path));
    if (draw < 67 && roomToRemove) {
        // Drawing from one fewer and stepping past index means the mover is never the replaced
        // package. With 50 packages and index 10, a draw of 10 gives 11 and a draw of 9 stays 9.
        int mover = static_cast<int>(m_random.bounded(m_packages.size() - 1));
        mover += mover >= index ? 1 : 0;
        const QString moverPath = m_packages.at(mover).path;
        const bool keepFolder = m_random.bounded(2) == 0;
        return done(
            replacePackage(index, mover, keepFolder),
            QStringLiteral("replace %1 by %2%3")
                .arg(path, moverPath, keepFolder ? QStringLiteral(" (its folder emptied)") : QString()));
    }
    if (draw < 70) {
        // The copy's name is the album's full path plus " c N", so it sits beside the album.
        const QString copy = uniqueName(album + QStringLiteral(" c"));
        return done(copyFolder(album, copy), QStringLiteral("copy folder %1 to %2").arg(album, copy));
    }
    // Folder deletes need more than fewestPackages + 10 packages and more than 6 albums, since
    // they drop many packages at once.
    if (draw < 72 && m_packages.size() > fewestPackages + 10 && m_albums.size() > 6)
        return done(removeFolder(album), QStringLiteral("delete folder %1").arg(album));
    if (draw < 75) {
        // Candidate parents are the artist folders of the other root; with none, the folder goes
        // to that root itself.
        QStringList parents;
        for (const QString& artist : std::as_const(m_artists)) {
            if (isAtOrBelow(artist, otherRootOf(album)))
                parents.append(artist);
        }
        const QString parent = parents.isEmpty()
                                   ? otherRootOf(album)
                                   : parents.at(static_cast<int>(m_random.bounded(parents.size())));
        return done(moveFolder(album, parent), QStringLiteral("move folder %1 to %2").arg(album, parent));
    }
    if (draw < 80) {
        // Packages moved into a new folder two levels down, whose top is then renamed.
        const QString top = album + QLatin1Char('/') + uniqueName(QStringLiteral("New"));
        const QString sub = top + QStringLiteral("/Sub");
        if (!QDir().mkpath(sub))
            return QString();
        m_albums.append(sub);
        QStringList moved;
        if (!moveRandomPackagesInto(sub, &moved))
            return QString();
        const QString name = uniqueName(QStringLiteral("Renamed"));
        return done(renameFolder(top, name), QStringLiteral("move %1 into %2, rename %3 to %4")
                                                 .arg(moved.join(QStringLiteral(", ")), sub, top, name));
    }
    if (draw < 84) {
        // Half the time, a moved-out package comes back when there is one.
        if (!m_movedOut.isEmpty() && m_random.bounded(2) == 0) {
            const int outside = static_cast<int>(m_random.bounded(m_movedOut.size()));
            const QString from = m_movedOut.at(outside).path;
            return done(movePackageBack(outside, album),
                        QStringLiteral("move %1 back in to %2").arg(from, album));
        }
        // Without room to remove and with nothing to bring back, the draw falls through to a
        // folder rename.
        if (roomToRemove)
            return done(movePackageOut(index),
                        QStringLiteral("move %1 out of the monitored folders").arg(path));
    }
    return randomFolderChange();
}

} // namespace OrvelleTest
