#pragma once

#include <optional>
#include <unordered_map>

#include <sys/types.h>

#include <QtGlobal>

namespace Vorn {

// What each file system met is known to do, by device: whether it keeps times to well under a
// second (a look can vouch for a package there), and whether its listing fills each read as far as
// it can (a short read is then the folder's end). Asked of the system once per device. A device
// number an unmount frees may come back for another file system: forget() after an unmount. Not
// thread-safe: one per thread that lists or looks.
class FileSystemKinds
{
public:
    struct Kind
    {
        bool keepsFineTimes = false;
        bool fillsEachRead = false;
    };

    // The kind of the file system of `device` (as a file status gives it), on which `descriptor` is
    // open.
    Kind of(int descriptor, dev_t device);
    // The kind of the file system of `device` when it was asked already.
    std::optional<Kind> known(dev_t device) const;
    void forget() { m_known.clear(); }

    // Tests: the file system of `device` is taken to be of `kind` until forgotten.
    void pretend(dev_t device, Kind kind) { m_known[device] = kind; }

private:
    std::unordered_map<dev_t, Kind> m_known;
};

} // namespace Vorn
