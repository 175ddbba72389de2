#pragma once

#include <functional>

#include <QString>

namespace Vorn {

// A quick check (PRAGMA quick_check) of a catalogue file through a connection of its own, read-only
// and with a cache of its own: pages overwritten from outside under an open connection stay hidden
// behind that connection's cache, and only show at a later start, after writes went on into the
// damaged file. Gives way to work: `giveWay` is asked every few thousand steps, and true ends the
// check unfinished.
class CatalogueCheck
{
public:
    enum class Result
    {
        SOUND,
        DAMAGED,
        // Ended for `giveWay`, or the file could not be opened or read for another reason.
        UNFINISHED,
    };

    // Any thread; the task queue's worker runs it between tasks. `details` gets SQLite's own words
    // for the damage.
    static Result run(const QString& path, const std::function<bool()>& giveWay, QString& details);
};

} // namespace Vorn
