#pragma once

#include <string>

struct sqlite3;
struct sqlite3_stmt;

// A search written without any of the product's code, to measure the product against: plain POSIX
// for the walk and the files, libplist for the property lists and SQLite's C API with one prepared
// statement. It does the product's work per package: open the package folder without following a
// link, the files beneath it without following one either (openat2 where the kernel has it), the
// information list with its times, the active alternative's metadata list, the marker; one INSERT
// of the catalogue's fields (write-ahead log, synchronous=NORMAL, 1,000 rows a transaction) and the
// marker written through a staged file. One thread.
class IndependentFloor
{
public:
    // Opens (creating) the floor's own catalogue file; none for an empty path (a start's floor
    // needs none).
    explicit IndependentFloor(const std::string& databasePath);
    ~IndependentFloor();
    IndependentFloor(const IndependentFloor&) = delete;
    IndependentFloor& operator=(const IndependentFloor&) = delete;

    bool isOpen() const { return m_insert != nullptr; }

    // Catalogues every package under `root` and writes its marker; returns how many.
    int firstSearch(const std::string& root);
    // Walks and reads every package's lists and marker again, writing nothing; returns how many
    // packages it read whole.
    int secondSearch(const std::string& root);
    // What any start over the library must do at the least: walk it and lay the folder watches as
    // the product lays them (every folder outside packages; in each package the package, its
    // Resources and each alternative), and per package either read its lists and marker
    // (`readLists`) or only take the status of the package and of those three files. Returns the
    // number of packages; `watches` gets the number of watches laid, at most `maxWatches` (0: as
    // many as the system allows), released again unless `keepWatches` (then by releaseWatches()).
    int startFloor(const std::string& root, bool readLists, int* watches, int maxWatches = 0,
                   bool keepWatches = false);
    void releaseWatches();

private:
    struct Walk;
    bool visit(int parent, const std::string& folder, const char* name, bool write);
    bool watchPackage(int parent, const std::string& folder, const char* name, bool readLists);
    bool exec(const char* sql);
    void addWatch(const char* path);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    int m_inTransaction = 0;
    int m_inotify = -1; // while startFloor() runs
    int m_watches = 0;
    int m_maxWatches = 0;
};
