#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace OrvelleTest {

// Which rows of an intact copy still lie readable in a damaged SQLite file, read from the file's
// pages after SQLite's file format and nothing else: no schema, no b-tree walk, neither SQLite's
// reading of the file nor Orvelle's own page reader. Every page that reads as a table leaf gives its
// cells (row id and record, overflow chain followed); a leaf goes to the table most of its cells
// belong to. GUI thread; opens its own connection on the copy.
class LeafScan
{
public:
    // For each of `tables`: the rows of the copy at `copy`, as RowPages::texts gives them, whose row
    // id and values lie whole in a leaf cell of the file at `path`. `withLog`: the committed frames
    // of the write-ahead log beside the file are laid over it, as SQLite would read it.
    static QHash<QString, QStringList> readable(const QString& path, const QString& copy,
                                                const QStringList& tables, bool withLog = true);
};

} // namespace OrvelleTest
