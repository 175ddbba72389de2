/*
 * Maps each row of an SQLite table to the database pages it occupies by pairing the table's rows,
 * read in row id order, with the dbstat listing of its b-tree. Each public call opens a
 * short-lived read-only Connection under one fixed name. rows() reads the row texts with textsOn,
 * then walks dbstat, giving each leaf's cells to the next rows and each overflow page to the row
 * of its cell. intact() filters rows() by a set of damaged pages, and pages() lists the page
 * numbers of one kind.
 */
#include "rowpages.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace OrvelleTest {

namespace {

// One fixed name, so only one Connection can be open at a time.
const QString connectionName = QStringLiteral("row_pages");

// A read-only connection of its own on one file, removed when it goes.
class Connection
{
public:
    explicit Connection(const QString& path)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        database.setDatabaseName(path);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        // A failed open is not reported here; the queries that follow then fail and the callers
        // return empty lists.
        database.open();
    }
    ~Connection()
    {
        // Queries in the callers are declared after the Connection, so they are destroyed before
        // the connection is removed here.
        QSqlDatabase::database(connectionName, false).close();
        QSqlDatabase::removeDatabase(connectionName);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QSqlDatabase database() const { return QSqlDatabase::database(connectionName, false); }
};

QStringList textsOn(const QSqlDatabase& database, const QString& table)
{
    QStringList columns{QStringLiteral("rowid")};
    {
        QSqlQuery info(database);
        if (!info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            return {};
        // Column 1 of table_info is the column name; quote() turns each value into its SQL literal
        // so NULL, text and numbers stay distinct, e.g. row 3 holding 'a' and NULL reads
        // 3|'a'|NULL.
        while (info.next())
            columns << QStringLiteral("quote(%1)").arg(info.value(1).toString());
    }
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(columns.join(", "), table)))
        return {};
    QStringList rows;
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < columns.size(); ++i)
            values << query.value(i).toString();
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

QList<RowPages::Row> RowPages::rows(const QString& path, const QString& table)
{
    const Connection connection(path);
    QList<Row> rows;
    for (const QString& text : textsOn(connection.database(), table))
        rows.append({text, {}});
    // dbstat lists the tree in order: each leaf holds the next rows by row id; an overflow page's
    // path is its leaf's path, the cell's index in three hex digits, "+" and its place in the chain.
    QSqlQuery stat(connection.database());
    if (!stat.exec(
            QStringLiteral("SELECT path, pageno, pagetype, ncell FROM dbstat WHERE name='%1'").arg(table)))
        return {};
    QHash<QString, int> firstRowOfLeaf;
    int next = 0;
    while (stat.next()) {
        const QString path = stat.value(0).toString();
        const auto page = stat.value(1).toUInt();
        const QString kind = stat.value(2).toString();
        if (kind == QLatin1String("leaf")) {
            firstRowOfLeaf.insert(path, next);
            // A leaf with ncell cells takes the next ncell rows; the check on rows.size() stops a
            // count that outruns the rows read.
            for (int i = 0; i < stat.value(3).toInt() && next < rows.size(); ++i)
                rows[next++].pages.insert(page);
        } else if (kind == QLatin1String("overflow")) {
            // E.g. for path /001/00a+000, plus is 8, the leaf path is /001/ and the cell is 0x00a,
            // which is 10, so the page belongs to the row ten after that leaf's first.
            const int plus = int(path.indexOf(QLatin1Char('+')));
            const QString leaf = path.left(plus - 3);
            const int cell = path.mid(plus - 3, 3).toInt(nullptr, 16);
            const int row = firstRowOfLeaf.value(leaf, -1) + cell;
            // An overflow page whose leaf has not been listed yet is skipped.
            if (firstRowOfLeaf.contains(leaf) && row < rows.size())
                rows[row].pages.insert(page);
        }
    }
    return rows;
}

QStringList RowPages::texts(const QString& path, const QString& table)
{
    const Connection connection(path);
    return textsOn(connection.database(), table);
}

QStringList RowPages::intact(const QString& path, const QString& table, const QSet<quint32>& damaged)
{
    QStringList texts;
    for (const Row& row : rows(path, table)) {
        if (!row.pages.intersects(damaged))
            texts << row.text;
    }
    return texts;
}

QList<quint32> RowPages::pages(const QString& path, const QString& table, const QString& kind)
{
    const Connection connection(path);
    QSqlQuery stat(connection.database());
    QList<quint32> pages;
    if (!stat.exec(
            QStringLiteral("SELECT pageno FROM dbstat WHERE name='%1' AND pagetype='%2'").arg(table, kind)))
        return {};
    while (stat.next())
        pages << stat.value(0).toUInt();
    return pages;
}

} // namespace OrvelleTest
