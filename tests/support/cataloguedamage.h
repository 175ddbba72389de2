#pragma once

#include <QString>

namespace OrvelleTest {

// Damages a catalogue file the way a failing disk or a sync tool does. Call it with no connection of
// the task queue open on the file (its write-ahead log folded in first).
class CatalogueDamage
{
public:
    enum class Kind
    {
        // Every leaf page of the object overwritten.
        EVERY_PAGE,
        // The leaf page in the middle of the object's overwritten.
        MIDDLE_PAGE,
        // The file cut short at that middle page.
        CUT_AT_MIDDLE_PAGE,
    };

    // `object` is a table or an index; its pages are found through SQLite's dbstat table. False
    // when the object has fewer than three leaf pages or the file cannot be changed.
    static bool damage(const QString& path, const QString& object, Kind kind);
    // A small write through a connection of its own, so that other connections open on the file
    // drop the pages they hold and read the damage.
    static bool touch(const QString& path);
};

} // namespace OrvelleTest
