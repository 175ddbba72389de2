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
    // Opens (creating) the floor's own catalogue file.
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

private:
    struct Walk;
    bool visit(int parent, const std::string& folder, const char* name, bool write);
    bool exec(const char* sql);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    int m_inTransaction = 0;
};
