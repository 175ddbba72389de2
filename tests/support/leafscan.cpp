/*
 * Finds which rows of an intact SQLite copy can still be read from a damaged database file by
 * parsing its pages directly. readFile splits the file into numbered pages and, when asked, lays
 * committed write-ahead-log frames over them. leafCells turns each table-leaf page into keys of
 * row id and values, following overflow chains and decoding records through Reader and recordKeys.
 * copyKeys builds keys of the same form from the copy over a Qt SQLite connection.
 * LeafScan::readable gives each leaf to its best-matching table and returns the copy's row texts
 * whose keys were found, each found key used up once.
 */
#include "leafscan.h"

#include <cmath>
#include <cstring>
#include <optional>

#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <QtEndian>

#include "support/rowpages.h"

namespace OrvelleTest {

namespace {

// One fixed connection name, which each call of readable() adds and then removes.
const QString connectionName = QStringLiteral("leaf_scan");
constexpr quint8 tableLeaf = 0x0d;

// Pages are keyed from 1, as SQLite numbers them; usable is the page size less the bytes reserved
// at the end of each page, and leafCells' payload and overflow arithmetic depends on it.
struct File
{
    QHash<quint32, QByteArray> pages;
    int usable = 0;
};

// Reads four bytes at `at` as big-endian; the caller must keep `at + 4` within the bytes.
quint32 be32(const QByteArray& bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

quint16 be16(const QByteArray& bytes, qsizetype at)
{
    return qFromBigEndian<quint16>(bytes.constData() + at);
}

// The write-ahead log's frames up to its last commit whose salts match its header.
void layLogOver(const QString& path, File& file)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = log.readAll();
    // A log shorter than its 32-byte header, or whose magic matches neither accepted value (the
    // mask ignores the lowest bit), leaves the pages as read from the database.
    if (bytes.size() < 32 || (be32(bytes, 0) & 0xfffffffe) != 0x377f0682)
        return;
    const qsizetype pageSize = be32(bytes, 8);
    QHash<quint32, QByteArray> pending;
    // Each frame is a 24-byte header followed by one page; a trailing partial frame ends the loop,
    // and a page size of 0 skips it entirely.
    for (qsizetype at = 32; pageSize > 0 && at + 24 + pageSize <= bytes.size(); at += 24 + pageSize) {
        // A frame whose salts differ from the header's belongs to an older log generation, so it
        // and every frame after it are ignored.
        if (std::memcmp(bytes.constData() + at + 8, bytes.constData() + 16, 8) != 0)
            break;
        // Frames wait in `pending` keyed by page number, so a later frame for the same page
        // replaces an earlier one.
        pending.insert(be32(bytes, at), bytes.mid(at + 24, pageSize));
        // A non-zero commit field ends a transaction, and only then do its frames replace the
        // database's pages, so frames after the last commit are dropped.
        if (be32(bytes, at + 4) != 0) {
            file.pages.insert(pending);
            pending.clear();
        }
    }
}

File readFile(const QString& path, bool withLog)
{
    File file;
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        return file;
    const QByteArray bytes = input.readAll();
    // The page size is read from header byte 16; the value 1 stands for 65536, which does not fit
    // in two bytes.
    qsizetype pageSize = bytes.size() >= 100 ? be16(bytes, 16) : 0;
    pageSize = pageSize == 1 ? 65536 : pageSize;
    // A header that no longer reads: the size the catalogue is made with.
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        pageSize = 4096;
    // Byte 20 holds the number of reserved bytes at the end of each page.
    const int reserved = bytes.size() >= 100 ? quint8(bytes.at(20)) : 0;
    // A trailing partial page is dropped: 10000 bytes with 4096-byte pages gives pages 1 and 2
    // only.
    for (qsizetype at = 0; at + pageSize <= bytes.size(); at += pageSize)
        file.pages.insert(quint32(at / pageSize + 1), bytes.mid(at, pageSize));
    file.usable = int(pageSize) - reserved;
    // The log is looked for at the file's path plus "-wal"; a missing log changes nothing.
    if (withLog)
        layLogOver(path + QStringLiteral("-wal"), file);
    return file;
}

// Holds a reference, so the bytes must outlive the reader; `at` moves past each value read.
struct Reader
{
    const QByteArray& bytes;
    qsizetype at;

    // Decodes a SQLite varint: up to eight bytes of seven bits each while the high bit is set,
    // then a ninth byte that adds all eight of its bits. The bytes 0x81 0x00 give 128; running off
    // the end gives nothing.
    std::optional<qint64> varint()
    {
        quint64 value = 0;
        for (int i = 0; i < 9; ++i) {
            if (at >= bytes.size())
                return std::nullopt;
            const auto byte = quint8(bytes.at(at++));
            if (i == 8)
                return qint64((value << 8) | byte);
            value = (value << 7) | (byte & 0x7f);
            if (!(byte & 0x80))
                return qint64(value);
        }
        return std::nullopt;
    }
};

QString integerKey(qint64 value)
{
    return QStringLiteral("I:") + QString::number(value);
}

QString realKey(double value)
{
    // A real of REAL affinity with no fraction is kept as an integer.
    if (qAbs(value) < 9.0e15 && value == std::trunc(value))
        return integerKey(qint64(value));
    // Seventeen significant digits, so that distinct doubles give distinct keys.
    return QStringLiteral("F:") + QString::number(value, 'g', 17);
}

// The record's values as keys, or nothing when it does not read.
std::optional<QStringList> recordKeys(const QByteArray& payload)
{
    // The header begins with its own length as a varint, then one serial type per column; the
    // values follow in the body from that offset.
    Reader header{payload, 0};
    const std::optional<qint64> headerSize = header.varint();
    if (!headerSize || *headerSize > payload.size())
        return std::nullopt;
    QStringList keys;
    qsizetype body = *headerSize;
    while (header.at < *headerSize) {
        const std::optional<qint64> type = header.varint();
        if (!type)
            return std::nullopt;
        // Byte widths of serial types 0 to 6; type 0 is NULL and takes no bytes.
        static const int integerSizes[] = {0, 1, 2, 3, 4, 6, 8};
        qsizetype size = 0;
        if (*type == 0) {
            keys << QStringLiteral("N");
        } else if (*type <= 6) {
            size = integerSizes[*type];
            if (body + size > payload.size())
                return std::nullopt;
            quint64 bits = 0;
            for (qsizetype i = 0; i < size; ++i)
                bits = (bits << 8) | quint8(payload.at(body + i));
            // Big-endian two's complement of `size` bytes.
            const int unused = int(64 - 8 * size);
            // Shifting the value to the top and back arithmetically sign-extends it: a single byte
            // 0xff gives -1.
            keys << integerKey(qint64(bits << unused) >> unused);
        } else if (*type == 7) {
            size = 8;
            if (body + size > payload.size())
                return std::nullopt;
            const quint64 bits = qFromBigEndian<quint64>(payload.constData() + body);
            double value;
            std::memcpy(&value, &bits, sizeof value);
            keys << realKey(value);
        } else if (*type == 8 || *type == 9) {
            // Types 8 and 9 are the constants 0 and 1 and take no body bytes.
            keys << integerKey(*type - 8);
        } else if (*type >= 12) {
            // Even types from 12 are blobs and odd types from 13 are text, each of (type - 12) / 2
            // bytes: type 19 is three bytes of text.
            size = (*type - 12) / 2;
            if (body + size > payload.size())
                return std::nullopt;
            const QByteArray value = payload.mid(body, size);
            keys << (*type % 2 ? QStringLiteral("T:") + QString::fromUtf8(value)
                               : QStringLiteral("B:") + QString::fromLatin1(value.toHex()));
        } else {
            // Types 10 and 11 are reserved, so the record does not read.
            return std::nullopt;
        }
        body += size;
    }
    // The body must end exactly at the payload's end; any leftover or shortfall rejects the whole
    // record.
    if (body != payload.size())
        return std::nullopt;
    return keys;
}

// The cells of a table leaf as keys "row id, value, value, …"; a cell that does not read is left out.
QStringList leafCells(const File& file, quint32 number)
{
    const QByteArray& page = file.pages.value(number);
    // Page 1 begins with the 100-byte file header, so its b-tree header comes after it.
    const qsizetype header = number == 1 ? 100 : 0;
    if (page.size() < header + 8 || quint8(page.at(header)) != tableLeaf)
        return {};
    const int usable = file.usable;
    QStringList cells;
    // The cell count sits at offset 3 of the leaf header, and the two-byte cell pointers start
    // after its 8 bytes; the loop stops where the pointer array would leave the page.
    const int count = be16(page, header + 3);
    for (int cell = 0; cell < count && header + 10 + 2 * cell <= page.size(); ++cell) {
        Reader reader{page, be16(page, header + 8 + 2 * cell)};
        const std::optional<qint64> size = reader.varint();
        const std::optional<qint64> rowid = reader.varint();
        // Sizes above 1 GiB are taken as garbage rather than followed.
        if (!size || !rowid || *size < 0 || *size > (qint64(1) << 30))
            continue;
        // How much of the payload lies on the leaf, after SQLite's file format.
        const qint64 most = usable - 35;
        // With 4096 usable bytes: most is 4061 and least is 489; a 5000-byte payload keeps 489 +
        // 4511 % 4092 = 908 bytes here and puts 4092 on one overflow page.
        const qint64 least = (qint64(usable) - 12) * 32 / 255 - 23;
        qint64 local = *size;
        if (*size > most) {
            const qint64 spill = least + (*size - least) % (usable - 4);
            local = spill <= most ? spill : least;
        }
        // The local bytes, and when the payload spills the four-byte number of the first overflow
        // page, must lie on the page.
        if (reader.at + local + (local < *size ? 4 : 0) > page.size())
            continue;
        QByteArray payload = page.mid(reader.at, local);
        quint32 next = local < *size ? be32(page, reader.at + local) : 0;
        QSet<quint32> seen;
        // Each overflow page starts with the next page's number; the set stops a chain that loops
        // back, and a missing page ends the chain short.
        while (payload.size() < *size && file.pages.contains(next) && !seen.contains(next)) {
            seen.insert(next);
            const QByteArray& overflow = file.pages.value(next);
            payload += overflow.mid(4, qMin<qint64>(usable - 4, *size - payload.size()));
            next = be32(overflow, 0);
        }
        // A short chain leaves the payload incomplete, and the cell is dropped.
        if (payload.size() != *size)
            continue;
        const std::optional<QStringList> keys = recordKeys(payload);
        if (keys)
            cells << (QString::number(*rowid) + QChar(0x1f) + keys->join(QChar(0x1f)));
    }
    return cells;
}

// The copy's rows of `table` as keys in row id order; the column that names the row id is NULL in
// the record, as SQLite keeps it.
QStringList copyKeys(const QSqlDatabase& database, const QString& table)
{
    QStringList columns;
    QString alias;
    QSqlQuery info(database);
    // Columns 1, 2 and 5 of table_info are the name, declared type and primary-key position.
    info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    int keyColumns = 0;
    while (info.next()) {
        columns << info.value(1).toString();
        if (info.value(5).toInt() > 0) {
            ++keyColumns;
            if (info.value(2).toString().compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0)
                alias = columns.last();
        }
    }
    // Only a single INTEGER primary key stands for the row id; in a composite key no column is
    // aliased.
    if (keyColumns != 1)
        alias.clear();
    QSqlQuery query(database);
    query.setForwardOnly(true);
    // Selecting rowid first makes each key start with the row id, as a leaf cell's key does.
    query.exec(QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid").arg(columns.join(", "), table));
    QStringList keys;
    while (query.next()) {
        QStringList values{query.value(0).toString()};
        for (int i = 0; i < columns.size(); ++i) {
            const QVariant value = query.value(i + 1);
            // The alias column is keyed as NULL because the record stores NULL there while the row
            // id carries the value.
            if (value.isNull() || columns.at(i) == alias)
                values << QStringLiteral("N");
            else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
                values << integerKey(value.toLongLong());
            else if (value.typeId() == QMetaType::Double)
                values << realKey(value.toDouble());
            else if (value.typeId() == QMetaType::QByteArray)
                values << QStringLiteral("B:") + QString::fromLatin1(value.toByteArray().toHex());
            else
                values << QStringLiteral("T:") + value.toString();
        }
        keys << values.join(QChar(0x1f));
    }
    return keys;
}

} // namespace

QHash<QString, QStringList> LeafScan::readable(const QString& path, const QString& copy,
                                               const QStringList& tables, bool withLog)
{
    QHash<QString, QStringList> keysOf;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        database.setDatabaseName(copy);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        database.open();
        for (const QString& table : tables)
            keysOf.insert(table, copyKeys(database, table));
        database.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    // Sets give direct lookups for the leaf matching below.
    QHash<QString, QSet<QString>> keySets;
    for (auto it = keysOf.cbegin(); it != keysOf.cend(); ++it)
        keySets.insert(it.key(), QSet<QString>(it.value().cbegin(), it.value().cend()));

    // Each leaf's cells count for the table whose rows most of them are.
    const File file = readFile(path, withLog);
    QHash<QString, QHash<QString, int>> found;
    for (auto page = file.pages.cbegin(); page != file.pages.cend(); ++page) {
        const QStringList cells = leafCells(file, page.key());
        QString owner;
        int most = 0;
        for (const QString& table : tables) {
            int matching = 0;
            for (const QString& cell : cells)
                matching += keySets.value(table).contains(cell) ? 1 : 0;
            // Only a strictly higher count replaces the owner, so a tie keeps the table listed
            // first, and a leaf with no matching cell has no owner and counts for nothing.
            if (matching > most) {
                most = matching;
                owner = table;
            }
        }
        for (const QString& cell : cells) {
            if (!owner.isEmpty())
                ++found[owner][cell];
        }
    }

    QHash<QString, QStringList> readable;
    for (const QString& table : tables) {
        const QStringList texts = RowPages::texts(copy, table);
        const QStringList& keys = keysOf.value(table);
        // found[table] makes an empty map for a table whose rows lie on no leaf.
        QHash<QString, int>& onPages = found[table];
        QStringList rows;
        // The i-th key pairs with the i-th text; the shorter of the two lists ends the loop.
        for (qsizetype i = 0; i < keys.size() && i < texts.size(); ++i) {
            int& count = onPages[keys.at(i)];
            // Each occurrence on the pages lets one copy row through, so duplicated rows are
            // reported only as often as cells hold them.
            if (count > 0) {
                --count;
                rows << texts.at(i);
            }
        }
        readable.insert(table, rows);
    }
    return readable;
}

} // namespace OrvelleTest
