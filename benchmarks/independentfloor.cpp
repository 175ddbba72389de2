/*
 * Walks a folder tree for package folders ending in ".logicx" using plain system calls, libplist
 * and SQLite, and counts the packages it takes. Walk does the descent: it adds an inotify watch
 * for each folder, lists the folder, and passes each package folder to visit or watchPackage
 * depending on its mode. firstSearch reads each package's property lists, inserts a row through
 * the one prepared statement, and writes a marker list back into the package, committing every
 * thousand rows. secondSearch reads the same lists and checks that the marker exists. startFloor
 * opens a fresh inotify instance with an optional watch cap, and either only stats each package's
 * files or reads its lists.
 */
#include "independentfloor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <plist/plist.h>
#include <sqlite3.h>

namespace {

// In visit, every 1000th row inserted since construction commits and opens a new transaction.
constexpr int commitEvery = 1000;
// As the product watches a folder.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                               IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr const char* extension = ".logicx";
// This must equal the length of extension, because suffixes are compared from this offset and
// project names are cut by it.
constexpr size_t extensionLength = 7;

// Owns one descriptor and closes it on destruction when it is 0 or more; -1 means nothing is open.
// Copying is deleted so a descriptor is never closed twice.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// A unique_ptr holding null never calls the deleter, so an empty List frees nothing.
struct ListDeleter
{
    void operator()(void* list) const { plist_free(static_cast<plist_t>(list)); }
};
using List = std::unique_ptr<void, ListDeleter>;

// A file or folder beneath `folder`, no link followed on the way.
int openBeneath(int folder, const char* path, int flags)
{
    // Once the kernel answers ENOSYS, the static flag sends every later call straight to openat.
    // That fallback refuses only a link in the last path component, while RESOLVE_BENEATH also
    // refuses paths that climb out of the folder. Other errors come back as -1 with errno set.
    static bool withoutOpenat2 = false;
    if (!withoutOpenat2) {
        open_how how = {};
        how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC | O_NOFOLLOW);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        const long opened = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
        if (opened >= 0 || errno != ENOSYS)
            return static_cast<int>(opened);
        withoutOpenat2 = true;
    }
    return ::openat(folder, path, flags | O_CLOEXEC | O_NOFOLLOW);
}

// The whole property list at `path` beneath `folder`; its times in `times` when asked for.
List readList(int folder, const char* path, struct statx* times = nullptr)
{
    // O_NONBLOCK keeps the open of a FIFO from hanging; the statx below then rejects anything that
    // is not a regular file. With "" and AT_EMPTY_PATH, statx reads the open file itself.
    const Descriptor file(openBeneath(folder, path, O_RDONLY | O_NONBLOCK));
    if (file.get() < 0)
        return nullptr;
    struct statx status = {};
    const unsigned int mask = STATX_TYPE | STATX_SIZE | (times ? STATX_MTIME | STATX_BTIME : 0);
    if (::statx(file.get(), "", AT_EMPTY_PATH, mask, &status) != 0 || !S_ISREG(status.stx_mode))
        return nullptr;
    // One byte more than the reported size lets a file that has not grown reach end of file
    // without resizing. A file that has grown makes the buffer grow in 4096-byte steps, and a read
    // interrupted by EINTR is retried.
    std::vector<char> bytes(status.stx_size + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() + 4096);
        const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return nullptr;
        if (count == 0)
            break;
        filled += static_cast<size_t>(count);
    }
    if (times)
        *times = status;
    // If parsing fails, list stays null and an empty List is returned. A parsed root that is not a
    // dictionary is freed and rejected.
    plist_t list = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(filled), &list);
    if (list && plist_get_node_type(list) != PLIST_DICT) {
        plist_free(list);
        return nullptr;
    }
    return List(list);
}

// Returns null when the key is missing; the node stays owned by the dictionary and must not be
// freed.
plist_t item(const List& list, const char* key)
{
    return plist_dict_get_item(static_cast<plist_t>(list.get()), key);
}

// Accepts only unsigned integer nodes and leaves value untouched on failure; a number above the
// int64 range comes out negative.
bool integer(const List& list, const char* key, int64_t& value)
{
    const plist_t node = item(list, key);
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return false;
    uint64_t number = 0;
    plist_get_uint_val(node, &number);
    value = static_cast<int64_t>(number);
    return true;
}

// libplist returns a string the caller must free, so it is copied and then freed.
bool text(const List& list, const char* key, std::string& value)
{
    const plist_t node = item(list, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return false;
    char* string = nullptr;
    plist_get_string_val(node, &string);
    value = string ? string : "";
    std::free(string);
    return true;
}

// The tempo may be stored as an integer or a real; any other type fails.
bool tempo(const List& list, double& bpm)
{
    const plist_t node = item(list, "BeatsPerMinute");
    if (!node)
        return false;
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        bpm = static_cast<double>(static_cast<int64_t>(number));
        return true;
    }
    if (plist_get_node_type(node) != PLIST_REAL)
        return false;
    plist_get_real_val(node, &bpm);
    return true;
}

// SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because callers pass
// temporaries such as key + gender.
void bindText(sqlite3_stmt* statement, int column, const std::string& value)
{
    sqlite3_bind_text(statement, column, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

// The binary list is written under a staged name and then renamed over Orvelle.plist, so a reader
// sees either the old marker or the whole new one. The inner scope closes the file before the
// rename, and any failure returns false, which can leave the staged file behind.
bool writeMarker(int resources, int64_t id, const std::string& sufid)
{
    const List marker(plist_new_dict());
    plist_dict_set_item(static_cast<plist_t>(marker.get()), "project_id", plist_new_uint(uint64_t(id)));
    plist_dict_set_item(static_cast<plist_t>(marker.get()), "SUFID", plist_new_string(sufid.c_str()));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(marker.get()), &bytes, &length);
    const std::unique_ptr<char, decltype(&std::free)> owner(bytes, &std::free);
    const char* staged = "Orvelle.plist.floor";
    bool written = false;
    {
        const Descriptor file(
            ::openat(resources, staged, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        written = file.get() >= 0 && bytes && ::write(file.get(), bytes, length) == ssize_t(length);
    }
    return written && ::renameat(resources, staged, resources, "Orvelle.plist") == 0;
}

} // namespace

struct IndependentFloor::Walk
{
    // FIRST inserts rows and writes markers, SECOND only reads, and the two START modes add
    // package watches and either stat files or read lists.
    enum class Mode
    {
        FIRST,
        SECOND,
        START_STAT,
        START_READ,
    };
    IndependentFloor& floor;
    Mode mode;
    // Counts packages whose visit or watch step returned true, not every package found.
    int packages = 0;

    bool visitPackage(int parent, const std::string& path, const char* name)
    {
        switch (mode) {
        case Mode::FIRST:
        case Mode::SECOND:
            return floor.visit(parent, path, name, mode == Mode::FIRST);
        case Mode::START_STAT:
        case Mode::START_READ:
            return floor.watchPackage(parent, path, name, mode == Mode::START_READ);
        }
        return false;
    }

    // Takes over `descriptor`, an open folder.
    void folder(int descriptor, const std::string& path)
    {
        floor.addWatch(path.c_str());
        DIR* listing = ::fdopendir(descriptor);
        if (!listing) {
            ::close(descriptor);
            return;
        }
        std::vector<std::string> subfolders;
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.')
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat status = {};
                isFolder = ::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(status.st_mode);
            }
            if (!isFolder)
                continue;
            // A folder counts as a package only when its name is longer than the extension and
            // ends with it. Package folders are never descended into.
            const size_t length = std::strlen(entry->d_name);
            if (length > extensionLength &&
                std::strcmp(entry->d_name + length - extensionLength, extension) == 0) {
                if (visitPackage(::dirfd(listing), path, entry->d_name))
                    ++packages;
            } else {
                subfolders.emplace_back(entry->d_name);
            }
        }
        // Subfolders are entered only after the listing ends, and the parent listing stays open so
        // its descriptor serves as the openat base. For example, "/music/" plus "Artist 0"
        // descends with "/music/Artist 0/".
        for (const std::string& name : subfolders) {
            const int child =
                ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                folder(child, path + name + '/');
        }
        ::closedir(listing);
    }
};

// An empty path, a failed open or a failed set-up statement leaves the object without a prepared
// insert. In the insert, genre_id is the literal NULL, so the columns after it use parameters ?11
// to ?18, which is how visit binds them.
IndependentFloor::IndependentFloor(const std::string& databasePath)
{
    if (databasePath.empty())
        return;
    if (sqlite3_open_v2(databasePath.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        return;
    const bool ready =
        exec("PRAGMA journal_mode=WAL;") && exec("PRAGMA synchronous=NORMAL;") &&
        exec("CREATE TABLE IF NOT EXISTS projects (project_id INTEGER PRIMARY KEY, filepath TEXT NOT NULL, "
             "filename TEXT NOT NULL, SUFID TEXT, name TEXT, project_type TEXT, logic_version TEXT, bpm REAL "
             "NOT NULL, song_key TEXT, song_gender_key TEXT, song_signature_numerator INTEGER, "
             "song_signature_denominator INTEGER, song_signature TEXT, genre_id INTEGER, number_of_tracks "
             "INTEGER NOT NULL, sample_rate INTEGER NOT NULL, created INTEGER, last_modified INTEGER, "
             "last_updated INTEGER, alternative_count INTEGER DEFAULT 1);") &&
        exec("CREATE INDEX IF NOT EXISTS projects_sufid ON projects(SUFID);") &&
        exec("CREATE INDEX IF NOT EXISTS projects_location ON projects(filepath, filename);");
    if (!ready)
        return;
    sqlite3_prepare_v2(
        m_db,
        "INSERT INTO projects (filepath, filename, name, project_type, logic_version, bpm, "
        "song_key, song_gender_key, song_signature_numerator, song_signature_denominator, "
        "genre_id, number_of_tracks, sample_rate, created, last_modified, last_updated, "
        "alternative_count, SUFID, song_signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, NULL, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)",
        -1, &m_insert, nullptr);
}

// The statement is finalized before the database is closed, because SQLite refuses to close a
// connection that still has unfinalized statements.
IndependentFloor::~IndependentFloor()
{
    releaseWatches();
    sqlite3_finalize(m_insert);
    sqlite3_close(m_db);
}

// Does nothing without an inotify instance or once the cap is reached; a cap of 0 or less means no
// cap. Only successful adds are counted. For example, with a cap of 3 the fourth call returns at
// once.
void IndependentFloor::addWatch(const char* path)
{
    if (m_inotify < 0 || (m_maxWatches > 0 && m_watches >= m_maxWatches))
        return;
    if (::inotify_add_watch(m_inotify, path, watchMask) >= 0)
        ++m_watches;
}

// Closing the instance drops all of its watches at once; m_watches is reset only by startFloor.
void IndependentFloor::releaseWatches()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
    m_inotify = -1;
}

bool IndependentFloor::exec(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The whole walk runs inside one transaction, and visit commits and reopens it every thousand
// rows. A trailing '/' is added to the root so that folder + name joins cleanly. COMMIT runs even
// when the root cannot be opened.
int IndependentFloor::firstSearch(const std::string& root)
{
    Walk walk{*this, Walk::Mode::FIRST};
    exec("BEGIN");
    const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
        walk.folder(folder, root.back() == '/' ? root : root + '/');
    exec("COMMIT");
    return walk.packages;
}

// Opens no transaction because nothing is written. The count covers packages whose lists parse and
// that already carry a marker.
int IndependentFloor::secondSearch(const std::string& root)
{
    Walk walk{*this, Walk::Mode::SECOND};
    const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
        walk.folder(folder, root.back() == '/' ? root : root + '/');
    return walk.packages;
}

// Each call starts a fresh instance and count, and any earlier watches are released first. With
// keepWatches, the watches stay open until the next startFloor or the destructor.
int IndependentFloor::startFloor(const std::string& root, bool readLists, int* watches, int maxWatches,
                                 bool keepWatches)
{
    releaseWatches();
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_watches = 0;
    m_maxWatches = maxWatches;
    Walk walk{*this, readLists ? Walk::Mode::START_READ : Walk::Mode::START_STAT};
    const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
        walk.folder(folder, root.back() == '/' ? root : root + '/');
    if (watches)
        *watches = m_watches;
    if (!keepWatches)
        releaseWatches();
    return walk.packages;
}

// Watches the package, its Resources folder and each Alternatives subfolder that readdir reports
// as DT_DIR. dup is needed because closedir closes the descriptor it was given, while alternatives
// still closes its own. The scope closes both before visit opens the package again.
bool IndependentFloor::watchPackage(int parent, const std::string& folder, const char* name, bool readLists)
{
    const std::string path = folder + name;
    for (const std::string& watched : {path, path + "/Resources"})
        addWatch(watched.c_str());
    {
        const Descriptor package(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const Descriptor alternatives(
            package.get() < 0 ? -1 : openBeneath(package.get(), "Alternatives", O_RDONLY | O_DIRECTORY));
        DIR* listing = alternatives.get() < 0 ? nullptr : ::fdopendir(::dup(alternatives.get()));
        while (listing) {
            const dirent* entry = ::readdir(listing);
            if (!entry)
                break;
            if (entry->d_name[0] == '.' || entry->d_type != DT_DIR)
                continue;
            addWatch((path + "/Alternatives/" + entry->d_name).c_str());
        }
        if (listing)
            ::closedir(listing);
        // Without reading lists, the package counts when it and all three files can be stat'd;
        // seen stops the checks after the first failure.
        if (!readLists) {
            struct statx status = {};
            bool seen = package.get() >= 0 &&
                        ::statx(package.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) == 0;
            for (const char* file : {"Resources/ProjectInformation.plist", "Resources/Orvelle.plist",
                                     "Alternatives/000/MetaData.plist"})
                seen = seen &&
                       ::statx(package.get(), file, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) == 0;
            return seen;
        }
    }
    return visit(parent, folder, name, false);
}

// Returns false without a row if LastSavedFrom or any metadata field is missing or has the wrong
// type. With write false, it returns only whether the marker list exists.
bool IndependentFloor::visit(int parent, const std::string& folder, const char* name, bool write)
{
    const Descriptor package(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (package.get() < 0 || ::fstat(package.get(), &status) != 0)
        return false;
    // The device and inode name the package folder. For example, device 2049 and inode 131 give
    // "2049-131".
    const std::string sufid = std::to_string(status.st_dev) + '-' + std::to_string(status.st_ino);
    const Descriptor resources(openBeneath(package.get(), "Resources", O_RDONLY | O_DIRECTORY));
    struct statx times = {};
    const List information = readList(resources.get(), "ProjectInformation.plist", &times);
    std::string version;
    if (!information || !text(information, "LastSavedFrom", version))
        return false;
    int64_t variant = 0;
    integer(information, "ActiveVariant", variant);
    const plist_t variants = item(information, "VariantNamesV2");
    // Counts the entries of VariantNamesV2, at least 1, and also 1 when that key is missing or is
    // not a dictionary.
    const int64_t alternatives = variants && plist_get_node_type(variants) == PLIST_DICT
                                     ? std::max(1u, plist_dict_get_size(variants))
                                     : 1;
    // An ActiveVariant of 3 reads "Alternatives/003/MetaData.plist"; a variant that is missing or
    // outside 0 to 999 falls back to "000".
    char metaDataPath[64];
    std::snprintf(metaDataPath, sizeof metaDataPath, "Alternatives/%03d/MetaData.plist",
                  variant >= 0 && variant <= 999 ? int(variant) : 0);
    const List metaData = readList(package.get(), metaDataPath);
    std::string key;
    std::string gender;
    int64_t numerator = 0;
    int64_t denominator = 0;
    int64_t tracks = 0;
    int64_t sampleRate = 0;
    double bpm = 0;
    if (!metaData || !tempo(metaData, bpm) || !text(metaData, "SongKey", key) ||
        !text(metaData, "SongGenderKey", gender) || !integer(metaData, "SongSignatureNumerator", numerator) ||
        !integer(metaData, "SongSignatureDenominator", denominator) ||
        !integer(metaData, "NumberOfTracks", tracks) || !integer(metaData, "SampleRate", sampleRate))
        return false;
    const List marker = readList(resources.get(), "Orvelle.plist");
    if (!write)
        return marker != nullptr;

    const std::string fileName = name;
    // Strips the extension, so "Song 7.logicx" becomes "Song 7".
    const std::string projectName = fileName.substr(0, fileName.size() - extensionLength);
    // Uses the birth time when statx reports one, otherwise the modification time.
    const int64_t created = (times.stx_mask & STATX_BTIME) ? times.stx_btime.tv_sec : times.stx_mtime.tv_sec;
    sqlite3_stmt* insert = m_insert;
    bindText(insert, 1, folder);
    bindText(insert, 2, fileName);
    bindText(insert, 3, projectName);
    bindText(insert, 4, "logicx");
    bindText(insert, 5, version);
    sqlite3_bind_double(insert, 6, bpm);
    // song_key joins key and gender, so "C" and "major" store "Cmajor", and song_signature is
    // stored as, for example, "4/4".
    bindText(insert, 7, key + gender);
    bindText(insert, 8, gender);
    sqlite3_bind_int64(insert, 9, numerator);
    sqlite3_bind_int64(insert, 10, denominator);
    sqlite3_bind_int64(insert, 11, tracks);
    sqlite3_bind_int64(insert, 12, sampleRate);
    sqlite3_bind_int64(insert, 13, created);
    sqlite3_bind_int64(insert, 14, times.stx_mtime.tv_sec);
    sqlite3_bind_int64(insert, 15, std::time(nullptr));
    sqlite3_bind_int64(insert, 16, alternatives);
    bindText(insert, 17, sufid);
    bindText(insert, 18, std::to_string(numerator) + '/' + std::to_string(denominator));
    const bool inserted = sqlite3_step(insert) == SQLITE_DONE;
    // The reset lets the one statement be stepped again for the next package; every parameter is
    // bound again each time.
    sqlite3_reset(insert);
    if (!inserted)
        return false;
    const int64_t id = sqlite3_last_insert_rowid(m_db);
    // The counter rises only on inserts, so the 1000th, 2000th and later rows commit; sqlite3_exec
    // runs "COMMIT; BEGIN" as two statements.
    if (++m_inTransaction % commitEvery == 0)
        exec("COMMIT; BEGIN");
    // The row already exists when the marker is written, so a failed write returns false but
    // leaves the row in place.
    return writeMarker(resources.get(), id, sufid);
}
