#include "pagesalvage.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QtEndian>

#include "database/databaselogging.h"
#include "database/sqlitebtreepage.h"
#include "database/sqliteheader.h"
#include "database/sqlitelog.h"
#include "database/sqlitepages.h"

namespace Vorn {

namespace {

// How many pages are looked at to tell the page size of a file whose header no longer says it.
constexpr quint32 pagesSampled = 64;

struct FileShape
{
    int pageSize = 0;
    int reservedBytes = 0;
    SqliteRecord::Encoding encoding = SqliteRecord::Encoding::UTF8;
};

int btreePagesAmong(const QString& path, int pageSize)
{
    const SqlitePages pages(path, pageSize);
    int found = 0;
    for (quint32 number = 2; number <= std::min(pages.count(), pagesSampled); ++number) {
        if (SqliteBtreePage(pages.page(number), false, pages.usableSize()).kind() !=
            SqliteBtreePage::Kind::INVALID)
            ++found;
    }
    return found;
}

// The page size, reserved bytes and text encoding as the header names them; where it no longer
// reads, the page size under which most pages read as b-tree pages, and the defaults.
FileShape shapeOf(const QString& path, const QString& logPath)
{
    QFile file(path);
    const QByteArray header = file.open(QIODevice::ReadOnly) ? file.read(SqliteHeader::size) : QByteArray();
    const qint64 size = file.size();
    FileShape shape;
    if (SqliteHeader::isValid(header)) {
        // The header's own page size, also where the file was cut to a size it does not divide.
        const int named = qFromBigEndian<quint16>(header.constData() + 16);
        shape.pageSize = named == 1 ? 65536 : named;
        const int reserved = static_cast<unsigned char>(header.at(20));
        shape.reservedBytes = shape.pageSize - reserved >= 480 ? reserved : 0;
        const quint32 encoding = qFromBigEndian<quint32>(header.constData() + 56);
        if (encoding >= 1 && encoding <= 3)
            shape.encoding = SqliteRecord::Encoding(encoding);
        return shape;
    }
    if (!logPath.isEmpty()) {
        const SqliteLog log(logPath);
        if (log.hasFrames()) {
            shape.pageSize = log.pageSize();
            return shape;
        }
    }
    int bestFound = -1;
    for (const int pageSize : SqliteHeader::likelyPageSizes(header, size)) {
        const int found = btreePagesAmong(path, pageSize);
        if (found > bestFound) {
            bestFound = found;
            shape.pageSize = pageSize;
        }
    }
    return shape;
}

// The schema's rows that still read, as root pages by table name; `whole` when nothing of it was
// lost.
QHash<QString, quint32> tableRoots(SqliteTableReader& reader, QList<quint32>& otherRoots, bool& whole)
{
    QHash<QString, quint32> roots;
    const SqliteTableReader::Walk schema = reader.walk(1);
    int lost = schema.lostCells;
    for (const SqliteTableReader::Row& row : schema.rows) {
        const QVariantList& values = row.record.values;
        if (values.size() != 5 || values.at(3).typeId() != QMetaType::LongLong) {
            ++lost;
            continue;
        }
        const QString type = values.at(0).toString();
        const qint64 root = values.at(3).toLongLong();
        if (root < 2 || root > 0xffffffffLL)
            continue;
        if (type == QLatin1String("table"))
            roots.insert(values.at(1).toString(), quint32(root));
        otherRoots << quint32(root);
    }
    whole = schema.gaps.empty() && lost == 0 && !schema.rows.empty();
    if (!whole)
        qCWarning(lcSalvage) << "The schema on page 1 does not read whole;" << roots.size()
                             << "tables found by it";
    return roots;
}

// Whether the rows on the leftmost leaf below `root` that lie whole within their cells fit the
// layout, without taking any page from the reader: a root page guessed from the order the tables
// were made in is only believed when its rows are of the table's kind.
bool holdsRowsOf(const SqlitePages& pages, quint32 root, const TableLayout& layout,
                 SqliteRecord::Encoding encoding)
{
    quint32 number = root;
    for (int depth = 0; depth <= 20; ++depth) {
        const SqliteBtreePage page(pages.page(number), number == 1, pages.usableSize());
        if (page.kind() == SqliteBtreePage::Kind::TABLE_INTERIOR) {
            const std::optional<SqliteBtreePage::InteriorCell> first = page.interiorCell(0);
            number = first ? first->child : page.rightChild();
            continue;
        }
        if (page.kind() != SqliteBtreePage::Kind::TABLE_LEAF)
            return false;
        int fitting = 0;
        for (int i = 0; i < page.cellCount(); ++i) {
            const std::optional<SqliteBtreePage::LeafCell> cell = page.leafCell(i);
            if (!cell || cell->overflow != 0)
                continue;
            const std::optional<SqliteRecord> record = SqliteRecord::decode(cell->local, encoding);
            if (!record)
                continue;
            if (!layout.fits(*record, true))
                return false;
            ++fitting;
        }
        // An empty leaf is an empty table: nothing read from it can be wrong.
        return fitting > 0 || page.cellCount() == 0;
    }
    return false;
}

struct TableState
{
    PageSalvage::Table table;
    std::vector<SqliteTableReader::Gap> gaps;
};

// The one table whose lost row ids and layout every row of a cut-off tree fits; -1 when none or
// more than one does.
int ownerOf(const std::vector<SqliteTableReader::Row>& rows, const QList<TableState>& tables)
{
    int owner = -1;
    for (int i = 0; i < tables.size(); ++i) {
        const TableState& state = tables.at(i);
        if (state.gaps.empty())
            continue;
        const bool all = std::all_of(rows.begin(), rows.end(), [&state](const SqliteTableReader::Row& row) {
            return state.table.layout.fits(row.record, true) &&
                   std::any_of(state.gaps.begin(), state.gaps.end(),
                               [&row](const SqliteTableReader::Gap& gap) { return gap.holds(row.rowid); });
        });
        if (!all)
            continue;
        if (owner >= 0)
            return -1;
        owner = i;
    }
    return owner;
}

} // namespace

QList<PageSalvage::Table> PageSalvage::read(const QString& path, const QString& logPath,
                                            const QList<TableLayout>& layouts)
{
    const FileShape shape = shapeOf(path, logPath);
    const SqlitePages pages(path, shape.pageSize, shape.reservedBytes, logPath);
    QList<TableState> tables;
    for (const TableLayout& layout : layouts) {
        TableState state;
        state.table.layout = layout;
        tables.append(std::move(state));
    }
    if (!pages.isOpen())
        return {};
    SqliteTableReader reader(pages, shape.encoding);
    QList<quint32> schemaRoots;
    bool schemaWhole = false;
    const QHash<QString, quint32> roots = tableRoots(reader, schemaRoots, schemaWhole);

    for (TableState& state : tables) {
        const TableLayout& layout = state.table.layout;
        quint32 root = roots.value(layout.name);
        const quint32 expected = layout.rootPage;
        // A schema that reads whole and does not name the table: the file has no such table.
        if (root == 0 && schemaWhole)
            continue;
        if (root == 0 && expected > 1 && !schemaRoots.contains(expected) &&
            reader.isUnreadTablePage(expected) && holdsRowsOf(pages, expected, layout, shape.encoding)) {
            qCWarning(lcSalvage) << "Table" << layout.name << "read at page" << expected
                                 << "where the catalogue's statements make it";
            root = expected;
        }
        if (root == 0) {
            // All its row ids are lost: every page cut off from its tree may be its.
            state.gaps.push_back({});
            continue;
        }
        SqliteTableReader::Walk walk = reader.walk(root);
        state.gaps = std::move(walk.gaps);
        for (SqliteTableReader::Row& row : walk.rows) {
            if (layout.fits(row.record, false))
                state.table.rows.push_back(std::move(row));
        }
    }
    // The trees of tables the catalogue does not know are no one's cut-off pages.
    for (const quint32 root : std::as_const(schemaRoots))
        reader.walk(root);

    const bool anyGap = std::any_of(tables.begin(), tables.end(),
                                    [](const TableState& state) { return !state.gaps.empty(); });
    if (anyGap) {
        for (const quint32 top : reader.unreadTablePages()) {
            if (!reader.isUnreadTablePage(top))
                continue;
            SqliteTableReader::Walk cutOff = reader.walk(top);
            if (cutOff.rows.empty())
                continue;
            const int owner = ownerOf(cutOff.rows, tables);
            if (owner < 0) {
                qCWarning(lcSalvage) << "Rows on page" << top << "fit no one table; left out";
                continue;
            }
            std::vector<SqliteTableReader::Row>& rows = tables[owner].table.rows;
            rows.insert(rows.end(), std::make_move_iterator(cutOff.rows.begin()),
                        std::make_move_iterator(cutOff.rows.end()));
        }
    }
    QList<Table> result;
    for (TableState& state : tables) {
        if (!state.gaps.empty())
            qCWarning(lcSalvage) << "Parts of table" << state.table.layout.name << "did not read;"
                                 << state.table.rows.size() << "rows read";
        result.append(std::move(state.table));
    }
    return result;
}

} // namespace Vorn
