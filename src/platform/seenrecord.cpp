/*
 * Saves and loads the record as one file: the magic, the format version, the event id, the layout
 * key and the roots, then the packages sorted by path, each path written as what it shares with
 * the previous one plus the rest and followed by its look and listings, then the folder listings,
 * and last a checksum of all before it. Loading checks size, magic, checksum and version before it
 * parses through BodyReader, which bounds every read. A short read, an oversized count or leftover
 * bytes rejects the whole file with a warning. changesBelow compares the record with the current
 * looks under one root and pairs vanished and new packages by device, inode and birth to report
 * moves.
 */
#include "platform/seenrecord.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QtEndian>

#include "platform/filedigest.h"
#include "platform/filereplace.h"
#include "platform/platformlogging.h"

namespace Vorn {

namespace {

// Written raw, with no length, so load compares it with the file's first bytes.
const QByteArray MAGIC = QByteArrayLiteral("ORVSEEN\n");
constexpr qsizetype CHECKSUM_SIZE = 8;
// Far above any library; a count beyond it is a damaged file.
constexpr quint32 MOST_PACKAGES = 10'000'000;
// The flag bits of a package entry, for its look's exists and known.
constexpr quint8 EXISTS = 0x1;
constexpr quint8 KNOWN = 0x2;

using Identity = std::tuple<quint64, quint64, quint64>;

// Device, inode and birth time: the key by which changesBelow pairs a vanished package with an
// arrived one.
Identity identityOf(const PackageLook& look)
{
    return {look.device, look.inode, look.birth};
}

// Counts the bytes two paths share from the start: "/a/x.p" and "/a/y.p" give 3.
qsizetype commonPrefix(const QByteArray& a, const QByteArray& b)
{
    const qsizetype most = std::min(a.size(), b.size());
    qsizetype length = 0;
    while (length < most && a.at(length) == b.at(length))
        ++length;
    return length;
}

// Reads back, within the body's bounds, the big-endian numbers and byte arrays that save() wrote
// through QDataStream; without a stream and a copy of each array, a large record loads in a
// fraction of the time. Past the end, or at a malformed array, it reads nothing more and is not ok.
class BodyReader
{
public:
    BodyReader(QByteArrayView body, qsizetype from) : m_body(body), m_at(from) {}

    bool ok() const { return m_ok; }
    // True only when every byte has been consumed; load requires it, so trailing bytes reject the
    // file.
    bool atEnd() const { return m_at == m_body.size(); }

    template <typename Number> Number number()
    {
        // A short read gives 0 and leaves ok false, and every later read also fails.
        const char* at = take(qsizetype(sizeof(Number)));
        return at ? qFromBigEndian<Number>(at) : Number(0);
    }

    // A byte array: its length, then its bytes; a null one (length 0xffffffff) reads as empty.
    QByteArrayView bytes()
    {
        const quint32 length = number<quint32>();
        if (!m_ok || length == NULL_LENGTH)
            return {};
        const char* at = take(qsizetype(length));
        // The view points into the loaded body, so it lives only as long as that content; each
        // caller copies what it keeps.
        return at ? QByteArrayView(at, qsizetype(length)) : QByteArrayView();
    }

private:
    static constexpr quint32 NULL_LENGTH = 0xffffffffu;

    const char* take(qsizetype size)
    {
        // Compares against the bytes that remain instead of adding to m_at, so a huge length
        // cannot overflow the position.
        if (!m_ok || size > m_body.size() - m_at) {
            m_ok = false;
            return nullptr;
        }
        const char* at = m_body.data() + m_at;
        m_at += size;
        return at;
    }

    QByteArrayView m_body;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// The field order must match readListing exactly; names and inodes are parallel, one inode per
// name.
void writeListing(QDataStream& out, const SeenRecord::Listing& listing)
{
    const FileStamp& stamp = listing.stamp;
    out << listing.inPackage << stamp.type << stamp.inode << stamp.size << stamp.modifiedSeconds
        << stamp.modifiedNanoseconds << stamp.changedSeconds << stamp.changedNanoseconds
        << quint32(listing.names.size());
    for (std::size_t i = 0; i < listing.names.size(); ++i)
        out << listing.names[i] << listing.inodes[i];
}

// A package with no listings writes a count of 0, and load then gives it no entry in listings.
void writeListings(QDataStream& out, const std::vector<SeenRecord::Listing>* listings)
{
    out << quint32(listings ? listings->size() : 0);
    if (!listings)
        return;
    for (const SeenRecord::Listing& listing : *listings)
        writeListing(out, listing);
}

// Within the bounds of what a package's folders hold at the most.
constexpr quint32 MOST_LISTINGS = 64;
constexpr quint32 MOST_SUBFOLDERS = 100'000;

// The byte arrays read lately, handed out again for the same bytes: most packages' listings name
// the same folder and the same alternative, which then cost no allocation each.
class RecentBytes
{
public:
    // Scans four entries; on a miss, the slot after the last one filled is overwritten in turn. An
    // equal byte array hands back the shared QByteArray, so a hundred listings with the same
    // inPackage hold one buffer.
    QByteArray take(QByteArrayView bytes)
    {
        for (const QByteArray& recent : m_recent) {
            if (recent == bytes)
                return recent;
        }
        QByteArray made = bytes.toByteArray();
        m_recent[m_next] = made;
        m_next = (m_next + 1) % m_recent.size();
        return made;
    }

private:
    std::array<QByteArray, 4> m_recent;
    std::size_t m_next = 0;
};

// Reads the fields in writeListing's order; a count above MOST_SUBFOLDERS fails before anything is
// reserved, so a damaged count cannot force a huge allocation.
bool readListing(BodyReader& in, SeenRecord::Listing& listing, RecentBytes& recent)
{
    listing.inPackage = recent.take(in.bytes());
    FileStamp& stamp = listing.stamp;
    stamp.type = in.number<quint32>();
    stamp.inode = in.number<quint64>();
    stamp.size = in.number<quint64>();
    stamp.modifiedSeconds = in.number<qint64>();
    stamp.modifiedNanoseconds = in.number<quint32>();
    stamp.changedSeconds = in.number<qint64>();
    stamp.changedNanoseconds = in.number<quint32>();
    const quint32 subfolders = in.number<quint32>();
    if (!in.ok() || subfolders > MOST_SUBFOLDERS)
        return false;
    listing.names.reserve(subfolders);
    listing.inodes.reserve(subfolders);
    // Stops at the first failed read; the false return then makes load reject the record.
    for (quint32 j = 0; j < subfolders && in.ok(); ++j) {
        listing.names.push_back(recent.take(in.bytes()));
        listing.inodes.push_back(in.number<quint64>());
    }
    return in.ok();
}

bool readListings(BodyReader& in, std::vector<SeenRecord::Listing>& listings, RecentBytes& recent)
{
    // A package with more than MOST_LISTINGS listings is refused before the resize.
    const quint32 count = in.number<quint32>();
    if (!in.ok() || count > MOST_LISTINGS)
        return false;
    listings.resize(count);
    for (SeenRecord::Listing& listing : listings) {
        if (!readListing(in, listing, recent))
            return false;
    }
    return true;
}

void unusable(const QString& filePath, const char* why)
{
    qCWarning(lcEvents).noquote() << QStringLiteral(
                                         "The record of the packages seen in the last run (%1) %2; the "
                                         "monitored folders are read whole")
                                         .arg(filePath, QString::fromLatin1(why));
}

} // namespace

// Hashes the suffix and each file read, each file after a newline, so ["a","b"] and ["ab"] give
// different keys; the order of readFiles counts too. The key is the first 8 bytes of the SHA-256.
quint64 SeenRecord::keyOfLayout(const QString& suffix, const QStringList& readFiles)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(suffix.toUtf8());
    for (const QString& file : readFiles) {
        hash.addData(QByteArrayLiteral("\n"));
        hash.addData(file.toUtf8());
    }
    quint64 key = 0;
    const QByteArray result = hash.result();
    // Takes the bytes most significant first: 01 02 … 08 give 0x0102030405060708.
    for (int i = 0; i < 8; ++i)
        key = (key << 8) | static_cast<unsigned char>(result.at(i));
    return key;
}

QByteArray SeenRecord::checksum(QByteArrayView body)
{
    FileDigest digest;
    digest.add(body);
    // Stored big-endian, so the file's bytes do not depend on the host.
    QByteArray value(CHECKSUM_SIZE, Qt::Uninitialized);
    qToBigEndian(digest.value(), value.data());
    return value;
}

bool SeenRecord::isBelow(const QString& path, const QString& root)
{
    // A path counts as below the root only at a whole name: with root "/lib", "/lib" and "/lib/a"
    // pass but "/library" does not.
    return path.startsWith(root) && (path.size() == root.size() || path.at(root.size()) == QLatin1Char('/'));
}

std::optional<SeenRecord> SeenRecord::load(const QString& filePath)
{
    QFile file(filePath);
    // A missing file returns nothing and logs no warning.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        unusable(filePath, "cannot be read");
        return std::nullopt;
    }
    const QByteArray content = file.readAll();
    // The smallest file accepted is the magic followed by the checksum.
    if (content.size() < MAGIC.size() + CHECKSUM_SIZE || !content.startsWith(MAGIC)) {
        unusable(filePath, "is not such a record");
        return std::nullopt;
    }
    // The checksum covers the magic and everything up to the last 8 bytes.
    const QByteArrayView body(content.constData(), content.size() - CHECKSUM_SIZE);
    if (checksum(body) != QByteArrayView(content).last(CHECKSUM_SIZE)) {
        unusable(filePath, "is damaged");
        return std::nullopt;
    }
    // Parsing starts after the magic, and the version is checked before any other field is
    // interpreted.
    BodyReader in(body, MAGIC.size());
    if (in.number<quint32>() != FORMAT_VERSION) {
        unusable(filePath, "is of another version");
        return std::nullopt;
    }
    SeenRecord record;
    record.handedOutThrough = in.number<quint64>();
    record.layoutKey = in.number<quint64>();
    const quint32 rootCount = in.number<quint32>();
    // A damaged root count runs into the body's end, where ok turns false.
    for (quint32 i = 0; i < rootCount && in.ok(); ++i)
        record.roots.append(QString::fromUtf8(in.bytes()));
    const quint32 count = in.number<quint32>();
    // The count is bounded before reserving, so a damaged count cannot reserve millions of
    // entries.
    if (!in.ok() || count > MOST_PACKAGES) {
        unusable(filePath, "is damaged");
        return std::nullopt;
    }
    record.packages.reserve(count);
    record.listings.reserve(count);
    QByteArray previous;
    RecentBytes recent;
    for (quint32 i = 0; i < count && in.ok(); ++i) {
        // Each path is rebuilt from the previous one by keeping `shared` bytes and appending the
        // rest: after "/a/x.p", shared 3 and rest "y.p" give "/a/y.p". A shared length beyond the
        // previous path stops the loop, and the record is then rejected.
        const quint32 shared = in.number<quint32>();
        const QByteArrayView rest = in.bytes();
        const quint8 flags = in.number<quint8>();
        PackageLook look;
        look.device = in.number<quint64>();
        look.inode = in.number<quint64>();
        look.birth = in.number<quint64>();
        look.digest = in.number<quint64>();
        std::vector<Listing> listings;
        if (!readListings(in, listings, recent) || shared > quint32(previous.size()))
            break;
        // Only a package with listings gets an entry, as writeListings wrote a count of 0 for one
        // without.
        if (!listings.empty())
            record.listings.emplace(PackageIdentity(look.device, look.inode), std::move(listings));
        previous.truncate(shared);
        previous.append(rest);
        look.exists = flags & EXISTS;
        look.known = flags & KNOWN;
        // A duplicate path replaces the earlier entry and leaves packages smaller than count,
        // which the check below rejects.
        record.packages.insert(QString::fromUtf8(previous), look);
    }
    const quint32 folderCount = in.number<quint32>();
    if (!in.ok() || folderCount > MOST_PACKAGES) {
        unusable(filePath, "is damaged");
        return std::nullopt;
    }
    record.folders.reserve(folderCount);
    for (quint32 i = 0; i < folderCount && in.ok(); ++i) {
        const quint64 device = in.number<quint64>();
        const quint64 inode = in.number<quint64>();
        SeenRecord::Listing listing;
        if (!readListing(in, listing, recent))
            break;
        record.folders.emplace(FolderIdentity(device, inode), std::move(listing));
    }
    // The loops only break on failure; this one check rejects a short read, trailing bytes, and
    // fewer entries than were counted.
    if (!in.ok() || !in.atEnd() || quint32(record.packages.size()) != count ||
        quint32(record.folders.size()) != folderCount) {
        unusable(filePath, "is damaged");
        return std::nullopt;
    }
    return record;
}

bool SeenRecord::save(const QString& filePath) const
{
    QByteArray body;
    {
        // The stream is closed at the end of this scope, before body is read for the checksum.
        QDataStream out(&body, QIODevice::WriteOnly);
        // Pinning the stream version fixes the encoding, big-endian numbers and length-prefixed
        // arrays, that BodyReader reads back.
        out.setVersion(QDataStream::Qt_6_0);
        out.writeRawData(MAGIC.constData(), int(MAGIC.size()));
        out << FORMAT_VERSION << handedOutThrough << layoutKey << quint32(roots.size());
        for (const QString& root : roots)
            out << root.toUtf8();
        // Sorted, each path written as what it shares with the one before and the rest: a library's
        // paths differ mostly in their last names.
        std::map<QByteArray, const PackageLook*> sorted;
        // Keys are ordered as UTF-8 bytes; the stored pointers stay valid because packages is not
        // changed during save.
        for (auto it = packages.cbegin(); it != packages.cend(); ++it)
            sorted.emplace(it.key().toUtf8(), &it.value());
        out << quint32(sorted.size());
        QByteArray previous;
        for (const auto& [path, look] : sorted) {
            const qsizetype shared = commonPrefix(previous, path);
            const quint8 flags = (look->exists ? EXISTS : 0) | (look->known ? KNOWN : 0);
            // After "/lib/a.p", the path "/lib/b.p" is written as shared 5 and "b.p".
            out << quint32(shared) << path.mid(shared) << flags << look->device << look->inode << look->birth
                << look->digest;
            // Listings are found by the look's device and inode, the same key under which load
            // files them.
            const auto listed = listings.constFind({look->device, look->inode});
            writeListings(out, listed != listings.cend() ? &*listed : nullptr);
            previous = path;
        }
        // Folder listings follow in hash order; load does not depend on their order.
        out << quint32(folders.size());
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            out << it.key().first << it.key().second;
            writeListing(out, it.value());
        }
    }
    // Appended last, so the checksum spans the magic through the folders, exactly what load
    // checks.
    body.append(checksum(body));
    QString error;
    if (!FileReplace::replace(filePath, body, &error)) {
        qCWarning(lcEvents).noquote()
            << QStringLiteral("Could not write the record of the packages seen (%1): %2; the "
                              "previous record is kept")
                   .arg(filePath, error);
        return false;
    }
    return true;
}

std::vector<SeenRecord::Change> SeenRecord::changesBelow(const QString& root,
                                                         const QHash<QString, PackageLook>& now) const
{
    std::vector<Change> changes;
    // The places whose package is not the one recorded there, by what was there and what is now.
    std::map<Identity, QString> leftBehind;
    std::map<QString, const PackageLook*> arrived;
    for (auto it = packages.cbegin(); it != packages.cend(); ++it) {
        // Only packages recorded as existing count. One still at its path in a folder that
        // sameFolderAs accepts gives at most a MODIFIED change; any other becomes a candidate
        // removal, keyed by identity.
        if (!isBelow(it.key(), root) || !it.value().exists)
            continue;
        const auto current = now.constFind(it.key());
        if (current != now.cend() && current->sameFolderAs(*it)) {
            if (!current->unchangedFrom(*it))
                changes.push_back({Change::MODIFIED, it.key(), QString(), current->inode});
            continue;
        }
        leftBehind.emplace(identityOf(*it), it.key());
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (!it.value().exists || !isBelow(it.key(), root))
            continue;
        const auto recorded = packages.constFind(it.key());
        // A package that exists now counts as arrived where its path was not recorded or holds
        // another folder.
        if (recorded == packages.cend() || !recorded->sameFolderAs(*it))
            arrived.emplace(it.key(), &it.value());
    }
    std::vector<Change> created;
    // Arrivals are taken in path order, as std::map keeps them, so the same input always pairs the
    // same way.
    for (const auto& [path, look] : arrived) {
        // Without a birth time, a folder made anew in the number of one removed would pass for it
        // moved: a move is only told where one vouches for it.
        const auto from = look->birth != 0 ? leftBehind.find(identityOf(*look)) : leftBehind.end();
        if (from == leftBehind.end()) {
            created.push_back({Change::CREATED, path, QString(), look->inode});
            continue;
        }
        // A matched identity is erased, so it pairs with one arrival only and is no longer a
        // removal.
        changes.push_back({Change::MOVED, path, from->second, look->inode});
        leftBehind.erase(from);
    }
    // Each recorded package no arrival claimed is reported removed, with its recorded inode.
    for (const auto& [identity, path] : leftBehind)
        changes.push_back({Change::REMOVED, path, QString(), std::get<1>(identity)});
    changes.insert(changes.end(), created.begin(), created.end());
    // Moves first, then removals, new packages and changed ones.
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        // Within one kind, ties are broken by path, so the same input always gives the same order.
        return std::tie(a.kind, a.path) < std::tie(b.kind, b.path);
    });
    return changes;
}

} // namespace Vorn
