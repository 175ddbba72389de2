#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace OrvelleTest {

// Which rows of a table a failing disk leaves readable, told without reading the damaged file:
// SQLite's dbstat table walks the b-trees of an intact copy taken before the damage and names the
// leaf page of each row (its rows lie on the leaves in row id order) and the overflow pages of each
// of its cells; a row still reads exactly when none of its pages was overwritten. Nothing of
// Orvelle's own page reader takes part. GUI thread; opens its own connection.
class RowPages
{
public:
    struct Row
    {
        // "rowid|quote(first column)|quote(second column)|…"
        QString text;
        QSet<quint32> pages;
    };

    // Every row of `table` in the file at `path`, in row id order, with the pages it lies on.
    static QList<Row> rows(const QString& path, const QString& table);
    // The rows of `table` in the file at `path` as text, as `rows` gives them, through SQLite;
    // empty when the table does not read.
    static QStringList texts(const QString& path, const QString& table);
    // The rows of the intact file at `path` that lie on no page of `damaged`, as text.
    static QStringList intact(const QString& path, const QString& table, const QSet<quint32>& damaged);
    // The pages of `table` of one kind ("internal", "leaf" or "overflow"), in tree order.
    static QList<quint32> pages(const QString& path, const QString& table, const QString& kind);
};

} // namespace OrvelleTest
