/*
 * Defines the fixed names of the backup archive and the checks run on tar's listing of it.
 * memberNames prefixes each member with "./", and checkListing and checkSizes both work on that
 * listing, so an archive can be judged before anything in it is unpacked. The importer runs
 * checkSizes only once checkListing has passed.
 */
#include "backuparchive.h"

#include "core/constants.h"

namespace Vorn {

const QString BackupArchive::extension = QStringLiteral("ovbk");
const QString BackupArchive::mainMember = mainDatabaseFileName;
const QString BackupArchive::rootPathsMember = rootPathsDatabaseFileName;
const QString BackupArchive::settingsMember = QStringLiteral("app.orvelle.Orvelle.conf");

namespace {

const QString dotSlash = QStringLiteral("./");

} // namespace

QString BackupArchive::fileNameFor(const QDateTime& when)
{
    return QStringLiteral("Orvelle-Backup-%1.%2")
        .arg(when.toString(QStringLiteral("MM.dd.yy-hh.mm.ss")), extension);
}

QStringList BackupArchive::memberNames()
{
    return {dotSlash + mainMember, dotSlash + rootPathsMember, dotSlash + settingsMember};
}

QString BackupArchive::checkListing(const QList<TarMember>& members)
{
    QStringList missing = memberNames();
    bool folderSeen = false;
    for (const TarMember& member : members) {
        // The folder entry is let through once. A second "./" is not in `missing`, so it is
        // refused below as unexpected.
        if (member.name == dotSlash && member.type == TarMember::Type::DIRECTORY && !folderSeen) {
            folderSeen = true;
            continue;
        }
        if (!missing.contains(member.name))
            return QStringLiteral("Backup archive holds an unexpected member: %1").arg(member.name);
        if (member.type != TarMember::Type::REGULAR)
            return QStringLiteral("Backup archive member is not a regular file: %1").arg(member.name);
        // Removing the name means a duplicate of the same member fails the contains test above and
        // is reported as unexpected.
        missing.removeOne(member.name);
    }
    if (!missing.isEmpty())
        return QStringLiteral("Required file not found: %1").arg(missing.constFirst().mid(dotSlash.size()));
    return {};
}

QString BackupArchive::checkSizes(const QList<TarMember>& members, qint64 memberCap, qint64 availableBytes)
{
    qint64 total = 0;
    for (const TarMember& member : members) {
        if (member.type != TarMember::Type::REGULAR)
            continue;
        // A negative stated size is refused as well as one over the cap, so no member can lower
        // the total.
        if (member.size < 0 || member.size > memberCap)
            return QStringLiteral("Backup archive member %1 is too large to be a catalogue file. Stopping "
                                  "backup import...")
                .arg(member.name);
        total += member.size;
    }
    // The shown figure is rounded up to whole MB. For a total of 786432 bytes, twice that is
    // 1572864; adding 1048575 gives 2621439, and shifting right by 20 gives 2 MB.
    if (2 * total > availableBytes)
        return QStringLiteral("Not enough free space to import this backup: it needs %1 MB. Stopping backup "
                              "import...")
            .arg(QString::number((2 * total + (1 << 20) - 1) >> 20));
    return {};
}

} // namespace Vorn
