#include "tablelayout.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "database/sqliterecord.h"

namespace Vorn {

namespace {

// SQLite's affinity of a declared type, by its own rules, as the kinds of value it keeps.
enum class Affinity
{
    INTEGER,
    TEXT,
    BLOB,
    REAL,
    NUMERIC,
};

Affinity affinityOf(const QString& declaredType)
{
    const QString type = declaredType.toUpper();
    if (type.contains(QLatin1String("INT")))
        return Affinity::INTEGER;
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) ||
        type.contains(QLatin1String("TEXT")))
        return Affinity::TEXT;
    if (type.contains(QLatin1String("BLOB")) || type.isEmpty())
        return Affinity::BLOB;
    if (type.contains(QLatin1String("REAL")) || type.contains(QLatin1String("FLOA")) ||
        type.contains(QLatin1String("DOUB")))
        return Affinity::REAL;
    return Affinity::NUMERIC;
}

// Whether a value stored as `storage` is what the program writes into a column of `affinity`:
// numbers into numeric columns, text (or bytes) into text columns, anything where the type says
// nothing.
bool keeps(Affinity affinity, SqliteRecord::Storage storage)
{
    using Storage = SqliteRecord::Storage;
    if (storage == Storage::NULL_VALUE)
        return true;
    switch (affinity) {
    case Affinity::TEXT:
        return storage == Storage::TEXT || storage == Storage::BLOB;
    case Affinity::INTEGER:
    case Affinity::REAL:
    case Affinity::NUMERIC:
        return storage == Storage::INTEGER || storage == Storage::REAL;
    case Affinity::BLOB:
        return true;
    }
    return true;
}

} // namespace

int TableLayout::minimumColumns() const
{
    int minimum = 1;
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i).notNull && !columns.at(i).hasDefault)
            minimum = i + 1;
    }
    return minimum;
}

bool TableLayout::fits(const SqliteRecord& record, bool strictly) const
{
    const qsizetype count = record.serialTypes.size();
    if (count > columns.size() || count < minimumColumns())
        return false;
    for (int i = 0; i < count; ++i) {
        const SqliteRecord::Storage storage = SqliteRecord::storageOf(record.serialTypes.at(i));
        const bool isNull = storage == SqliteRecord::Storage::NULL_VALUE;
        if (i == rowIdColumn) {
            if (!isNull)
                return false;
            continue;
        }
        if (isNull && columns.at(i).notNull)
            return false;
        if (strictly && !keeps(affinityOf(columns.at(i).declaredType), storage))
            return false;
    }
    return true;
}

QList<TableLayout> TableLayout::readAll(const QSqlDatabase& database)
{
    QList<TableLayout> layouts;
    QSqlQuery tables(database);
    if (!tables.exec(
            QStringLiteral("SELECT name, rootpage FROM sqlite_master WHERE type='table' AND name NOT "
                           "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid;")))
        return {};
    while (tables.next()) {
        TableLayout layout;
        layout.name = tables.value(0).toString();
        layout.rootPage = tables.value(1).toUInt();
        layouts << layout;
    }
    for (TableLayout& layout : layouts) {
        QSqlQuery columns(database);
        // The name comes from the file's own list of tables, and is quoted as an identifier.
        QString quoted = layout.name;
        quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
        if (!columns.exec(QStringLiteral("PRAGMA table_info(\"%1\");").arg(quoted)))
            return {};
        int primaryKeys = 0;
        int integerKey = -1;
        while (columns.next()) {
            Column column;
            column.name = columns.value(1).toString();
            column.declaredType = columns.value(2).toString();
            column.notNull = columns.value(3).toInt() != 0;
            column.hasDefault = !columns.value(4).isNull();
            if (columns.value(5).toInt() > 0) {
                ++primaryKeys;
                if (column.declaredType.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0)
                    integerKey = int(layout.columns.size());
            }
            layout.columns << column;
        }
        // Only a lone INTEGER PRIMARY KEY stands for the row id.
        layout.rowIdColumn = primaryKeys == 1 ? integerKey : -1;
    }
    return layouts;
}

} // namespace Vorn
