#pragma once

#include <QString>
#include <QStringList>

namespace OrvelleTest {

class BurstLibrary;

// How far the catalogue is from what a BurstLibrary says it must hold. GUI thread only: the records
// are read through the task queue.
struct BurstVerdict
{
    // Packages on disk without a record at their place, and how many of them had one at the first
    // search.
    int missing = 0;
    int missingOriginals = 0;
    // Packages whose record holds other values, another file identity, or whose marker does not
    // name the record.
    int stale = 0;
    // Packages of the first search whose record is not their own any more (another id) or whose
    // rating or notes changed: what the user set came off the package.
    int lost = 0;
    // Packages with more than one record at their place.
    int doubled = 0;
    // Packages whose file identity is also held by another record.
    int shared = 0;
    // Packages that had no record at the first search (copies) holding the record of one that had
    // and still exists.
    int borrowed = 0;
    // New projects (BurstLibrary::Package::fresh) holding the record of a package of the first
    // search: taken over by the inode the file system handed on.
    int taken = 0;
    // One line per fault found, for the failure message.
    QStringList problems;
    // The catalogue could not be read.
    bool unreadable = false;

    static BurstVerdict of(const BurstLibrary& library);
    bool isExact() const
    {
        return !unreadable && missing + stale + lost + doubled + shared + borrowed + taken == 0;
    }
    QString summary() const;
};

} // namespace OrvelleTest
