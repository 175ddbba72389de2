#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

namespace Vorn {

// Replaces live files by others so that a kill at any moment leaves a state the next start can
// finish or undo:
//
//   stage():  copy each replacement to "<live>.new" beside its live file, flushed to disk;
//   commit(): write the swap journal into the data folder, then per file rename the live file (and
//             a database's journal files) to "<path>.last" and "<live>.new" to the live path; then
//             remove the ".last" copies and the journal.
//
// The journal names every file and whether it existed, so recoverInterrupted() can tell from the
// disk how far the swap went. No file of a database moves while a descriptor of this process is
// open on it: the swap refuses instead. Any thread, with no connection open on the files.
class LiveFileSwap
{
public:
    static const QString lastSuffix;
    static const QString newSuffix;
    // Side files of a database that belong to its content.
    static const QStringList journalSuffixes;

    struct Replacement
    {
        QString live;
        QString source;
        bool database = false;
        QString renameFailure;
        QString copyFailure;
    };

    explicit LiveFileSwap(QList<Replacement> swaps);
    ~LiveFileSwap();
    LiveFileSwap(const LiveFileSwap&) = delete;
    LiveFileSwap& operator=(const LiveFileSwap&) = delete;

    // Where the journal of a swap under way is kept.
    static QString journalPath();

    // Refuses (IOException) when a ".last" copy of any of the paths or their journal files already
    // exists without a journal: it is left by an older version and may be the only copy of a
    // catalogue.
    static void checkNoLeftovers(const QStringList& livePaths);

    // At start-up, before any connection opens: finishes a swap that a kill interrupted, or rolls it
    // back when it cannot be finished, and removes staged copies of a swap that never began.
    // Returns what it did, for the log; empty when there was nothing to do.
    static QString recoverInterrupted();
    // The same, logging what it did.
    static void recoverInterruptedAtStart();

    // Copies every replacement beside its live file. Throws IOException with the copy failure; what
    // it staged is then removed and nothing live has changed.
    void stage();
    // Puts the staged files in place. On failure puts the previous files back and throws; when they
    // cannot all be put back the message names where the copies are.
    void commit();

    // For tests: runs before each rename of commit() with its number (0, 1, ...).
    void setBeforeRename(std::function<void(int step)> hook) { m_beforeRename = std::move(hook); }

private:
    QList<Replacement> m_replacements;
    QStringList m_staged;
    std::function<void(int)> m_beforeRename;
};

} // namespace Vorn
