#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace Vorn {

// Replaces live files by others, keeping each replaced file (and a database's journal files) as
// "<path>.last" until the swap is kept or reverted. Knows only what it did itself: the revert puts
// back the copies this object made and removes the files it wrote, nothing else.
// GUI thread, with no connection open on the files.
class LiveFileSwap
{
public:
    static const QString lastSuffix;
    // Side files of a database that belong to its content.
    static const QStringList journalSuffixes;

    // Refuses (IOException) when a ".last" copy of any of the paths or their journal files already
    // exists: it is left from an earlier import and may be the only copy of a catalogue.
    static void checkNoLeftovers(const QStringList& livePaths);

    // Moves `live` (and, for a database, its journal files) aside, then copies `replacement` to
    // `live`. Throws IOException with `renameFailure` or `copyFailure`.
    void replace(const QString& live, const QString& replacement, bool database, const QString& renameFailure,
                 const QString& copyFailure);

    // Removes what this object wrote and puts its copies back. Returns the copies it could not put
    // back (empty when everything was restored).
    QStringList revert();
    // Keeps the swap: removes the copies this object made. False when one could not be removed.
    bool discardCopies();

private:
    struct Moved
    {
        QString live;
        QString last;
    };

    void moveAside(const QString& path, const QString& failure);

    QList<Moved> moved;
    QStringList written;
};

} // namespace Vorn
