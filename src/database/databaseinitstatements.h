#pragma once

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
    // The one table of the root-paths file.
    QStringList initRootPathsSQL() const;
};

} // namespace Vorn
