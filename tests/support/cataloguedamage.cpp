/*
 * Corrupts a SQLite catalogue file on purpose. It finds the leaf pages of one table or index
 * through the dbstat virtual table, then overwrites them or truncates the file at one of them with
 * plain file I/O. The lookup and touch() each open a short-lived Qt SQL connection under one fixed
 * name, so only one of them can be open at a time.
 */
#include "cataloguedamage.h"

#include <QFile>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace OrvelleTest {

namespace {

const QString connectionName = QStringLiteral("catalogue_damage");

struct Layout
{
    QList<qint64> leafPages;
    qint64 pageSize = 0;
};

// Gives an empty page list, or a page size of 0, when the file won't open or a query fails;
// damage() refuses in both cases.
Layout layoutOf(const QString& path, const QString& object)
{
    Layout layout;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        database.setDatabaseName(path);
        if (database.open()) {
            QSqlQuery query(database);
            if (query.exec(QStringLiteral("SELECT pageno FROM dbstat WHERE name='%1' AND pagetype='leaf' "
                                          "ORDER BY pageno")
                               .arg(object))) {
                while (query.next())
                    layout.leafPages << query.value(0).toLongLong();
            }
            if (query.exec(QStringLiteral("PRAGMA page_size")) && query.next())
                layout.pageSize = query.value(0).toLongLong();
        }
        // The database handle goes out of scope before removeDatabase, so the named connection is
        // no longer in use when Qt removes it.
        database.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return layout;
}

} // namespace

bool CatalogueDamage::damage(const QString& path, const QString& object, Kind kind)
{
    Layout layout = layoutOf(path, object);
    if (layout.leafPages.size() < 3 || layout.pageSize <= 0)
        return false;
    if (kind != Kind::EVERY_PAGE)
        layout.leafPages = {layout.leafPages.at(layout.leafPages.size() / 2)};
    QFile file(path);
    // SQLite numbers pages from 1, so page n starts at byte (n-1)*pageSize, and cutting there
    // keeps only the pages before it. For example, page 9 with 4096-byte pages leaves 32768 bytes.
    if (kind == Kind::CUT_AT_MIDDLE_PAGE)
        return file.resize((layout.leafPages.first() - 1) * layout.pageSize);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    for (const qint64 page : std::as_const(layout.leafPages)) {
        // Each chosen page is replaced whole by one filler byte repeated. A failed seek or a short
        // write stops at once, and any pages before it stay overwritten.
        if (!file.seek((page - 1) * layout.pageSize) ||
            file.write(QByteArray(layout.pageSize, '\x5a')) != layout.pageSize)
            return false;
    }
    return true;
}

bool CatalogueDamage::touch(const QString& path)
{
    bool written = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        database.setDatabaseName(path);
        if (database.open()) {
            QSqlQuery query(database);
            written = query.exec(QStringLiteral("PRAGMA user_version=7"));
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return written;
}

} // namespace OrvelleTest
