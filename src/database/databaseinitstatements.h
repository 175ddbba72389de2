#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace Vorn {

// The CREATE statements of both database files. Every statement is CREATE TABLE IF NOT EXISTS, so
// running a list again only adds the tables that are missing. The lists are built on each call.
class DatabaseInitStatements
{
public:
    // The fifteen tables of the main file, in creation order.
    QStringList initMainSQL() const;
    // The indexes of the look-ups that the checks, moves and the window make, each CREATE INDEX IF
    // NOT EXISTS: run after the tables at every initialisation, so a catalogue made without them gains
    // them at its next start. Indexes change no stored row, so backups stay readable both ways.
    QStringList initMainIndexSQL() const;

    // A column of the main file added after catalogues of this version were made without it.
    struct AddedColumn
    {
        QString table;
        QString column;
        QString type;
    };
    // The columns that a catalogue made earlier, or a backup taken from one, gains when it is
    // initialised or imported (each is in the CREATE statement as well). Older programs read a
    // catalogue that has them as before.
    QList<AddedColumn> addedMainColumns() const;
    // The one table of the root-paths file.
    QStringList initRootPathsSQL() const;
};

} // namespace Vorn
