/*
 * A test archiver that stores a folder's top-level entries, with the bytes of its regular files,
 * in one QDataStream record and reads them back. create() walks the folder and serialise() writes
 * the record; list() and extract() both go through readArchive(), which accepts only a record that
 * starts with the magic header and ends exactly where the stream does. The object keeps two
 * counters: the exit code queued by failNextCreate(), which the next create() consumes, and the
 * number of create() calls.
 */
#include "faketarrunner.h"

#include <algorithm>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Vorn {

namespace {

const QByteArray magic = QByteArrayLiteral("ORVELLE-FAKE-TAR-1");

TarOutcome failure(int exitCode, const QString& text)
{
    return {false, exitCode, text};
}

// The symlink test comes first because QFileInfo's isDir() and isFile() follow links, so a link to
// a folder would otherwise be listed as a folder.
TarMember::Type typeOf(const QFileInfo& info)
{
    if (info.isSymLink())
        return TarMember::Type::SYMLINK;
    if (info.isDir())
        return TarMember::Type::DIRECTORY;
    if (info.isFile())
        return TarMember::Type::REGULAR;
    return TarMember::Type::SPECIAL;
}

QByteArray serialise(const QList<FakeTarRunner::Entry>& entries)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The count, then name, type and content for each entry, is the order readArchive() reads; the
    // two must change together.
    stream << magic << static_cast<qint32>(entries.size());
    for (const FakeTarRunner::Entry& entry : entries)
        stream << entry.member.name << static_cast<qint32>(entry.member.type) << entry.content;
    return bytes;
}

} // namespace

bool FakeTarRunner::writeArchive(const QString& archivePath, const QList<Entry>& entries)
{
    QFile file(archivePath);
    // NewOnly makes this fail when the file already exists, so a test's archive is never written
    // over.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray bytes = serialise(entries);
    return file.write(bytes) == bytes.size();
}

bool FakeTarRunner::readArchive(const QString& archivePath, QList<Entry>& entries)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream stream(&file);
    QByteArray header;
    qint32 count = 0;
    stream >> header >> count;
    if (header != magic || count < 0)
        return false;
    entries.clear();
    for (qint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        Entry entry;
        qint32 type = 0;
        stream >> entry.member.name >> type >> entry.content;
        entry.member.type = static_cast<TarMember::Type>(type);
        entries.append(entry);
    }
    // Demanding the end of the file rejects trailing bytes, and a record cut short, such as the
    // half written by a failed create(), leaves the stream in error.
    return stream.status() == QDataStream::Ok && file.atEnd();
}

TarOutcome FakeTarRunner::create(const QString& archivePath, const QString& folder)
{
    // Counted before any check, so calls that fail still count.
    ++m_createCount;
    const QDir source(folder);
    if (!source.exists())
        return failure(2, QStringLiteral("fake tar: %1: Cannot open").arg(folder));
    QList<Entry> entries = {{{QStringLiteral("./"), TarMember::Type::DIRECTORY}, {}}};
    // Only the folder's direct entries are taken, hidden and system ones included, in name order;
    // a subfolder is listed as a directory without its contents.
    const QFileInfoList infos = source.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : infos) {
        Entry entry{{QStringLiteral("./") + info.fileName(), typeOf(info)}, {}};
        if (entry.member.type == TarMember::Type::REGULAR) {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly))
                return failure(2, QStringLiteral("fake tar: %1: Cannot read").arg(info.filePath()));
            entry.content = file.readAll();
        }
        entries.append(entry);
    }
    QByteArray bytes = serialise(entries);
    // Read and reset before writing, so an injected failure hits exactly one create().
    const int exitCode = m_failNextCreateWith;
    m_failNextCreateWith = 0;
    if (exitCode != 0)
        bytes.truncate(bytes.size() / 2);
    QFile file(archivePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return failure(2, QStringLiteral("fake tar: %1: Cannot write").arg(archivePath));
    if (exitCode != 0)
        return failure(exitCode, QStringLiteral("fake tar: write error"));
    return {true, 0, {}};
}

TarListing FakeTarRunner::list(const QString& archivePath)
{
    TarListing listing;
    QList<Entry> entries;
    if (!readArchive(archivePath, entries)) {
        listing.outcome = failure(2, QStringLiteral("fake tar: %1: not a readable archive").arg(archivePath));
        return listing;
    }
    for (const Entry& entry : entries) {
        TarMember member = entry.member;
        // The size comes from the stored content, so folders, links and specials list as 0.
        member.size = entry.content.size();
        listing.members.append(member);
    }
    listing.outcome = {true, 0, {}};
    return listing;
}

TarOutcome FakeTarRunner::extract(const QString& archivePath, const QString& folder,
                                  const QStringList& members)
{
    QList<Entry> entries;
    if (!readArchive(archivePath, entries))
        return failure(2, QStringLiteral("fake tar: %1: not a readable archive").arg(archivePath));
    for (const QString& name : members) {
        // Names must match exactly as stored, with the ./ prefix, e.g. ./a.txt rather than a.txt.
        const auto found = std::find_if(entries.cbegin(), entries.cend(),
                                        [&name](const Entry& entry) { return entry.member.name == name; });
        if (found == entries.cend())
            return failure(2, QStringLiteral("fake tar: %1: Not found in archive").arg(name));
        // Only plain files are written; anything else would need the real archiver's care.
        if (found->member.type != TarMember::Type::REGULAR || name.contains(QLatin1String("..")))
            return failure(2, QStringLiteral("fake tar: %1: refused").arg(name));
        // QSaveFile makes each file appear whole or not at all; members written before a later
        // failure stay on disk, and an empty list succeeds without writing anything.
        QSaveFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(found->content) != found->content.size() ||
            !file.commit())
            return failure(2, QStringLiteral("fake tar: %1: Cannot write").arg(name));
    }
    return {true, 0, {}};
}

} // namespace Vorn
