#pragma once

#include <cstddef>
#include <functional>

#include <dirent.h>
#include <sys/types.h>

#include <QString>
#include <QtGlobal>

namespace Vorn {

class FileSystemKinds;

// The entries of one folder, read straight from the kernel (a directory stream adds a file-status
// call to every listing), under the rules every listing of the program keeps:
// - "." and "..", and hidden entries (a name beginning with "."), are left out: no library lies in
//   a hidden folder, and no package is one;
// - a name that does not decode exactly could be neither opened again nor reported faithfully by
//   its text: it is left out, and handed to `undecodable` when one is given;
// - an entry whose type the file system does not give has it looked up by status, a link taken as
//   a link; an entry gone meanwhile stays DT_UNKNOWN.
// The folder is opened without following a link in its place. One owner; any thread.
class FolderListing
{
public:
    struct Entry
    {
        const char* rawName = nullptr; // as the system gave it; valid until the next entry
        QString name;
        unsigned char type = DT_UNKNOWN;
        bool typeLookedUp = false; // the file system gave no type: it came from a status
        quint64 inode = 0;         // as the listing numbers it
    };

    // Opens `path` relative to the open folder `at` (AT_FDCWD: the working folder). `kinds`, when
    // given, tells by the file system of `device` whether a short read is the folder's end, which
    // saves the last read.
    FolderListing(int at, const char* path, FileSystemKinds* kinds = nullptr, dev_t device = 0);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    // The errno of a failed open.
    int openError() const { return m_openError; }
    int descriptor() const { return m_descriptor; }

    // As `kinds` and `device` at construction, for a caller that learns the device once it is open.
    void setFileSystem(FileSystemKinds* kinds, dev_t device)
    {
        m_kinds = kinds;
        m_device = device;
    }
    void onUndecodable(std::function<void(const char* rawName)> undecodable)
    {
        m_undecodable = std::move(undecodable);
    }

    // The next entry, or null at the end (or when a read failed: see failed()).
    const Entry* next();
    bool failed() const { return m_failed; }
    // The listing's own number for the folder (its entry "."), once listed that far; 0 before.
    quint64 selfInode() const { return m_selfInode; }

    // Any thread. Whether the raw name decodes to `name` and back unchanged.
    static bool decodesExactly(const char* raw, QString* name);

    // Tests: `opened` is called with each folder opened for listing, on the thread that lists it.
    // Set and cleared while nothing lists.
    static void setOpenedForTesting(std::function<void(int descriptor)> opened);

private:
    static constexpr std::size_t BUFFER_SIZE = 32 * 1024;

    bool read();

    int m_descriptor = -1;
    int m_openError = 0;
    FileSystemKinds* m_kinds = nullptr;
    dev_t m_device = 0;
    std::function<void(const char*)> m_undecodable;
    bool m_atEnd = false;
    bool m_failed = false;
    quint64 m_selfInode = 0;
    std::size_t m_filled = 0;
    std::size_t m_offset = 0;
    Entry m_entry;
    alignas(dirent64) char m_buffer[BUFFER_SIZE];
};

} // namespace Vorn
