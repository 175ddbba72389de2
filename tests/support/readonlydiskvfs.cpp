/*
 * Wraps the default SQLite file layer so that writes can be made to fail on demand. install()
 * copies the system layer's table, swaps in its own open, delete and last-error calls, and
 * registers the copy as the default. Each file it opens gets a method table that forwards to the
 * system file stored right after it, except write, truncate and sync, which check the shared
 * readOnly flag first. setReadOnly only flips that flag, so it can be toggled while connections
 * stay open.
 */
#include "readonlydiskvfs.h"

#include <atomic>
#include <cerrno>

#include <sqlite3.h>

namespace OrvelleTest {

namespace {

// Atomic because setReadOnly may run on a different thread from the connections whose calls read
// it.
std::atomic<bool> readOnly{false};
// The layer that was the default at install(); a non-null value also marks install() as done.
sqlite3_vfs* system = nullptr;
sqlite3_vfs layer;
sqlite3_io_methods methods;

// Our file: the system layer's own follows it in the same block.
struct File
{
    sqlite3_file base;
    // Points just past this struct, where the block SQLite allocated (szOsFile bytes, set in
    // install) holds the system layer's file.
    sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* innerOf(sqlite3_file* file)
{
    return reinterpret_cast<File*>(file)->inner();
}

int close(sqlite3_file* file)
{
    return innerOf(file)->pMethods->xClose(innerOf(file));
}

int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    return innerOf(file)->pMethods->xRead(innerOf(file), buffer, amount, offset);
}

int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    if (readOnly)
        return SQLITE_IOERR_WRITE;
    return innerOf(file)->pMethods->xWrite(innerOf(file), buffer, amount, offset);
}

int truncate(sqlite3_file* file, sqlite3_int64 size)
{
    if (readOnly)
        return SQLITE_IOERR_TRUNCATE;
    return innerOf(file)->pMethods->xTruncate(innerOf(file), size);
}

int sync(sqlite3_file* file, int flags)
{
    if (readOnly)
        return SQLITE_IOERR_FSYNC;
    return innerOf(file)->pMethods->xSync(innerOf(file), flags);
}

int fileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return innerOf(file)->pMethods->xFileSize(innerOf(file), size);
}

int lock(sqlite3_file* file, int level)
{
    return innerOf(file)->pMethods->xLock(innerOf(file), level);
}

int unlock(sqlite3_file* file, int level)
{
    return innerOf(file)->pMethods->xUnlock(innerOf(file), level);
}

int checkReservedLock(sqlite3_file* file, int* result)
{
    return innerOf(file)->pMethods->xCheckReservedLock(innerOf(file), result);
}

int fileControl(sqlite3_file* file, int operation, void* argument)
{
    return innerOf(file)->pMethods->xFileControl(innerOf(file), operation, argument);
}

int sectorSize(sqlite3_file* file)
{
    return innerOf(file)->pMethods->xSectorSize(innerOf(file));
}

int deviceCharacteristics(sqlite3_file* file)
{
    return innerOf(file)->pMethods->xDeviceCharacteristics(innerOf(file));
}

int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory)
{
    return innerOf(file)->pMethods->xShmMap(innerOf(file), region, size, extend, memory);
}

int shmLock(sqlite3_file* file, int offset, int count, int flags)
{
    return innerOf(file)->pMethods->xShmLock(innerOf(file), offset, count, flags);
}

void shmBarrier(sqlite3_file* file)
{
    innerOf(file)->pMethods->xShmBarrier(innerOf(file));
}

int shmUnmap(sqlite3_file* file, int deleteFlag)
{
    return innerOf(file)->pMethods->xShmUnmap(innerOf(file), deleteFlag);
}

int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer)
{
    return innerOf(file)->pMethods->xFetch(innerOf(file), offset, amount, pointer);
}

int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer)
{
    return innerOf(file)->pMethods->xUnfetch(innerOf(file), offset, pointer);
}

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    sqlite3_file* inner = reinterpret_cast<File*>(file)->inner();
    const int code = system->xOpen(system, name, inner, flags, outFlags);
    // A failed open leaves no methods, so SQLite closes nothing.
    file->pMethods = code == SQLITE_OK && inner->pMethods ? &methods : nullptr;
    return code;
}

int remove(sqlite3_vfs*, const char* name, int syncDirectory)
{
    // Deleting a journal or any other file also fails while read-only.
    if (readOnly)
        return SQLITE_IOERR_DELETE;
    return system->xDelete(system, name, syncDirectory);
}

int lastError(sqlite3_vfs*, int size, char* text)
{
    // SQLite reads this as the system error number of the last failure.
    if (readOnly)
        return EROFS;
    return system->xGetLastError(system, size, text);
}

} // namespace

void ReadOnlyDiskVfs::install()
{
    // A second call does nothing, so the layer is registered once and never wraps itself as the
    // system layer.
    if (system)
        return;
    system = sqlite3_vfs_find(nullptr);
    // Copying the whole table keeps the system layer's other calls, such as access checks and path
    // handling; only the fields set below change.
    layer = *system;
    layer.zName = "orvelle-read-only-disk";
    // Each file needs room for our struct followed by the system's file, which inner() relies on.
    layer.szOsFile = int(sizeof(File)) + system->szOsFile;
    layer.pNext = nullptr;
    layer.xOpen = &open;
    layer.xDelete = &remove;
    layer.xGetLastError = &lastError;
    // Version 3 of the method table, which includes the memory-mapped fetch and unfetch entries;
    // every entry forwards to the system file.
    methods = {3,
               &close,
               &read,
               &write,
               &truncate,
               &sync,
               &fileSize,
               &lock,
               &unlock,
               &checkReservedLock,
               &fileControl,
               &sectorSize,
               &deviceCharacteristics,
               &shmMap,
               &shmLock,
               &shmBarrier,
               &shmUnmap,
               &fetch,
               &unfetch};
    // Registered as the default, so connections opened from here on that name no layer use it.
    sqlite3_vfs_register(&layer, 1);
}

void ReadOnlyDiskVfs::setReadOnly(bool on)
{
    readOnly = on;
}

} // namespace OrvelleTest
